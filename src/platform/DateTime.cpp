#include "platform/DateTime.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace zr {

namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (valid for any year).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

DateParts CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    DateParts parts;
    parts.year = static_cast<int>(y + (m <= 2 ? 1 : 0));
    parts.month = static_cast<int>(m);
    parts.day = static_cast<int>(d);
    return parts;
}

// Constant-initialised so that dates encoded by other files' static initialisers are right.
constexpr std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

// The value rounded to whole milliseconds, split into a day number truncated toward zero and
// the absolute time of day in milliseconds.
struct Stamp {
    std::int64_t days;
    std::int64_t timeMs;
};

// std::llround without the library call (the check pass rounds values for every task): halves
// away from zero. x - trunc(x) is exact, so the result is llround's.
std::int64_t RoundHalfAway(double x) {
    if (!(std::fabs(x) < 9.0e18)) {
        return static_cast<std::int64_t>(std::llround(x)); // out of range: llround's answer
    }
    const auto whole = static_cast<std::int64_t>(x); // truncated toward zero
    const double fraction = x - static_cast<double>(whole);
    if (fraction >= 0.5) {
        return whole + 1;
    }
    if (fraction <= -0.5) {
        return whole - 1;
    }
    return whole;
}

Stamp ToStamp(TDateTime value) {
    const std::int64_t total = RoundHalfAway(value * static_cast<double>(MsPerDay));
    return Stamp{total / MsPerDay, std::llabs(total) % MsPerDay};
}

} // namespace

TDateTime EncodeDate(int year, int month, int day) {
    return static_cast<TDateTime>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        kEpochOffset);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    const std::int64_t ms = static_cast<std::int64_t>(hour) * 3'600'000 +
                            static_cast<std::int64_t>(minute) * 60'000 +
                            static_cast<std::int64_t>(second) * 1'000 + millisecond;
    return static_cast<double>(ms) / static_cast<double>(MsPerDay);
}

TDateTime EncodeDateTime(const DateParts& date, const TimeParts& time) {
    const TDateTime d = EncodeDate(date.year, date.month, date.day);
    const TDateTime t = EncodeTime(time.hour, time.minute, time.second, time.millisecond);
    // Before the epoch the time of day counts away from zero, as the day part is truncated.
    return d >= 0 ? d + t : d - t;
}

bool IsValidDate(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return day <= (month == 2 && leap ? 29 : days[month - 1]);
}

DateParts DecodeDate(TDateTime value) {
    return CivilFromDays(ToStamp(value).days + kEpochOffset);
}

TimeParts DecodeTime(TDateTime value) {
    const std::int64_t ms = ToStamp(value).timeMs;
    TimeParts parts;
    parts.hour = static_cast<int>(ms / 3'600'000);
    parts.minute = static_cast<int>(ms / 60'000 % 60);
    parts.second = static_cast<int>(ms / 1'000 % 60);
    parts.millisecond = static_cast<int>(ms % 1'000);
    return parts;
}

TDateTime DateOf(TDateTime value) {
    return std::trunc(value);
}

TDateTime TimeOf(TDateTime value) {
    return std::fabs(value - std::trunc(value));
}

std::int64_t TimeOfDayMs(TDateTime value) {
    return ToStamp(value).timeMs;
}

std::int64_t DayNumber(TDateTime value) {
    return ToStamp(value).days;
}

TDateTime StartOfDay(std::int64_t day) {
    // Near the answer; DayNumber never decreases as the value grows, so a few steps of one
    // representable value each settle it. Day 0 reaches back to -1 (truncation toward zero).
    const double halfMs = 0.5 / static_cast<double>(MsPerDay);
    const auto whole = static_cast<double>(day);
    TDateTime start = day > 0 ? whole - halfMs : whole - 1 + halfMs;
    constexpr double up = std::numeric_limits<double>::infinity();
    while (DayNumber(start) < day) {
        start = std::nextafter(start, up);
    }
    while (DayNumber(std::nextafter(start, -up)) >= day) {
        start = std::nextafter(start, -up);
    }
    return start;
}

int IsoWeekday(TDateTime value) {
    // Day 0 (1899-12-30) was a Saturday.
    const std::int64_t mod = ((DayNumber(value) + 5) % 7 + 7) % 7;
    return static_cast<int>(mod) + 1;
}

} // namespace zr
