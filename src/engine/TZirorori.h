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

    // The due test: updates CurrentCheck, LastCheck and the done flags; true when one time
    // slot fires. A slot fires at most once for a date, whatever the clock does: when the
    // clock is set back to an earlier date than LastCheck's, nothing fires until it reaches
    // that date again, and the flags still hold for it.
    bool IsDue() { return DueSlot() != 0; }
    // The same test, telling which slot fired: 1, 2 or 3; 0 when none.
    int DueSlot();
    // The due test of the scheduler's pass: every time of the date that has passed and is not
    // done fires at once, so that a backlog (a late start, a wake-up) gives one run. Bit
    // slot-1 set for each slot fired; 0 when none.
    unsigned DueSlots();

    // Starts CommandLine (shell open for ".bat" lines, else a process in the program's
    // directory) and logs "Lancement du process  : ". Raises on failure.
    void RunTask();
    // RunTask, giving back the started child. Raises ProcessStartError (the line and the
    // system's reason) when the process or the desktop's opener cannot be started. A process's
    // output goes to outputFile, a bounded capture, when one is given; shell opens keep theirs.
    ProcessHandle StartTask(const std::string& outputFile);

    // Slot (1..3) counts as done today: it started before this object was built, or the
    // journal shows it started on the date the clock moved to. LastCheck becomes now (flags
    // of an earlier date are cleared first), so the flag clears when the date changes, like
    // one set by the due test. Nothing changes when LastCheck is on a later date.
    void MarkStartedToday(int slot, TDateTime now);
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

inline int TZirorori::DueSlot() {
    CurrentCheck = Now();
    if (LastCheck == 0) {
        LastCheck = CurrentCheck;
    }
    const CheckMoment& now = CheckMomentOf(CurrentCheck);
    if (LastCheck >= now.nextDayStart) {
        // The clock was set back to an earlier date: its times had their turn; the flags are
        // those of LastCheck's date, which the clock will reach again.
        return 0;
    }
    // Cleared on any day, selected or not: a save may carry the flags over to a task whose
    // days have changed.
    if (LastCheck < now.dayStart) { // the previous test was on an earlier day
        DoneH1 = false;
        DoneH2 = false;
        DoneH3 = false;
    }
    int slot = 0;
    if (AllDays || Days[static_cast<std::size_t>(now.weekday)]) {
        // Times are compared in whole milliseconds, so a stored 08:00 and a computed 08:00
        // are the same time.
        if (HasH1() && !DoneH1 && now.timeMs > timesMs_[0]) {
            DoneH1 = true;
            slot = 1;
        } else if (HasH2() && !DoneH2 && now.timeMs > timesMs_[1]) {
            DoneH2 = true;
            slot = 2;
        } else if (HasH3() && !DoneH3 && now.timeMs > timesMs_[2]) {
            DoneH3 = true;
            slot = 3;
        }
    }
    LastCheck = std::max(LastCheck, CurrentCheck);
    return slot;
}

inline unsigned TZirorori::DueSlots() {
    CurrentCheck = Now();
    if (LastCheck == 0) {
        LastCheck = CurrentCheck;
    }
    const CheckMoment& now = CheckMomentOf(CurrentCheck);
    if (LastCheck >= now.nextDayStart) {
        return 0; // as in DueSlot: the clock was set back to an earlier date
    }
    if (LastCheck < now.dayStart) {
        DoneH1 = false;
        DoneH2 = false;
        DoneH3 = false;
    }
    unsigned fired = 0;
    if (AllDays || Days[static_cast<std::size_t>(now.weekday)]) {
        if (HasH1() && !DoneH1 && now.timeMs > timesMs_[0]) {
            DoneH1 = true;
            fired |= 1u;
        }
        if (HasH2() && !DoneH2 && now.timeMs > timesMs_[1]) {
            DoneH2 = true;
            fired |= 2u;
        }
        if (HasH3() && !DoneH3 && now.timeMs > timesMs_[2]) {
            DoneH3 = true;
            fired |= 4u;
        }
    }
    LastCheck = std::max(LastCheck, CurrentCheck);
    return fired;
}

inline TDateTime TZirorori::NextStart(TDateTime now) const {
    if (LastCheck >= CheckMomentOf(now).nextDayStart) {
        return NextStart(LastCheck); // nothing fires before the clock is back on that date
    }
    const CheckMoment& today = CheckMomentOf(now);
    // A multiplication rather than a division: long lists are worked out faster.
    constexpr double DaysPerMs = 1.0 / static_cast<double>(MsPerDay);
    const TDateTime midnight = static_cast<TDateTime>(today.day);
    // Today: the earliest time still to fire (in whole milliseconds) fires at the first test
    // after it, at once when it is past. The next test clears the flags when the date changed
    // since the previous test.
    if (AllDays || Days[static_cast<std::size_t>(today.weekday)]) {
        const bool newDay = LastCheck != 0 && LastCheck < today.dayStart;
        std::int64_t pending = MsPerDay;
        if (HasH1() && (!DoneH1 || newDay)) {
            pending = timesMs_[0];
        }
        if (HasH2() && (!DoneH2 || newDay)) {
            pending = std::min<std::int64_t>(pending, timesMs_[1]);
        }
        if (HasH3() && (!DoneH3 || newDay)) {
            pending = std::min<std::int64_t>(pending, timesMs_[2]);
        }
        if (pending < MsPerDay) {
            return std::max(now, midnight + static_cast<double>(pending) * DaysPerMs);
        }
    }
    // A later day: its flags are clear, so its earliest time fires first.
    std::int64_t first = MsPerDay;
    if (HasH1()) {
        first = timesMs_[0];
    }
    if (HasH2()) {
        first = std::min<std::int64_t>(first, timesMs_[1]);
    }
    if (HasH3()) {
        first = std::min<std::int64_t>(first, timesMs_[2]);
    }
    if (first == MsPerDay) {
        return 0; // no time set
    }
    for (int ahead = 1; ahead <= 7; ++ahead) {
        const int weekday = (today.weekday - 1 + ahead) % 7 + 1;
        if (AllDays || Days[static_cast<std::size_t>(weekday)]) {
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
