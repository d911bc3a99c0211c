// Dates, times and numbers in the user's formats on Windows.
#include "platform/DateTime.h"
#include "platform/LocalFormat.h"

#include "WideText.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace zr {
namespace {

// The user's setting for one item of the locale, as UTF-8.
std::string LocaleItem(LCTYPE item) {
    wchar_t buffer[128];
    const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, buffer, 128);
    return n > 1 ? win32::Narrow(std::wstring(buffer, static_cast<std::size_t>(n - 1))) : "";
}

TEST(WindowsLocalFormat, DateAndTimeFollowTheUserFormats) {
    const TDateTime afternoon = EncodeDateTime({2031, 11, 27}, {15, 4, 9, 0});
    const std::string text = DateTimeText(afternoon);
    // The short date and the long time, one space between them.
    EXPECT_NE(text.find("2031"), std::string::npos) << text;
    EXPECT_NE(text.find("27"), std::string::npos) << text;
    EXPECT_NE(text.find("04"), std::string::npos) << text;
    EXPECT_NE(text.find("09"), std::string::npos) << text; // seconds: the long time format
    EXPECT_NE(text.find(LocaleItem(LOCALE_STIME).empty() ? ":" : LocaleItem(LOCALE_STIME)),
              std::string::npos)
        << text;
    const std::string dateOnly = DateTimeText(EncodeDateTime({2031, 11, 27}, {0, 0, 0, 0}));
    EXPECT_EQ(text.compare(0, dateOnly.size() + 1, dateOnly + " "), 0) << text;
    EXPECT_EQ(dateOnly.find(' '), std::string::npos) << dateOnly;
    // Only milliseconds: still midnight for the text.
    EXPECT_EQ(DateTimeText(EncodeDateTime({2031, 11, 27}, {0, 0, 0, 500})), dateOnly);
}

TEST(WindowsLocalFormat, DecimalSeparatorIsTheUsers) {
    const std::string decimal = LocaleItem(LOCALE_SDECIMAL);
    EXPECT_EQ(DecimalSeparator(), decimal.size() == 1 ? decimal[0] : '.');
}

} // namespace
} // namespace zr
