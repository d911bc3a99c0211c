#pragma once

#include "data/Component.h"
#include "platform/DateTime.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zr {

// Handle of the window that owns shell opens; null here (tasks are opened without an owner).
using WindowHandle = void*;

// The runtime object of one active task.
class TZirorori : public TComponent {
public:
    explicit TZirorori(WindowHandle parentWindow);

    bool HasH1() const { return H1 != 0; }
    bool HasH2() const { return H2 != 0; }
    bool HasH3() const { return H3 != 0; }

    // The due test: updates CurrentCheck, LastCheck and the done flags; true when one time
    // slot fires.
    bool IsDue();

    // Starts CommandLine (shell open for ".bat" lines, else a process in the program's
    // directory) and logs "Lancement du process  : ". Raises on failure.
    void RunTask();

    TDateTime LastCheck = 0;
    TDateTime CurrentCheck = 0;
    bool DoneH1 = false;
    bool DoneH2 = false;
    bool DoneH3 = false;
    WindowHandle ParentWindow = nullptr;
    std::string TaskName;
    bool Active = false;
    TDateTime H1 = 0;
    TDateTime H2 = 0;
    TDateTime H3 = 0;
    bool ExecOnStart = false;
    std::string CommandLine;
    bool AllDays = false;
    std::array<bool, 8> Days{}; // index 1 = Monday ... 7 = Sunday; index 0 unused
};

// True when a task's command line is opened through the desktop (the line, with A-Z lowered,
// contains ".bat") rather than started as a process.
bool OpensThroughShell(const std::string& commandLine);

// Working directory of a started task: the directory part of the line's program (its first
// argument, without quotes), or "" (the scheduler's own) when the program has no directory
// part or the line cannot be split.
std::string TaskDirectory(const std::string& commandLine);

// The active task list: owns its tasks, in table order.
using TTaskList = std::vector<std::unique_ptr<TZirorori>>;

} // namespace zr
