// The due test the scheduler's pass asks (DueSlots), on plain task definitions: the active task
// list is built from them, and the clock is moved by hand.

#include "support/EngineTestSupport.h"
#include "support/RecordingRecorder.h"

#include "engine/FonctionsUtiles.h"
#include "engine/TaskEngine.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace zr {
namespace {

// Monday 14 December 2026, as a constant: date helpers are not usable during static set-up.
constexpr TDateTime Monday = 46370;

TDateTime At(int day, int hour, int minute, int second = 0, int ms = 0) {
    return Monday + day + EncodeTime(hour, minute, second, ms);
}

// "day 1 08:00:00.001" for messages.
std::string Moment(TDateTime value) {
    const TimeParts t = DecodeTime(value);
    char text[64];
    std::snprintf(text, sizeof text, "day %lld %02d:%02d:%02d.%03d",
                  static_cast<long long>(DayNumber(value) - DayNumber(Monday)), t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

TDateTime Time(int hour, int minute) {
    return EncodeTime(hour, minute, 0);
}

// Task "T" with these times, every day.
TaskDefinition T(std::vector<TDateTime> times, std::string commandLine = "true") {
    return test::Task("T", std::move(commandLine), std::move(times));
}

// The same task on the selected days alone, Monday first.
TaskDefinition OnDays(TaskDefinition task, std::array<bool, 7> days) {
    task.SelectDays = true;
    task.Days = days;
    return task;
}

enum class Step {
    Due,     // DueSlots at `at` fires the slots `fires` (bit slot-1 each)
    NotDue,  // DueSlots at `at` fires none
    Minutes, // DueSlots once a minute from `at`, `minutes` times: `fires` of them fire
    Save,    // the list is rebuilt at `at`, as a save does, with `times` when given
    Pass,    // a check pass at `at` starts exactly `starts`
};

struct Action {
    Step step;
    TDateTime at;
    int minutes = 0;
    int fires = 0;
    std::vector<std::string> starts = {};
    std::vector<TDateTime> times = {};
};

struct DueCase {
    const char* name;
    TaskDefinition task;
    TDateTime start; // when the task list is built
    std::vector<Action> actions;
};

const std::vector<DueCase> kCases = {
    {"past times of the date fire together at the first test, then each at its time",
     T({Time(8, 0), Time(9, 0)}),
     At(0, 10, 0),
     {{Step::Due, At(0, 10, 1), 0, 0b011},
      {Step::NotDue, At(0, 10, 2)},
      {Step::NotDue, At(1, 7, 59)},
      {Step::NotDue, At(1, 8, 0)}, // equal to the millisecond: not yet
      {Step::Due, At(1, 8, 0, 0, 1), 0, 0b001},
      {Step::NotDue, At(1, 8, 30)},
      {Step::Due, At(1, 9, 1), 0, 0b010}}},
    {"an empty H2 is skipped: H1 and H3",
     T({Time(8, 0), 0, Time(7, 0)}),
     At(0, 10, 0),
     {{Step::Due, At(0, 10, 1), 0, 0b101}, {Step::NotDue, At(0, 10, 2)}}},
    {"00:00 never fires",
     T({Time(0, 0)}),
     At(0, 0, 0),
     {{Step::NotDue, At(0, 0, 0, 0, 1)}, {Step::Minutes, At(0, 0, 1), 2 * 1440, 0}}},
    {"selected days: the others are skipped",
     OnDays(T({Time(8, 0)}), {false, true, false, true, true, true, true}),
     At(0, 0, 0),
     {{Step::Minutes, At(0, 0, 1), 7 * 1440, 5}, {Step::NotDue, At(7, 9, 0)}}},
    {"days selected and none of them set: never due",
     OnDays(T({Time(8, 0)}), {}),
     At(0, 0, 0),
     {{Step::Minutes, At(0, 0, 1), 7 * 1440, 0}}},
    {"days not selected: every day, whatever the day flags say",
     [] {
         TaskDefinition task = T({Time(8, 0)});
         task.Days[0] = true;
         return task;
     }(),
     At(0, 0, 0),
     {{Step::Minutes, At(0, 0, 1), 7 * 1440, 7}}},
    {"a Monday-only task over a week fires on both Mondays",
     OnDays(T({Time(8, 0), Time(18, 0)}), {true}),
     At(0, 7, 0),
     {{Step::Minutes, At(0, 7, 1), 8 * 1440, 4}, // Monday twice, next Monday twice
      {Step::NotDue, At(8, 18, 30)}}},
    {"a save at 12:00 keeps 08:00 done, even with no journal",
     T({Time(8, 0)}),
     At(0, 7, 0),
     {{Step::Due, At(0, 8, 1), 0, 0b001},
      {Step::NotDue, At(0, 11, 59)},
      {Step::Save, At(0, 12, 0)},
      {Step::NotDue, At(0, 12, 1)},
      {Step::Due, At(1, 8, 1), 0, 0b001}}},
    {"a save that moves a time to later today lets it fire; the times kept stay done",
     T({Time(8, 0), Time(9, 0)}),
     At(0, 7, 0),
     {{Step::Due, At(0, 9, 1), 0, 0b011},
      {Step::NotDue, At(0, 9, 2)},
      {Step::Save, At(0, 10, 0), 0, 0, {}, {Time(8, 0), Time(11, 0)}},
      {Step::NotDue, At(0, 10, 1)},
      {Step::Due, At(0, 11, 1), 0, 0b010},
      {Step::NotDue, At(0, 11, 2)},
      {Step::Due, At(1, 8, 1), 0, 0b001}}},
    {"a time typed that is already past today counts from its next day, not at the next pass",
     T({Time(8, 0), Time(9, 0)}),
     At(0, 7, 0),
     {{Step::Due, At(0, 9, 1), 0, 0b011},
      {Step::Save, At(0, 10, 0), 0, 0, {}, {Time(8, 0), Time(9, 30), Time(1, 0)}},
      {Step::Minutes, At(0, 10, 1), 600, 0},
      {Step::Due, At(1, 1, 1), 0, 0b100},
      {Step::Due, At(1, 8, 1), 0, 0b001},
      {Step::Due, At(1, 9, 31), 0, 0b010}}},
    {"a time typed on a day the task does not run comes on its next selected day",
     OnDays(T({Time(8, 0)}), {true, false, false, false, false, false, false}),
     At(1, 7, 0),
     {{Step::Save, At(1, 10, 0), 0, 0, {}, {Time(9, 0)}},
      {Step::Minutes, At(1, 10, 1), 6 * 1440 - 600, 0},
      {Step::Due, At(7, 9, 1), 0, 0b001}}},
    {"the clock set back across midnight and forward again: 00:10 fires once for its date",
     T({Time(0, 10), Time(23, 0)}),
     At(1, 0, 5),
     {{Step::Due, At(1, 0, 10, 30), 0, 0b001},
      {Step::NotDue, At(0, 22, 30)},
      {Step::Minutes, At(0, 22, 31), 100, 0}, // 23:00 of the earlier date had its turn
      {Step::NotDue, At(1, 0, 10, 40)},
      {Step::Save, At(1, 0, 11)},
      {Step::NotDue, At(1, 0, 12)},
      {Step::Due, At(1, 23, 1), 0, 0b010},
      {Step::Due, At(2, 0, 11), 0, 0b001}}},
    {"a failed start leaves the slot done",
     T({Time(8, 0)}, "/nonexistent-zr-dir/missing-program --now"),
     At(0, 7, 0),
     {{Step::Pass, At(0, 7, 59), 0, 0, {}},
      {Step::Pass, At(0, 8, 1), 0, 0, {"T (échec)"}},
      {Step::Pass, At(0, 8, 2), 0, 0, {}},
      {Step::Due, At(1, 8, 1), 0, 0b001}}},
};

TEST(DueTest, TableOfCases) {
    ASSERT_EQ(EncodeDate(2026, 12, 14), Monday);
    ASSERT_EQ(IsoDayOfWeek(Monday), 1);
    for (const DueCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(c.start);
        ScopedClock useClock(clock);
        test::RecordingRecorder recorder;
        TTaskEngine engine;
        engine.SetRecorder(&recorder);
        TaskDefinition definition = c.task;
        engine.RebuildTasks({definition}, false);

        for (const Action& a : c.actions) {
            clock.Set(a.at);
            TZirorori* task = engine.FindTask("T");
            ASSERT_NE(task, nullptr);
            switch (a.step) {
            case Step::Due: {
                EXPECT_EQ(task->DueSlots(), static_cast<unsigned>(a.fires)) << Moment(a.at);
                break;
            }
            case Step::NotDue:
                EXPECT_EQ(task->DueSlots(), 0u) << Moment(a.at);
                break;
            case Step::Minutes: {
                int fires = 0;
                for (int i = 0; i < a.minutes; ++i) {
                    fires += task->DueSlots() != 0 ? 1 : 0;
                    clock.AdvanceMs(60'000);
                }
                EXPECT_EQ(fires, a.fires);
                break;
            }
            case Step::Save:
                for (std::size_t i = 0; i < a.times.size(); ++i) {
                    definition.Times[i] = a.times[i];
                }
                engine.RebuildTasks({definition}, false);
                break;
            case Step::Pass:
                engine.CheckTasks();
                EXPECT_EQ(recorder.TakeStarts(), a.starts) << Moment(a.at);
                break;
            }
        }
    }
}

// A task added by a save with a time already past today starts tomorrow, not at the next pass;
// the same task in the first list, at start-up, is due at once (the restart rule).
TEST(DueTest, ATaskAddedWithATimePastTodayStartsTomorrow) {
    ManualClock clock(At(0, 4, 0));
    ScopedClock useClock(clock);
    test::RecordingRecorder recorder;
    TTaskEngine engine;
    engine.SetRecorder(&recorder);
    engine.RebuildTasks({}, false);
    clock.Set(At(0, 4, 4));
    engine.RebuildTasks({T({Time(1, 0)})}, false);
    clock.Set(At(0, 4, 5));
    engine.CheckTasks();
    EXPECT_TRUE(recorder.TakeStarts().empty());
    EXPECT_EQ(engine.FindTask("T")->NextStart(clock.Now()), At(1, 1, 0));

    TTaskEngine restarted;
    restarted.RebuildTasks({T({Time(1, 0)})}, false);
    EXPECT_TRUE(restarted.FindTask("T")->IsDue());
}

// A time set or a previous test moved between two tests counts at the next one.
TEST(DueTest, FieldsChangedBetweenTestsAreUsed) {
    ManualClock clock(Monday + EncodeTime(7, 0, 0));
    ScopedClock useClock(clock);
    TZirorori task(nullptr);
    task.AllDays = true;
    task.SetH1(EncodeTime(8, 0, 0));
    EXPECT_EQ(task.DueSlots(), 0u);
    task.SetH1(EncodeTime(6, 30, 0));
    EXPECT_EQ(task.DueSlots(), 0b001u);
    EXPECT_TRUE(task.DoneH1);
    EXPECT_EQ(task.DueSlots(), 0u);
    // A previous test moved back to an earlier day: the done flags are cleared again.
    task.LastCheck = Monday - 1 + EncodeTime(23, 0, 0);
    EXPECT_EQ(task.DueSlots(), 0b001u);
    task.SetH2(EncodeTime(6, 45, 0));
    EXPECT_EQ(task.DueSlots(), 0b010u);
    EXPECT_TRUE(task.DoneH2);
    EXPECT_EQ(task.LastCheck, clock.Now());
    EXPECT_EQ(task.CurrentCheck, clock.Now());
}

} // namespace
} // namespace zr
