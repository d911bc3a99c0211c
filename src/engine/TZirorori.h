#pragma once

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Process.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zr {

// Handle of the window that owns shell opens; null here (tasks are opened without an owner).
using WindowHandle = void*;

// The parts of the current time the due test needs: worked out once for each clock value,
// since every task of a pass asks for them.
struct CheckMoment {
    TDateTime value = std::numeric_limits<double>::quiet_NaN(); // equal to no clock value
    std::int64_t day = 0;                                       // DayNumber
    TDateTime dayStart = 0;     // a value below it is on an earlier day
    TDateTime nextDayStart = 0; // a value from it on is on a later day
    int weekday = 1;            // 1 = Monday ... 7 = Sunday
    std::int32_t timeMs = 0;
};
void UpdateCheckMoment(CheckMoment& moment, TDateTime now);
inline const CheckMoment& CheckMomentOf(TDateTime now) {
    thread_local CheckMoment moment;
    if (moment.value != now) {
        UpdateCheckMoment(moment, now);
    }
    return moment;
}

// The runtime object of one active task. The active task list keeps its tasks side by side in
// one array, which a pass walks in order. So that the walk reads little, a task keeps there
// what the due test reads (each time of day in whole milliseconds), the rest (texts, times as
// set) in a block of its own, and the due test and the next start are inline. A task is moved,
// never copied.
class TZirorori {
public:
    explicit TZirorori(WindowHandle parentWindow);

    // Times of day; 0: not set.
    TDateTime H1() const { return details_->times[0]; }
    TDateTime H2() const { return details_->times[1]; }
    TDateTime H3() const { return details_->times[2]; }
    void SetH1(TDateTime time) { SetTime(0, time); }
    void SetH2(TDateTime time) { SetTime(1, time); }
    void SetH3(TDateTime time) { SetTime(2, time); }
    bool HasH1() const { return set_[0]; }
    bool HasH2() const { return set_[1]; }
    bool HasH3() const { return set_[2]; }

    // The due test, the one rule the scheduler's pass asks: updates CurrentCheck, LastCheck
    // and the done flags, and fires every time of the date that has passed and is not done, at
    // once, so that a backlog (a late start, a wake-up) gives one run. A slot fires at most
    // once for a date, whatever the clock does: when the clock is set back to an earlier date
    // than LastCheck's, nothing fires until it reaches that date again, and the flags still
    // hold for it. Bit slot-1 set for each slot fired; 0 when none.
    unsigned DueSlots();
    // The same test: true when a slot fired.
    bool IsDue() { return DueSlots() != 0; }

    // Starts CommandLine (shell open for ".bat" lines, else a process in the program's
    // directory) and logs "Lancement du process  : ". Raises on failure.
    void RunTask();
    // RunTask, giving back the started child. Raises ProcessStartError (the line and the
    // system's reason) when the process or the desktop's opener cannot be started. A process's
    // output goes to outputFile, a bounded capture, when one is given; shell opens keep theirs.
    ProcessHandle StartTask(const std::string& outputFile);

    // Slot (1..3) counts as done today: it started before this object was built, or the
    // journal shows it started on the date the clock moved to. The due test's own step to a
    // date (EnterDate) comes first, so the flag clears when the date changes, like one set by
    // the due test. Nothing changes when LastCheck is on a later date.
    void MarkStartedToday(int slot, TDateTime now);
    // The task may fire on that weekday (1 = Monday ... 7 = Sunday).
    bool RunsOn(int weekday) const { return AllDays || Days[static_cast<std::size_t>(weekday)]; }
    // Takes over what previous (the object this one replaces at a rebuild) has fired: its
    // LastCheck and CurrentCheck, and the done flag of each slot whose time is unchanged.
    void TakeFiredSlots(const TZirorori& previous);
    // Time of day of slot 1..3 in whole milliseconds (0 when not set).
    std::int64_t SlotTimeMs(int slot) const;

    // The moment after which the next due test fires, from the same rules as the due test and
    // the current done flags, when tests come at least once a minute: now itself for a time
    // already past and not done; 0 when the task can never fire (no time, no day).
    TDateTime NextStart(TDateTime now) const;

    // Given at creation: owner window of the desktop's open.
    WindowHandle ParentWindow() const { return details_->parentWindow; }
    const std::string& TaskName() const { return details_->taskName; }
    void SetTaskName(std::string name) { details_->taskName = std::move(name); }
    const std::string& CommandLine() const { return details_->commandLine; }
    void SetCommandLine(std::string line) { details_->commandLine = std::move(line); }

    // The latest moment tested (never moves back with the clock); 0 before the first test.
    TDateTime LastCheck = 0;
    TDateTime CurrentCheck = 0;
    std::array<bool, 8> Days{}; // index 1 = Monday ... 7 = Sunday; index 0 unused
    bool DoneH1 = false;
    bool DoneH2 = false;
    bool DoneH3 = false;
    bool AllDays = false;
    bool Active = false;
    bool ExecOnStart = false;

private:
    void SetTime(std::size_t index, TDateTime time);

    // The steps of the due rule, each written once; DueSlots, MarkStartedToday and NextStart
    // are made of them.
    // The clock is on an earlier date than the latest test's: that date's times had their turn.
    bool ClockSetBack(const CheckMoment& now) const { return LastCheck >= now.nextDayStart; }
    // The latest test was on an earlier date: the done flags are that date's.
    bool NewDay(const CheckMoment& now) const { return LastCheck != 0 && LastCheck < now.dayStart; }
    bool& Done(std::size_t index) { return index == 0 ? DoneH1 : index == 1 ? DoneH2 : DoneH3; }
    bool Done(std::size_t index) const {
        return index == 0 ? DoneH1 : index == 1 ? DoneH2 : DoneH3;
    }
    // Slot index (0..2) still has its turn on now's date: set, and not done on it.
    bool Pending(std::size_t index, bool newDay) const {
        return set_[index] && (!Done(index) || newDay);
    }
    // A test comes at moment: false, changing nothing, while the clock is set back; else the
    // flags of an earlier date are cleared and LastCheck moves to moment (never back).
    bool EnterDate(const CheckMoment& now, TDateTime moment);

    std::array<bool, 3> set_{};             // H1..H3 not 0
    std::array<std::int32_t, 3> timesMs_{}; // each time of day rounded to whole milliseconds

    // What the pass never reads.
    struct Details {
        WindowHandle parentWindow = nullptr;
        std::array<TDateTime, 3> times{}; // H1..H3 as set
        std::string taskName;
        std::string commandLine;
    };
    std::unique_ptr<Details> details_; // null only in a task moved from
};

inline bool TZirorori::EnterDate(const CheckMoment& now, TDateTime moment) {
    if (ClockSetBack(now)) {
        return false;
    }
    // Cleared on any day, selected or not: a save may carry the flags over to a task whose
    // days have changed.
    if (NewDay(now)) {
        DoneH1 = false;
        DoneH2 = false;
        DoneH3 = false;
    }
    LastCheck = std::max(LastCheck, moment);
    return true;
}

inline unsigned TZirorori::DueSlots() {
    CurrentCheck = Now();
    const CheckMoment& now = CheckMomentOf(CurrentCheck);
    if (!EnterDate(now, CurrentCheck) || !RunsOn(now.weekday)) {
        return 0;
    }
    unsigned fired = 0;
    // Times are compared in whole milliseconds, so a stored 08:00 and a computed 08:00 are the
    // same time.
    for (std::size_t i = 0; i < 3; ++i) {
        if (Pending(i, false) && now.timeMs > timesMs_[i]) {
            Done(i) = true;
            fired |= 1u << i;
        }
    }
    return fired;
}

inline TDateTime TZirorori::NextStart(TDateTime now) const {
    if (ClockSetBack(CheckMomentOf(now))) {
        return NextStart(LastCheck); // nothing fires before the clock is back on that date
    }
    const CheckMoment& today = CheckMomentOf(now);
    // A multiplication rather than a division: long lists are worked out faster.
    constexpr double DaysPerMs = 1.0 / static_cast<double>(MsPerDay);
    const TDateTime midnight = static_cast<TDateTime>(today.day);
    // Today: the earliest time still to fire (in whole milliseconds) fires at the first test
    // after it, at once when it is past. The next test clears the flags when the date changed
    // since the previous test.
    if (RunsOn(today.weekday)) {
        const bool newDay = NewDay(today);
        std::int64_t pending = MsPerDay;
        for (std::size_t i = 0; i < 3; ++i) {
            if (Pending(i, newDay)) {
                pending = std::min<std::int64_t>(pending, timesMs_[i]);
            }
        }
        if (pending < MsPerDay) {
            return std::max(now, midnight + static_cast<double>(pending) * DaysPerMs);
        }
    }
    // A later day: its flags are clear, so its earliest time fires first.
    std::int64_t first = MsPerDay;
    for (std::size_t i = 0; i < 3; ++i) {
        if (Pending(i, true)) {
            first = std::min<std::int64_t>(first, timesMs_[i]);
        }
    }
    if (first == MsPerDay) {
        return 0; // no time set
    }
    for (int ahead = 1; ahead <= 7; ++ahead) {
        if (RunsOn((today.weekday - 1 + ahead) % 7 + 1)) {
            return midnight + ahead + static_cast<double>(first) * DaysPerMs;
        }
    }
    return 0;
}

// True when a task's command line is opened through the desktop (the line, with A-Z lowered,
// contains ".bat") rather than started as a process.
bool OpensThroughShell(const std::string& commandLine);

// Working directory of a started task: the directory part of the line's program (its first
// argument, without quotes), or "" (the scheduler's own) when the program has no directory
// part or the line cannot be split.
std::string TaskDirectory(const std::string& commandLine);

// The active task list: its tasks, in table order, in one array.
using TTaskList = std::vector<TZirorori>;

} // namespace zr
