/*
 * Checks that date, time and decimal separator texts follow the locale named in LC_ALL. Expected
 * texts come mostly from strftime_l with an explicit locale object, so the tests never change the
 * process's global locale themselves. The French test uses literal texts instead, as a check that
 * does not depend on strftime_l.
 */
#include "platform/LocalFormat.h"
#include "support/ScopedEnv.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <locale.h>
#include <optional>
#include <string>

namespace zr {
namespace {

using ScopedLcAll = test::ScopedEnv;

// newlocale gives a null locale when the name cannot be loaded; a loaded one must be freed again.
bool LocaleInstalled(const char* name) {
    locale_t l = newlocale(LC_ALL_MASK, name, locale_t{});
    if (l == locale_t{}) {
        return false;
    }
    freelocale(l);
    return true;
}

// The locale must be installed, as the result of newlocale is used directly. Text that does not
// fit the buffer gives n = 0 and so an empty string.
std::string Strftime(const char* localeName, const char* format, const tm& value) {
    locale_t l = newlocale(LC_TIME_MASK, localeName, locale_t{});
    char buffer[128];
    const std::size_t n = strftime_l(buffer, sizeof buffer, format, &value, l);
    freelocale(l);
    return std::string(buffer, n);
}

tm Parts(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    // tm counts years from 1900 and months from 0: December 2026 becomes 126 and 11. Weekday and
    // day of year stay 0, so formats that show them are unsuitable.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

TEST(LocalFormat, DateTimeTextFollowsTheEnvironmentLocale) {
    // Copied into a string because a later setlocale call may overwrite the returned text.
    const std::string globalBefore = std::setlocale(LC_ALL, nullptr);
    const TDateTime midnight = EncodeDate(2026, 12, 15);
    const TDateTime afternoon = EncodeDateTime({2026, 12, 15}, {13, 7, 42, 0});
    for (const char* name : {"C", "fr_FR.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(name);
        if (!LocaleInstalled(name)) {
            continue;
        }
        ScopedLcAll env("LC_ALL", name);
        const tm t = Parts(2026, 12, 15, 13, 7, 42);
        const std::string date = Strftime(name, "%x", t);
        EXPECT_EQ(DateTimeText(midnight), date);
        // Milliseconds alone do not bring the time in.
        EXPECT_EQ(DateTimeText(midnight + 500.0 / MsPerDay), date);
        EXPECT_EQ(DateTimeText(afternoon), date + " " + Strftime(name, "%X", t));
    }
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), globalBefore);
}

TEST(LocalFormat, FrenchTextAndSeparator) {
    if (!LocaleInstalled("fr_FR.UTF-8")) {
        GTEST_SKIP() << "fr_FR.UTF-8 is not installed";
    }
    ScopedLcAll env("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(DateTimeText(EncodeDateTime({2026, 12, 15}, {13, 7, 42, 0})), "15/12/2026 13:07:42");
    // One second past midnight is enough to bring the time in.
    EXPECT_EQ(DateTimeText(EncodeDateTime({2026, 1, 5}, {0, 0, 1, 0})), "05/01/2026 00:00:01");
    EXPECT_EQ(DecimalSeparator(), ',');
}

TEST(LocalFormat, MissingLocaleFallsBackToC) {
    ScopedLcAll env("LC_ALL", "xx_NOWHERE.UTF-8");
    const tm t = Parts(2026, 12, 15, 8, 0, 0);
    EXPECT_EQ(DateTimeText(EncodeDateTime({2026, 12, 15}, {8, 0, 0, 0})),
              Strftime("C", "%x", t) + " " + Strftime("C", "%X", t));
    EXPECT_EQ(DecimalSeparator(), '.');
}

} // namespace
} // namespace zr
