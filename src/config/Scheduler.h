#pragma once

#include "config/TaskStore.h"
#include "history/RunJournal.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace zr {

class ExclusiveFileLock;
class ManualClock;

// The scheduler may not run on this task file: another instance schedules it (AlreadyRunning),
// or its lock could not be taken, and running anyway could start every task twice. what() is
// the French message for the user.
class SchedulerRefused : public std::runtime_error {
public:
    SchedulerRefused(const std::string& message, bool alreadyRunning)
        : std::runtime_error(message), alreadyRunning_(alreadyRunning) {}
    bool AlreadyRunning() const { return alreadyRunning_; }

private:
    bool alreadyRunning_;
};

// The lock file beside "Zirorori.xml" that one scheduler holds for its whole life.
std::string TaskLockFileName(const std::string& programDirectory);

// The scheduler's core sequence, written once for the desktop program and the windowless run:
// the store's start-up (legacy conversion, load), the start-up build of the active task list,
// then the one-minute passes. The shared logger, when one is wanted, is the caller's to create
// before the scheduler.
class TScheduler {
public:
    // Takes the task file's lock, then runs the store's start-up in programDirectory (legacy
    // conversion, load). Raises SchedulerRefused, before the task file is read, when the lock
    // is held by another instance or cannot be taken.
    explicit TScheduler(std::string programDirectory, WindowHandle parentWindow = nullptr);
    // Takes the task file's lock as above, and leaves the store unopened: its Open and
    // RunStartupWork are the caller's to call, before Start.
    TScheduler(std::string programDirectory, TTaskStore::Unopened,
               WindowHandle parentWindow = nullptr);
    ~TScheduler();

    // OpenJournal, then builds the active task list, starts the tasks flagged for start-up and
    // records the times missed since the previous run of the program stopped
    // (TTaskEngine::RecordMissedRuns).
    void Start();
    // The first part of Start: the start-up notices to the log, then the run journal opened
    // beside the task file (without one, scheduling goes on as before, with a line in the log)
    // and this start recorded in it. Returns when the previous run of the program was last
    // known to be running (TRunJournal::BeginSession); 0 when not known.
    TDateTime OpenJournal();
    // One check pass, up to TTaskEngine::kMissedRowsPerCall of the missed times left to write,
    // then up to TRunJournal::kRowsRemovedPerCall of the journal's old rows removed.
    void Pass();

    TTaskStore& Store() { return store_; }
    const TTaskStore& Store() const { return store_; }
    TTaskEngine& Engine() { return store_.Engine(); }
    // nullptr before Start, or when no journal could be opened.
    TRunJournal* Journal() { return journal_.get(); }

private:
    // Declared first: taken before the store reads the task file, let go after everything else.
    std::unique_ptr<ExclusiveFileLock> lock_;
    // The engine reports to it until the store goes.
    std::unique_ptr<TRunJournal> journal_;
    TTaskStore store_;
};

} // namespace zr
