#pragma once

#include "config/TaskStore.h"
#include "history/RunJournal.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zr {

class ManualClock;

// The scheduler's core sequence, written once for the desktop program and the windowless run:
// the store's start-up (legacy conversion, load), the start-up build of the active task list,
// then the one-minute passes. The shared logger, when one is wanted, is the caller's to create
// before the scheduler.
class TScheduler {
public:
    // Runs the store's start-up in programDirectory (legacy conversion, load).
    explicit TScheduler(std::string programDirectory, WindowHandle parentWindow = nullptr);

    // Opens the run journal beside the task file (without one, scheduling goes on as before,
    // with a line in the log), builds the active task list and starts the tasks flagged for
    // start-up.
    void Start();
    // One check pass, then up to TRunJournal::kRowsRemovedPerCall of the journal's old rows
    // removed.
    void Pass();
    // count times: advance clock by one minute, then one pass.
    void RunPasses(ManualClock& clock, std::int64_t count);

    TTaskStore& Store() { return store_; }
    const TTaskStore& Store() const { return store_; }
    TTaskEngine& Engine() { return store_.Engine(); }
    // nullptr before Start, or when no journal could be opened.
    TRunJournal* Journal() { return journal_.get(); }

private:
    // Declared first: the engine reports to it until the store goes.
    std::unique_ptr<TRunJournal> journal_;
    TTaskStore store_;
};

// The whole windowless run in one call: start-up, Start, then `passes` passes, betweenPasses
// being called before each one (a test advances its clock there; a real run waits a minute).
void RunHeadless(const std::string& programDirectory, std::int64_t passes,
                 const std::function<void()>& betweenPasses);

} // namespace zr
