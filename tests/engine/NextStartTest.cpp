// The next start of a task against the due test itself, and of the task list built from plain
// definitions.

#include "support/EngineTestSupport.h"

#include "engine/FonctionsUtiles.h"
#include "engine/TZirorori.h"
#include "engine/TaskEngine.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zr {
namespace {

// Monday 14 December 2026, as a constant: date helpers are not usable during static set-up.
constexpr TDateTime Monday = 46370;

TDateTime At(int day, int hour, int minute) {
    return Monday + day + EncodeTime(hour, minute, 0);
}

// Equal to the millisecond.
::testing::AssertionResult Same(TDateTime actual, TDateTime expected) {
    if (std::abs(actual - expected) * static_cast<double>(MsPerDay) < 0.5) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual << " instead of " << expected;
}

TEST(NextStart, Examples) {
    ManualClock clock(At(0, 10, 0));
    ScopedClock useClock(clock);
    TZirorori task(nullptr);
    EXPECT_EQ(task.NextStart(Now()), 0) << "no time set";

    task.AllDays = true;
    task.SetH1(EncodeTime(8, 0, 0));
    task.SetH2(EncodeTime(18, 0, 0));
    EXPECT_TRUE(Same(task.NextStart(Now()), Now())) << "08:00 is past and not done: the next pass";
    ASSERT_EQ(task.DueSlots(), 0b001u);
    EXPECT_TRUE(Same(task.NextStart(Now()), At(0, 18, 0)));
    task.DoneH2 = true;
    EXPECT_TRUE(Same(task.NextStart(Now()), At(1, 8, 0))) << "tomorrow's flags are clear";

    task.AllDays = false;
    task.Days[1] = true; // Mondays only
    EXPECT_TRUE(Same(task.NextStart(Now()), At(7, 8, 0)));
    task.Days[1] = false;
    EXPECT_EQ(task.NextStart(Now()), 0) << "no day selected";
}

// The list's next starts come in the order of the active definitions; the soonest names its
// task.
TEST(NextStart, OfTheTaskListAndItsSoonest) {
    ManualClock clock(At(0, 10, 0));
    ScopedClock useClock(clock);
    TTaskEngine engine;
    EXPECT_TRUE(engine.NextStarts(Now()).empty()) << "before the first rebuild";
    EXPECT_FALSE(engine.SoonestStart(Now()));

    TaskDefinition tuesday = test::Task("Mardi", "true", {EncodeTime(7, 0, 0)});
    tuesday.SelectDays = true;
    tuesday.Days[1] = true;
    TaskDefinition inactive = test::Task("Inactive", "true", {EncodeTime(10, 30, 0)});
    inactive.Active = false;
    engine.RebuildTasks({test::Task("Midi", "true", {EncodeTime(18, 0, 0), EncodeTime(12, 0, 0)}),
                         inactive, tuesday, test::Task("Jamais", "true")},
                        false);
    const std::vector<TDateTime> next = engine.NextStarts(Now());
    ASSERT_EQ(next.size(), 3u);
    EXPECT_TRUE(Same(next[0], At(0, 12, 0)));
    EXPECT_TRUE(Same(next[1], At(1, 7, 0)));
    EXPECT_EQ(next[2], 0) << "no time set";
    const std::optional<TTaskEngine::NextRun> soonest = engine.SoonestStart(Now());
    ASSERT_TRUE(soonest);
    EXPECT_EQ(soonest->TaskName, "Midi");
    EXPECT_TRUE(Same(soonest->Moment, At(0, 12, 0)));
}

// Two weeks minute by minute over random tasks: every firing of the pass's due test happens at
// the first test after the predicted moment, and a prediction that falls before a test of the
// same day is always honoured.
TEST(NextStart, AgreesWithTheDueTestOverTwoWeeks) {
    std::mt19937 random(20261216);
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    const auto minuteOfDay = [&] {
        return EncodeTime(0, std::uniform_int_distribution<int>(1, 1439)(random), 0);
    };
    ManualClock clock;
    ScopedClock useClock(clock);
    int firings = 0;
    for (int t = 0; t < 60; ++t) {
        SCOPED_TRACE("task " + std::to_string(t));
        TZirorori task(nullptr);
        task.SetH1(chance(80) ? minuteOfDay() : 0);
        task.SetH2(chance(50) ? minuteOfDay() : 0);
        task.SetH3(chance(40) ? minuteOfDay() : 0);
        task.AllDays = chance(50);
        for (std::size_t d = 1; d <= 7; ++d) {
            task.Days[d] = chance(40);
        }
        // Tests come at half past each minute, as real passes come at any second.
        clock.Set(Monday + std::uniform_int_distribution<int>(0, 6)(random) +
                  EncodeTime(std::uniform_int_distribution<int>(0, 23)(random),
                             std::uniform_int_distribution<int>(0, 59)(random), 30));
        if (chance(30)) {
            task.MarkStartedToday(std::uniform_int_distribution<int>(1, 3)(random), Now());
        }
        TDateTime previous = Now();
        for (int minute = 0; minute < 14 * 1440; ++minute) {
            if (std::uniform_int_distribution<int>(0, 4999)(random) == 0) {
                // A save: a fresh task object.
                task.LastCheck = 0;
                task.DoneH1 = task.DoneH2 = task.DoneH3 = false;
            }
            // Asked at any moment between two tests, as the window does.
            const TDateTime asked =
                previous + EncodeTime(0, 0, std::uniform_int_distribution<int>(0, 59)(random));
            const TDateTime predicted = task.NextStart(asked);
            clock.AdvanceMs(60'000);
            const TDateTime now = Now();
            const bool inWindow = predicted != 0 && asked <= predicted && predicted < now;
            const bool fired = task.DueSlots() != 0;
            if (fired) {
                ++firings;
                ASSERT_TRUE(inWindow) << "unpredicted firing at minute " << minute;
            } else if (inWindow && DayNumber(predicted) == DayNumber(now)) {
                FAIL() << "predicted firing missed at minute " << minute;
            }
            previous = now;
        }
    }
    EXPECT_GT(firings, 500);
}

} // namespace
} // namespace zr
