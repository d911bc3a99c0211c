#pragma once

#include "engine/ActionResult.h"
#include "history/RunRow.h"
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
    // The next start as every front-end shows it (NextStartText): "en cours", "au prochain
    // passage", a local date and time; empty when the task cannot fire.
    std::string NextStartText;
    // The result of its latest row in the journal (RunRow::ResultText); empty when none.
    std::string LastResult;
};

// The one door of the session: what every front-end asks and commands (the window, the command
// line through the running instance's local socket, the windowless mode). The session answers;
// the command line's client asks the running instance the same questions, and reads the files
// through a read-only session when none runs. Expected refusals are ActionResults; an
// exception means the question could not be asked at all.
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
    // The task names the journal holds (tasks deleted since included), for a history filter.
    virtual std::vector<std::string> HistoryTaskNames() = 0;
    // The journal ids of the runs this instance started that still go.
    virtual std::vector<std::int64_t> RunningRuns() = 0;
    // Starts the task now as the editor's start button does (the run policy included):
    // refused for an unknown or inactive name and for a task whose previous run still goes.
    virtual ActionResult RunTask(const std::string& name) = 0;
    // Stops a run that still goes, with the programs it started (their process group): a
    // polite stop now, a kill after a grace time; its row ends "arrêtée". Refused for an
    // unknown run and for one that has ended (or that this instance does not follow).
    virtual ActionResult StopRun(std::int64_t runId) = 0;
    // Reads the task file again after an outside edit and rebuilds the active task list.
    virtual ActionResult Reload() = 0;
    // The program starts with the user's session (its autostart entry), and the change of it.
    virtual bool StartsWithSession() = 0;
    virtual ActionResult SetStartWithSession(bool enable) = 0;
    // Brings the window up (nothing in the windowless mode).
    virtual void ShowWindow() = 0;
    // Stops the program as a confirmed "Arrêter" does: the front-end's loop ends once this call
    // has returned (never inside it). Refused while the window's editor holds changes not
    // saved: nobody was asked whether to keep them.
    virtual ActionResult Stop() = 0;
};

} // namespace zr
