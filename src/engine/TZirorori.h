#pragma once

#include "platform/DateTime.h"
#include "platform/Process.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// Handle of the window that owns shell opens; null here (tasks are opened without an owner).
using WindowHandle = void*;

// The runtime object of one active task. A plain value: the active task list keeps its tasks
// side by side in one array, which a pass walks in order.
class TZirorori {
public:
    explicit TZirorori(WindowHandle parentWindow);

    bool HasH1() const { return H1 != 0; }
    bool HasH2() const { return H2 != 0; }
    bool HasH3() const { return H3 != 0; }

    // The due test: updates CurrentCheck, LastCheck and the done flags; true when one time
    // slot fires.
    bool IsDue() { return DueSlot() != 0; }
    // The same test, telling which slot fired: 1, 2 or 3; 0 when none.
    int DueSlot();

    // Starts CommandLine (shell open for ".bat" lines, else a process in the program's
    // directory) and logs "Lancement du process  : ". Raises on failure.
    void RunTask();
    // RunTask, giving back the started child (an empty handle when the desktop's opener could
    // not be started; it does not raise). A process's output goes to outputFile, appended,
    // when one is given; shell opens keep theirs.
    ProcessHandle StartTask(const std::string& outputFile);

    // Slot (1..3) counts as done today: it started before this object was built. LastCheck
    // becomes now, so the flag clears when the date changes, like one set by the due test.
    void MarkStartedToday(int slot, TDateTime now);
    // Time of day of slot 1..3 in whole milliseconds (0 when not set).
    std::int64_t SlotTimeMs(int slot) const;

    // The moment after which the next due test fires, from the same rules as the due test and
    // the current done flags, when tests come at least once a minute: now itself for a time
    // already past and not done; 0 when the task can never fire (no time, no day).
    TDateTime NextStart(TDateTime now) const;

    // The fields the due test reads come first; the texts come last.
    TDateTime LastCheck = 0;
    TDateTime CurrentCheck = 0;
    TDateTime H1 = 0;
    TDateTime H2 = 0;
    TDateTime H3 = 0;
    std::array<bool, 8> Days{}; // index 1 = Monday ... 7 = Sunday; index 0 unused
    bool DoneH1 = false;
    bool DoneH2 = false;
    bool DoneH3 = false;
    bool AllDays = false;
    bool Active = false;
    bool ExecOnStart = false;

private:
    // A slot's time in whole milliseconds, kept with the value it was worked out from: a pass
    // converts a time again only when it has changed.
    struct SlotMs {
        TDateTime source = 0;
        std::int64_t ms = 0;
    };
    std::int64_t TimeMs(TDateTime time, SlotMs& cached) const;
    mutable std::array<SlotMs, 3> slotMs_{};

public:
    WindowHandle ParentWindow = nullptr;
    std::string TaskName;
    std::string CommandLine;
};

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
