#include "platform/DateTime.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace zr {
namespace {

struct DateCase {
    int year, month, day;
    double serial;
    int isoWeekday;
};

TEST(DateTime, EncodesAndDecodesKnownDates) {
    const DateCase cases[] = {
        {1899, 12, 30, 0, 6},     {1899, 12, 31, 1, 7},    {1900, 1, 1, 2, 1},
        {1899, 12, 29, -1, 5},    {1800, 1, 1, -36522, 3}, {1900, 3, 1, 61, 4},
        {2000, 2, 29, 36585, 2},  {2000, 3, 1, 36586, 3},  {2024, 2, 29, 45351, 4},
        {2026, 12, 15, 46371, 2}, {1, 1, 1, -693593, 1},   {9999, 12, 31, 2958465, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.serial);
        const DateParts d = DecodeDate(c.serial);
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.month, c.month);
        EXPECT_EQ(d.day, c.day);
        EXPECT_EQ(IsoWeekday(c.serial >= 0 ? c.serial + 0.75 : c.serial - 0.75), c.isoWeekday);
    }
}

TEST(DateTime, EveryDayOfFourCenturiesRoundTrips) {
    const auto first = static_cast<std::int64_t>(EncodeDate(1800, 1, 1));
    const auto last = static_cast<std::int64_t>(EncodeDate(2200, 12, 31));
    for (std::int64_t n = first; n <= last; ++n) {
        const DateParts d = DecodeDate(static_cast<double>(n));
        ASSERT_EQ(EncodeDate(d.year, d.month, d.day), static_cast<double>(n));
    }
}

TEST(DateTime, NegativeValuesTruncateTheDateTowardZero) {
    // -1.25 is 1899-12-29 06:00: the time counts away from zero.
    const TDateTime v = EncodeDateTime({1899, 12, 29}, {6, 0, 0, 0});
    EXPECT_DOUBLE_EQ(v, -1.25);
    EXPECT_EQ(DayNumber(v), -1);
    EXPECT_EQ(DateOf(v), -1.0);
    EXPECT_DOUBLE_EQ(TimeOf(v), 0.25);
    EXPECT_EQ(TimeOfDayMs(v), 6 * 3'600'000);
    const TimeParts t = DecodeTime(v);
    EXPECT_EQ(t.hour, 6);
    EXPECT_EQ(t.minute, 0);
    const DateParts d = DecodeDate(v);
    EXPECT_EQ(d.day, 29);
    // -0.5 is 1899-12-30 12:00.
    EXPECT_EQ(DayNumber(-0.5), 0);
    EXPECT_EQ(TimeOfDayMs(-0.5), MsPerDay / 2);
}

TEST(DateTime, TimeOfDayComparesInWholeMilliseconds) {
    EXPECT_EQ(TimeOfDayMs(8.0 / 24.0), TimeOfDayMs(EncodeTime(8, 0, 0)));
    EXPECT_EQ(TimeOfDayMs(EncodeDate(2026, 12, 15) + 8.0 / 24.0), 8 * 3'600'000);
    EXPECT_EQ(TimeOfDayMs(EncodeTime(23, 59, 59, 999)), MsPerDay - 1);
    // A value a hair below midnight rounds onto the next day, date and time agreeing.
    const TDateTime almost = 46371.0 - 1e-10;
    EXPECT_EQ(DayNumber(almost), 46371);
    EXPECT_EQ(TimeOfDayMs(almost), 0);
    // Halves of a millisecond round away from zero; a hair less rounds toward it.
    const double ms = 1.0 / static_cast<double>(MsPerDay);
    EXPECT_EQ(TimeOfDayMs(1000.5 * ms), 1001);
    EXPECT_EQ(TimeOfDayMs(-1000.5 * ms), 1001);
    EXPECT_EQ(TimeOfDayMs(1000.4999 * ms), 1000);
    EXPECT_EQ(TimeOfDayMs(-1000.4999 * ms), 1000);
    EXPECT_EQ(DayNumber(-1.0 - 0.5 * ms), -1); // rounds to -1 day and 1 ms
    EXPECT_EQ(TimeOfDayMs(-1.0 - 0.5 * ms), 1);

    const TDateTime v = EncodeDateTime({2026, 12, 15}, {13, 7, 42, 250});
    const TimeParts t = DecodeTime(v);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 7);
    EXPECT_EQ(t.second, 42);
    EXPECT_EQ(t.millisecond, 250);
    EXPECT_EQ(DateOf(v), 46371.0);
}

// The due test asks "was the previous test on an earlier day?" as LastCheck < StartOfDay(today):
// the answer must be DayNumber's, right at the edge of each day.
TEST(DateTime, StartOfDayIsTheFirstValueOfItsDay) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const std::int64_t day : {std::int64_t{46371}, std::int64_t{1}, std::int64_t{0},
                                   std::int64_t{-1}, std::int64_t{2958465}}) {
        SCOPED_TRACE(day);
        const TDateTime start = StartOfDay(day);
        EXPECT_GE(DayNumber(start), day);
        EXPECT_LT(DayNumber(std::nextafter(start, -inf)), day);
        EXPECT_LT(std::fabs(start - static_cast<double>(day > 0 ? day : day - 1)), 1e-6);
    }
    // 23:59:59.9996 already counts as the next day, as it rounds to midnight.
    EXPECT_LT(StartOfDay(46372), EncodeDate(2026, 12, 16));
    EXPECT_GT(StartOfDay(46372), EncodeDateTime({2026, 12, 15}, {23, 59, 59, 999}));
}

TEST(Clock, ScopedClockInstallsAndRestores) {
    const TDateTime start = EncodeDateTime({2026, 12, 15}, {8, 0, 0, 0});
    ManualClock manual(start);
    {
        ScopedClock guard(manual);
        EXPECT_EQ(Now(), start);
        manual.AdvanceMs(60'000);
        EXPECT_EQ(TimeOfDayMs(Now()), 8 * 3'600'000 + 60'000);
    }
    EXPECT_EQ(&CurrentClock(), &SystemClock());
    // The system clock gives a plausible present date.
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

// The system clock gives the local time of the moment, also when several calls fall in one
// second (it keeps the local time of the current second).
TEST(Clock, SystemClockFollowsLocalTime) {
    const auto localNow = [] {
        const time_t now = time(nullptr);
        tm local{};
#ifdef _WIN32
        localtime_s(&local, &now);
#else
        localtime_r(&now, &local);
#endif
        return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
                              {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0});
    };
    for (int i = 0; i < 3; ++i) {
        const TDateTime before = localNow();
        const TDateTime value = SystemClock().Now();
        const TDateTime after = localNow() + 1.0 / 86'400.0;
        EXPECT_GE(value, before - 1e-9);
        EXPECT_LT(value, after);
    }
}

} // namespace
} // namespace zr

namespace zr {
namespace {

TEST(DateTime, IsValidDateKnowsTheCalendar) {
    struct Case {
        int year, month, day;
        bool valid;
    };
    const Case cases[] = {{2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false},
                          {2000, 2, 29, true},  {2026, 4, 31, false}, {2026, 12, 31, true},
                          {2026, 13, 1, false}, {2026, 0, 1, false},  {2026, 1, 0, false},
                          {0, 1, 1, false},     {1, 1, 1, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidDate(c.year, c.month, c.day), c.valid)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

} // namespace
} // namespace zr
