#pragma once

#include <cstdint>

namespace zr {

// A date-time value: days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

constexpr std::int64_t MsPerDay = 86'400'000;

struct DateParts {
    int year = 1899;
    int month = 12;
    int day = 30;
};

struct TimeParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Days since 1899-12-30 for a proleptic Gregorian date.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime EncodeDateTime(const DateParts& date, const TimeParts& time);

// True for a real calendar date from year 1 on (29 February only in leap years).
bool IsValidDate(int year, int month, int day);

DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);

// Whole-day part and time-of-day part. Negative values follow the same rule as
// the original platform: the date part is truncated toward zero, the time part is its absolute
// fraction.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Time of day rounded to whole milliseconds, so 08:00 stored and 08:00 computed compare equal.
std::int64_t TimeOfDayMs(TDateTime value);

// Whole days since 1899-12-30 (date part, truncated toward zero).
std::int64_t DayNumber(TDateTime value);

// The smallest value whose DayNumber is day or later: DayNumber(x) < day exactly when
// x < StartOfDay(day). Values round to whole milliseconds first, so a day starts half a
// millisecond before its midnight.
TDateTime StartOfDay(std::int64_t day);

// 1 = Monday ... 7 = Sunday.
int IsoWeekday(TDateTime value);

} // namespace zr
