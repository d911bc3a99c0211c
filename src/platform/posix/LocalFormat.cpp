#include "platform/LocalFormat.h"
#include "platform/NoDestroy.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace zr {

namespace {

// One category of the user's locale, as the environment names it (LC_ALL, LC_xxx, LANG).
// A locale the environment names but that is not installed gives the "C" locale. The last
// locale made is kept while the environment names the same one.
class UserLocale {
public:
    UserLocale(int mask, const char* categoryVariable) : mask_(mask), variable_(categoryVariable) {}
    ~UserLocale() {
        if (locale_ != locale_t{}) {
            freelocale(locale_);
        }
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

    // Calls use(locale) under the lock, the locale staying valid for that call.
    template <typename Use> auto With(Use use) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string key = Env("LC_ALL") + '\n' + Env(variable_) + '\n' + Env("LANG");
        if (locale_ == locale_t{} || key != key_) {
            locale_t made = newlocale(mask_, "", locale_t{});
            if (made == locale_t{}) {
                made = newlocale(mask_, "C", locale_t{});
            }
            if (made != locale_t{}) {
                if (locale_ != locale_t{}) {
                    freelocale(locale_);
                }
                locale_ = made;
                key_ = key;
            }
        }
        return use(locale_ != locale_t{} ? locale_ : LC_GLOBAL_LOCALE);
    }

private:
    static std::string Env(const char* name) {
        const char* value = std::getenv(name);
        return value ? value : "";
    }

    const int mask_;
    const char* const variable_;
    std::mutex mutex_;
    locale_t locale_{};
    std::string key_;
};

UserLocale& TimeLocale() {
    static NoDestroy<UserLocale> locale(LC_TIME_MASK, "LC_TIME");
    return locale.Get();
}

UserLocale& NumericLocale() {
    static NoDestroy<UserLocale> locale(LC_NUMERIC_MASK, "LC_NUMERIC");
    return locale.Get();
}

std::string Format(const char* format, const tm& value, locale_t locale) {
    char buffer[256];
    const std::size_t n = strftime_l(buffer, sizeof buffer, format, &value, locale);
    return std::string(buffer, n);
}

} // namespace

std::string DateTimeText(TDateTime value) {
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    tm parts{};
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    parts.tm_wday = IsoWeekday(value) % 7;
    parts.tm_yday = static_cast<int>(DayNumber(value) - DayNumber(EncodeDate(date.year, 1, 1)));
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    parts.tm_isdst = -1;
    const bool withTime = time.hour != 0 || time.minute != 0 || time.second != 0;
    return TimeLocale().With([&](locale_t locale) {
        std::string text = Format("%x", parts, locale);
        if (withTime) {
            text += ' ';
            text += Format("%X", parts, locale);
        }
        return text;
    });
}

char DecimalSeparator() {
    return NumericLocale().With([](locale_t locale) {
        const char* radix = nl_langinfo_l(RADIXCHAR, locale);
        // A separator that is not one byte (some locales use a Unicode sign) gives '.'.
        return radix && radix[0] != '\0' && radix[1] == '\0' ? radix[0] : '.';
    });
}

} // namespace zr
