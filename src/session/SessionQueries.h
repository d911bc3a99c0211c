#pragma once

#include "config/TaskStore.h"
#include "control/ControlHandler.h"
#include "history/RunJournal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zr {

// The queries every kind of session answers the same way, from its task store (the table and
// its active task list) and its run journal. The scheduling Session and the ReadOnlySession
// differ in their commands only.
class SessionQueries : public IControlHandler {
public:
    std::vector<TaskSummary> Tasks() override;
    std::vector<RunRow> History(std::size_t limit, const std::string& taskName) override;
    std::optional<RunRow> Run(std::int64_t runId) override;
    std::string Output(const RunRow& row) override;
    std::vector<std::string> HistoryTaskNames() override;
    // Start with the user's session (the "Zirorori" autostart entry). A change that the system
    // refuses is an ActionResult with its message.
    bool StartsWithSession() override;
    ActionResult SetStartWithSession(bool enable) override;

protected:
    virtual TTaskStore& Store() = 0;
    // nullptr when there is no journal to read (not opened yet, or none could be).
    virtual TRunJournal* Journal() = 0;
    // Why a run cannot be stopped: unknown, or already ended.
    ActionResult StopRunRefusal(std::int64_t runId);
};

} // namespace zr
