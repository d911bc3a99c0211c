/*
 * Turns a date and time into text in the user's regional format, and gives the decimal separator
 * of the same locale. DateTimeText decodes the value into a SYSTEMTIME, then has Format write the
 * date and the time separately.
 */
#include "platform/LocalFormat.h"

#include "WideText.h"

#include <windows.h>

namespace zr {

namespace {

// The user's formats, read each time: they may change while the program runs.
std::wstring Format(bool date, const SYSTEMTIME& value) {
    wchar_t buffer[256];
    const int n =
        date ? ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &value, nullptr, buffer,
                                 256, nullptr)
             : ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &value, nullptr, buffer, 256);
    // n counts the terminating null.
    return n > 1 ? std::wstring(buffer, static_cast<std::size_t>(n - 1)) : std::wstring();
}

} // namespace

std::string DateTimeText(TDateTime value) {
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    SYSTEMTIME parts{};
    parts.wYear = static_cast<WORD>(date.year);
    parts.wMonth = static_cast<WORD>(date.month);
    parts.wDay = static_cast<WORD>(date.day);
    // SYSTEMTIME counts from Sunday as 0, ISO from Monday as 1 to Sunday as 7: 7 % 7 gives 0, the
    // other days keep their number.
    parts.wDayOfWeek = static_cast<WORD>(IsoWeekday(value) % 7);
    parts.wHour = static_cast<WORD>(time.hour);
    parts.wMinute = static_cast<WORD>(time.minute);
    parts.wSecond = static_cast<WORD>(time.second);
    std::wstring text = Format(true, parts);
    // A value at exactly midnight is shown as a date alone.
    if (time.hour != 0 || time.minute != 0 || time.second != 0) {
        text += L' ';
        text += Format(false, parts);
    }
    return win32::Narrow(text);
}

char DecimalSeparator() {
    wchar_t buffer[8];
    // The count includes the terminating null, so 2 means one character, as for ",".
    const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8);
    // A separator that is not one ASCII character gives '.'.
    return n == 2 && buffer[0] > 0 && buffer[0] < 0x80 ? static_cast<char>(buffer[0]) : '.';
}

} // namespace zr
