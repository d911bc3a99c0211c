#pragma once

#include "history/RunJournal.h"
#include "platform/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zr {

// One task as every front-end lists it: the window's list, the command line's "-list".
struct TaskSummary {
    std::string Name;
    std::string CommandLine;
    bool Active = false;
    // Started at each start of the program.
    bool StartsWithSession = false;
    // The times set, in slot order ("08:00"); empty slots left out.
    std::vector<std::string> Times;
    // Only on the days ticked in Days (Monday first) when SelectDays, else every day.
    bool SelectDays = false;
    std::array<bool, 7> Days{};
    // The next start; 0 when the task cannot fire (inactive, no time, no day).
    TDateTime NextStart = 0;
    // A run of the task still goes.
    bool Running = false;
    // The result of its latest row in the journal (RunRow::ResultText); empty when none.
    std::string LastResult;
};

// What became of a request that can be refused: Done, or a French message saying why not.
struct ActionResult {
    bool Done = false;
    std::string Message;
};

// What the running instance is asked through its local socket; the session answers. The same
// queries serve the command line when no instance runs, read from the files.
class IControlHandler {
public:
    virtual ~IControlHandler() = default;

    // Every task of the task file, in file order.
    virtual std::vector<TaskSummary> Tasks() = 0;
    // The latest rows of the journal, newest first; every task when taskName is empty.
    virtual std::vector<RunRow> History(std::size_t limit, const std::string& taskName) = 0;
    // One row of the journal and its captured output; none when no row has that id.
    virtual std::optional<RunRow> Run(std::int64_t runId) = 0;
    virtual std::string Output(const RunRow& row) = 0;
    // Starts the task now as the editor's start button does (the run policy included):
    // refused for an unknown or inactive name and for a task whose previous run still goes.
    virtual ActionResult RunTask(const std::string& name) = 0;
    // Reads the task file again after an outside edit and rebuilds the active task list.
    virtual ActionResult Reload() = 0;
    // Brings the window up (nothing in the windowless mode).
    virtual void ShowWindow() = 0;
    // Stops the program as a confirmed "Arrêter" does.
    virtual void Stop() = 0;
};

} // namespace zr
