#pragma once

#include "config/Scheduler.h"
#include "control/ControlServer.h"
#include "engine/TaskEngine.h"
#include "history/RunJournal.h"
#include "session/SessionQueries.h"
#include "session/Subscription.h"

#include "PlatformTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class ClockChangeWatch;
class ILogView;
class TLogger;

// The options of the command line that the session applies or that a front-end reads. Each is
// a whole argument, compared after lowering the letters A to Z, with one dash or two; anything
// else is ignored here (the command line refuses what it does not know before a start).
struct SessionOptions {
    bool Register = false;    // "-register": start with the user's session
    bool ShowAtStart = false; // "-show": the window stays on screen at start-up
    bool NoGui = false;       // "-nogui": the windowless mode
};
SessionOptions ParseSessionOptions(const std::vector<std::string>& arguments);

// A handle a front-end's event loop waits on, and what to call once it is ready.
struct Watch {
    NativeWaitHandle Handle = NoWaitHandle;
    std::function<void()> OnReady;
};

// What the session tells its front-ends, each event to whoever subscribed to it (a token that
// unsubscribes when it goes, Subscription.h). Told on the thread that drives the session.
struct SessionEvents {
    // Each start and each end of a run.
    Event<const RunReport&> RunReported;
    // The active task list was built again (start-up, save, reload).
    Event<> TasksRebuilt;
    // Runs were missed while the program was stopped or the clock jumped (a French summary).
    Event<const std::string&> MissedRuns;
    // The running instance was asked to show its window, or to stop.
    Event<> ShowWindowRequested;
    Event<> StopRequested;
    // A log line waits to be written: call FlushLog within LogFlushDelayMs.
    Event<> LogLinesWaiting;
    // The wall clock was set or the machine woke up: the front-end passes now and counts its
    // wait for the next minute again (the window through its timer's handler). With no
    // subscriber the session passes itself.
    Event<> PassNow;
};

// How long a log line may wait before it reaches the log file (tail -f, a killed program).
constexpr int LogFlushDelayMs = 1000;

// What the start-up gave, for each front-end to show its own way (the window in boxes, the
// windowless mode on standard error).
struct StartupReport {
    // The files the store refused to read (a task file or legacy file not the user's own), as
    // French messages.
    std::vector<std::string> Refusals;
    // Why "-register" failed; the start-up stopped there and nothing is scheduled.
    std::string Failure;

    bool Started() const { return Failure.empty(); }
};

// One scheduler and everything it needs, owned by main() and shown by one front-end (the
// window, the windowless mode; the command line asks it through the control socket, or reads
// the files through a ReadOnlySession when no instance runs): the data folder, the shared logger
// and its file, the task store, the run journal and the engine, and the options. Opening reads the
// task file; the start-up's work on files, the log, the options and the scheduler's start are
// separate calls, in the order they are declared below.
class Session : public SessionQueries {
public:
    // A scheduling session on dataDirectory: takes the task file's lock (SchedulerRefused when
    // another instance schedules it or the lock cannot be taken), then reads the task file.
    // startupNotices are lines found before the log existed (the single-instance guard being
    // off, the program folder ignored); OpenLog writes them right after its first line.
    explicit Session(std::string dataDirectory, SessionOptions options = {},
                     std::vector<std::string> startupNotices = {});
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& DataDirectory() const { return dataDirectory_; }
    const SessionOptions& Options() const { return options_; }
    // The log file: the executable's name followed by ".log.txt", in the data folder.
    std::string LogFileName() const;

    // --- Start-up ---

    // The whole start-up, in its order: the log (OpenLog, its lines shown in view when given;
    // left out when withLog is false, for tests that set up the shared logger themselves), the
    // start-up work on files, "-register", then the scheduler's start. The front-ends call
    // this alone; the steps below stay callable for tests.
    StartupReport StartUp(ILogView* view = nullptr, bool withLog = true);

    // Creates the shared logger (it shows its lines in view, when given), logs "Lancement du
    // zirorori", then the notices found before it existed.
    void OpenLog(ILogView* view = nullptr);
    // The store's start-up work on files (TTaskStore::RunStartupWork); its lines go to the log.
    void RunStartupWork();
    // What the store refused to read (a task file or legacy file not the user's own), as French
    // messages for the user: a box in the window, standard error without one.
    const std::vector<std::string>& Refusals() const;
    // "-register": registers the program to start with the user's session. Raises like
    // AddToRunKey ("Echec à la définition des données pour 'Zirorori'").
    void ApplyOptions();
    // The run journal, the active task list with the tasks flagged for start-up started, and
    // the times missed while the program was stopped recorded.
    void Start();
    bool Started() const { return started_; }

    // --- Running ---

    // One check pass, with the journal's share of clean-up; the log's lines are written at its
    // end.
    void Pass();
    // Writes the log lines still waiting to the log file (nothing when none waits); never
    // raises: a file that cannot be written keeps them for the next try.
    void FlushLog() noexcept;
    // The windowless loop's timing: a pass every minute, on the minute. PassDue is true once
    // the minute of the last pass (or of the start) is over; MsUntilNextPass is 0 then, else
    // the time left until the next minute begins.
    bool PassDue() const;
    int MsUntilNextPass() const;
    // The one way the active task list is built again (start-up, reload, the editor).
    void RebuildTasks(bool runAtStart);

    // Tells at once when the wall clock is set or the machine resumes (a watch of Watches()):
    // "Reprise après une mise en veille" in the log after a sleep, then a pass.
    ClockChangeWatch* ClockWatch() { return clockWatch_.get(); }

    // The handles a front-end's loop must wait on, with what to call when one is ready: the
    // ends of started children, the clock's changes, and whatever is added before the loop
    // starts.
    void AddWatch(Watch watch) { watches_.push_back(std::move(watch)); }
    // Answers the command line on the user's control socket (ControlSocketPath; socketPath
    // elsewhere, for tests) from now on, through a watch: call it before the front-end's loop
    // starts, while the program holds the single-instance lock. The connections are read on
    // threads of the server's: a client, silent or slow, never holds the loop; a "-stop" read
    // during a long pass ends it before its next start. A socket that cannot be set up costs a
    // line in the log and nothing else: scheduling goes on.
    void ServeControl(const std::string& socketPath = {},
                      std::chrono::milliseconds deadline = ControlServer::DefaultDeadline);
    const std::vector<Watch>& Watches() const { return watches_; }

    // The soonest start to come and its task; none when no task can fire.
    std::optional<TTaskEngine::NextRun> SoonestStart();
    // A stopped run that ignored the polite stop is killed once its grace time is over: every
    // pass does it, and the window every few seconds while runs go.
    void KillOverdueStops();

    // The editor's binding: the task table its data-aware controls are bound to, with its
    // field pointers, its insertion and its save (which rebuilds the active task list). Only
    // the window's editor uses it; everything else goes through the queries below.
    TTaskStore& TaskEditor() { return Store(); }
    std::string TaskFileName() const;

    // The events a front-end subscribes to.
    SessionEvents& Events() { return events_; }

    // --- What every front-end asks (IControlHandler): the queries are SessionQueries' ---
    std::vector<std::int64_t> RunningRuns() override;
    // Refused before the start, for a name no task has or an inactive task, while a run of
    // the task goes, and when the start fails (the failure with the system's reason).
    ActionResult RunTask(const std::string& name) override;
    ActionResult StopRun(std::int64_t runId) override;
    // Refused while the table holds changes not saved (the window's editor), and when the file
    // is refused or cannot be read whole: the tasks stay as they were then.
    ActionResult Reload() override;
    void ShowWindow() override;
    // Refused while the table holds changes not saved (the window's editor), as Reload is;
    // otherwise StopRequested is told.
    ActionResult Stop() override;

private:
    // Tests reach the parts below through tests/support/SessionAccess.h.
    friend struct SessionAccess;

    TTaskStore& Store() override;
    const TTaskStore& Store() const;
    TTaskEngine& Engine() { return Store().Engine(); }
    // nullptr before Start, or when no journal could be opened.
    TRunJournal* Journal() override;
    // Routes the engine's reports to the events.
    void ListenToEngine();
    // The clock watch's handle is ready.
    void FollowClockChange();

    std::string dataDirectory_;
    SessionOptions options_;
    std::vector<std::string> startupNotices_;
    // The task file's lock, the store and the journal.
    std::unique_ptr<TScheduler> scheduler_;
    std::unique_ptr<ClockChangeWatch> clockWatch_;
    std::vector<Watch> watches_;
    SessionEvents events_;
    // The logger OpenLog created: let go with the session, which writes its stop line.
    TLogger* logger_ = nullptr;
    bool started_ = false;
    // Declared after everything it asks: it goes first.
    std::unique_ptr<ControlServer> control_;
    // The minute (counted from the clock's origin) of the last pass or of the start.
    std::int64_t lastPassMinute_ = 0;
};

} // namespace zr
