// The due test through the real task table: records are saved, the active task list is built
// from them, and the clock is moved by hand.

#include "support/EngineTestSupport.h"

#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "engine/FonctionsUtiles.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace zr {
namespace {

using test::LogCapture;
using test::TempDir;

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

Variant Time(int hour, int minute) {
    return Variant::FromDateTime(EncodeTime(hour, minute, 0));
}

enum class Step {
    Due,     // IsDue at `at` is true
    NotDue,  // IsDue at `at` is false
    Minutes, // IsDue once a minute from `at`, `minutes` times: `fires` of them true
    Save,    // the table is saved at `at` (a fresh task list)
    Pass,    // a check pass at `at` logs exactly `lines`
};

struct Action {
    Step step;
    TDateTime at;
    int minutes = 0;
    int fires = 0;
    std::vector<std::string> lines = {};
};

struct DueCase {
    const char* name;
    std::vector<std::pair<const char*, Variant>> record; // fields left out stay as inserted
    TDateTime start;                                     // when the task list is built
    std::vector<Action> actions;
};

const Variant Null;

const std::vector<DueCase> kCases = {
    {"past times fire one per pass, lowest slot first",
     {{"H1", Time(8, 0)}, {"H2", Time(9, 0)}},
     At(0, 10, 0),
     {{Step::Due, At(0, 10, 1)},
      {Step::Due, At(0, 10, 2)},
      {Step::NotDue, At(0, 10, 3)},
      {Step::NotDue, At(1, 7, 59)},
      {Step::NotDue, At(1, 8, 0)}, // equal to the millisecond: not yet
      {Step::Due, At(1, 8, 0, 0, 1)},
      {Step::NotDue, At(1, 8, 30)},
      {Step::Due, At(1, 9, 1)}}},
    {"an empty H2 is skipped: H1 then H3",
     {{"H1", Time(8, 0)}, {"H3", Time(7, 0)}},
     At(0, 10, 0),
     {{Step::Due, At(0, 10, 1)}, {Step::Due, At(0, 10, 2)}, {Step::NotDue, At(0, 10, 3)}}},
    {"00:00 never fires",
     {{"H1", Time(0, 0)}},
     At(0, 0, 0),
     {{Step::NotDue, At(0, 0, 0, 0, 1)}, {Step::Minutes, At(0, 0, 1), 2 * 1440, 0}}},
    {"a weekday field of 2 or empty does not select its day",
     {{"selectDays", 1},
      {"lundi", 2},
      {"mardi", 1},
      {"mercredi", Null},
      {"jeudi", 1},
      {"vendredi", 1},
      {"samedi", 1},
      {"dimanche", 1},
      {"H1", Time(8, 0)}},
     At(0, 0, 0),
     {{Step::Minutes, At(0, 0, 1), 7 * 1440, 5}, {Step::NotDue, At(7, 9, 0)}}},
    {"selectDays set and no weekday at 1: never due",
     {{"selectDays", 1}, {"H1", Time(8, 0)}},
     At(0, 0, 0),
     {{Step::Minutes, At(0, 0, 1), 7 * 1440, 0}}},
    {"an empty selectDays means every day",
     {{"selectDays", Null}, {"lundi", 1}, {"H1", Time(8, 0)}},
     At(0, 0, 0),
     {{Step::Minutes, At(0, 0, 1), 7 * 1440, 7}}},
    {"a Monday-only task over a week fires on both Mondays",
     {{"selectDays", 1}, {"lundi", 1}, {"H1", Time(8, 0)}, {"H2", Time(18, 0)}},
     At(0, 7, 0),
     {{Step::Minutes, At(0, 7, 1), 8 * 1440, 4}, // Monday twice, next Monday twice
      {Step::NotDue, At(8, 18, 30)}}},
    {"a save at 12:00 keeps 08:00 done, even with no journal",
     {{"H1", Time(8, 0)}},
     At(0, 7, 0),
     {{Step::Due, At(0, 8, 1)},
      {Step::NotDue, At(0, 11, 59)},
      {Step::Save, At(0, 12, 0)},
      {Step::NotDue, At(0, 12, 1)},
      {Step::Due, At(1, 8, 1)}}},
    {"the clock set back across midnight and forward again: 00:10 fires once for its date",
     {{"H1", Time(0, 10)}, {"H2", Time(23, 0)}},
     At(1, 0, 5),
     {{Step::Due, At(1, 0, 10, 30)},
      {Step::NotDue, At(0, 22, 30)},
      {Step::Minutes, At(0, 22, 31), 100, 0}, // 23:00 of the earlier date had its turn
      {Step::NotDue, At(1, 0, 10, 40)},
      {Step::Save, At(1, 0, 11)},
      {Step::NotDue, At(1, 0, 12)},
      {Step::Due, At(1, 23, 1)},
      {Step::Due, At(2, 0, 11)}}},
    {"a failed start leaves the slot done",
     {{"H1", Time(8, 0)}, {"tache", "/nonexistent-zr-dir/missing-program --now"}},
     At(0, 7, 0),
     {{Step::Pass, At(0, 7, 59), 0, 0, {}},
      {Step::Pass, At(0, 8, 1), 0, 0, {"Impossible de lancer la tâche : T"}},
      {Step::Pass, At(0, 8, 2), 0, 0, {}},
      {Step::Due, At(1, 8, 1)}}},
};

TEST(DueTest, TableOfCases) {
    ASSERT_EQ(EncodeDate(2026, 12, 14), Monday);
    ASSERT_EQ(IsoDayOfWeek(Monday), 1);
    for (const DueCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture log(dir.File("log.txt"));
        ManualClock clock(c.start);
        ScopedClock useClock(clock);

        TTaskStore store(dir.Dir());
        store.CDS().Insert();
        store.CDSnom->SetAsString("T");
        store.CDSactif->SetAsBoolean(true);
        store.CDStache->SetAsString("true");
        for (const auto& [field, value] : c.record) {
            store.CDS().FieldByName(field).SetValue(value);
        }
        store.Save();

        for (const Action& a : c.actions) {
            clock.Set(a.at);
            TZirorori* task = store.Engine().FindTask("T");
            ASSERT_NE(task, nullptr);
            switch (a.step) {
            case Step::Due:
                EXPECT_TRUE(task->IsDue()) << Moment(a.at);
                break;
            case Step::NotDue:
                EXPECT_FALSE(task->IsDue()) << Moment(a.at);
                break;
            case Step::Minutes: {
                int fires = 0;
                for (int i = 0; i < a.minutes; ++i) {
                    fires += task->IsDue() ? 1 : 0;
                    clock.AdvanceMs(60'000);
                }
                EXPECT_EQ(fires, a.fires);
                break;
            }
            case Step::Save:
                store.Save();
                break;
            case Step::Pass:
                log.lines.clear();
                store.Engine().CheckTasks();
                EXPECT_EQ(log.lines, a.lines) << Moment(a.at);
                break;
            }
        }
    }
}

// A time set or a previous test moved between two tests counts at the next one.
TEST(DueTest, FieldsChangedBetweenTestsAreUsed) {
    ManualClock clock(Monday + EncodeTime(7, 0, 0));
    ScopedClock useClock(clock);
    TZirorori task(nullptr);
    task.AllDays = true;
    task.SetH1(EncodeTime(8, 0, 0));
    EXPECT_FALSE(task.IsDue());
    task.SetH1(EncodeTime(6, 30, 0));
    EXPECT_TRUE(task.IsDue());
    EXPECT_TRUE(task.DoneH1);
    EXPECT_FALSE(task.IsDue());
    // A previous test moved back to an earlier day: the done flags are cleared again.
    task.LastCheck = Monday - 1 + EncodeTime(23, 0, 0);
    EXPECT_TRUE(task.IsDue());
    task.SetH2(EncodeTime(6, 45, 0));
    EXPECT_TRUE(task.IsDue());
    EXPECT_TRUE(task.DoneH2);
    EXPECT_EQ(task.LastCheck, clock.Now());
    EXPECT_EQ(task.CurrentCheck, clock.Now());
}

} // namespace
} // namespace zr
