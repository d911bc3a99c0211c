#pragma once

#include "session/SessionQueries.h"

#include <memory>
#include <string>

namespace zr {

// A look at the tasks and the history of a data folder that changes no file: no lock, no
// start-up work, no log, the journal read-only (a missing one is empty), and no folder
// created. It schedules nothing: RunTask and StopRun are refused, and nothing runs. The
// command line uses it when no instance runs.
class ReadOnlySession final : public SessionQueries {
public:
    // Reads the task file and builds its active task list, in memory only, for the next starts.
    explicit ReadOnlySession(const std::string& dataDirectory);

    std::vector<std::int64_t> RunningRuns() override { return {}; }
    ActionResult RunTask(const std::string& name) override;
    ActionResult StopRun(std::int64_t runId) override { return StopRunRefusal(runId); }
    // Reads the task file again.
    ActionResult Reload() override;
    // No window to show, nothing to stop.
    void ShowWindow() override {}
    ActionResult Stop() override { return {true, {}}; }

private:
    TTaskStore& Store() override { return store_; }
    TRunJournal* Journal() override { return journal_.get(); }

    TTaskStore store_;
    std::unique_ptr<TRunJournal> journal_;
};

} // namespace zr
