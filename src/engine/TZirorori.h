#pragma once

#include "data/component/Component.h"
#include "platform/DateTime.h"

#include <array>
#include <cstdint>
#include <limits>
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

    // The fields the due test reads at every pass come first, so that a long list is walked
    // with few memory reads; the texts come last.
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
    // LastCheck's day and H1..H3 in whole milliseconds, kept with the values they were made
    // from, so a pass does not convert unchanged values again.
    TDateTime lastCheckSource_ = std::numeric_limits<double>::quiet_NaN();
    TDateTime h1Source_ = std::numeric_limits<double>::quiet_NaN();
    TDateTime h2Source_ = std::numeric_limits<double>::quiet_NaN();
    TDateTime h3Source_ = std::numeric_limits<double>::quiet_NaN();
    std::int32_t lastCheckDay_ = 0;
    std::int32_t h1Ms_ = 0;
    std::int32_t h2Ms_ = 0;
    std::int32_t h3Ms_ = 0;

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

// The active task list: owns its tasks, in table order.
using TTaskList = std::vector<std::unique_ptr<TZirorori>>;

} // namespace zr
