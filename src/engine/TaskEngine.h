#pragma once

#include "engine/ActionResult.h"
#include "engine/RunRecorder.h"
#include "engine/TZirorori.h"
#include "engine/TaskDefinition.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zr {

// A start or an end, as told to the program's window (history page, notifications). Times
// that were not run ("regroupée", "non lancée : exécution précédente en cours", the missed
// ones) are never reported here: they only go to the journal (whose Changes() moves, so the
// history refreshes) and to the log; the missed ones are summed up by MissedRunsReported.
struct RunReport {
    std::string TaskName;
    bool Ended = false;  // false: the start
    std::string Failure; // a failed start's message
    std::optional<int> ExitCode;
    std::optional<int> Signal;
    // The end of a run stopped from the history ("arrêtée"): no failure message for it.
    bool Stopped = false;
    // A run that ended well after the task's previous run had failed: "La tâche « X »
    // fonctionne de nouveau".
    bool Recovered = false;

    // A failed start, or an end with a non-zero code or by a signal (a stopped run is not).
    bool Failed() const;
};

// The result of a run as the history shows it: "OK", "code N", "signal N", "échec du
// lancement", "en cours" (not ended) or "fin inconnue" (ended, how is not known).
std::string RunResultText(bool failedStart, bool ended, std::optional<int> exitCode,
                          std::optional<int> signal);

// A task's next start as every front-end shows it: "en cours" while a run of it goes (its next
// start depends on when it ends), "au prochain passage" for a time already come, else the
// local date and time of next; empty when the task cannot fire (next 0).
std::string NextStartText(TDateTime next, TDateTime now, bool running);

// Builds the active task list from the task definitions and runs the one-minute pass.
class TTaskEngine {
public:
    explicit TTaskEngine(WindowHandle parentWindow = nullptr);

    // Replaces the active task list with fresh tasks built from the active definitions, in
    // their order; what the tasks they replace (same name, same time) fired in this run stays
    // fired. Refreshes the start-with-session indicator and, when runAtStart, starts the
    // ExecOnStart tasks.
    void RebuildTasks(const std::vector<TaskDefinition>& tasks, bool runAtStart);
    // The pass: starts every task whose time has come; a failed start is logged per task.
    // Several times of a day passed at once give one start, against the latest of them, and a
    // row "regroupée" for each other. A task whose previous run still goes is not started:
    // its times count as done, with a row "non lancée". After a forward jump of the clock
    // past midnight, the times it skipped on the earlier days get rows "manquée : saut de
    // l'horloge" and one MissedRunsReported.
    void CheckTasks();
    // At start-up, after the first rebuild: the times that fell from lastStop (when the
    // previous run of the program was last seen running; at most 7 days back) to the start of
    // today are to get rows "manquée : Zirorori arrêté", except those the journal already has;
    // one MissedRunsReported when there are any. Today's times are left to the pass, which
    // catches them up. Only counted here: the rows are written by RecordMissedRunsLeft, and
    // the recorder keeps the span until then, so that a restart takes it up (with the spans
    // earlier runs left, which were told already). Needs a recorder; lastStop 0 (no earlier
    // run) or not before now adds no span.
    void RecordMissedRuns(TDateTime lastStop);
    static constexpr int kMissedDaysScanned = 7;
    // Writes up to maxRows of the rows RecordMissedRuns left, in one batch, oldest days first;
    // true when some are left for a later call. Called between passes.
    bool RecordMissedRunsLeft(std::size_t maxRows = kMissedRowsPerCall);
    // A few milliseconds of work.
    static constexpr std::size_t kMissedRowsPerCall = 1000;
    // First task of the list whose TaskName equals name exactly; nullptr when none.
    TZirorori* FindTask(const std::string& name) const;
    // A start on demand ("Executer tâche ->", "-run"): recorded as one, logged like a timed
    // start. Refused, with nothing started, while a run of the task still goes; a failed start
    // is refused with its failure ("Impossible de lancer le process <line>: <reason>"), which
    // the journal and the log have as well.
    ActionResult RunTaskNow(TZirorori& task);

    // True while a run of the task of that name, started by this engine, still goes.
    bool IsRunning(const std::string& taskName) const;
    // True while the run of that recorder id, started by this engine, still goes.
    bool IsRunningRun(std::int64_t runId) const;
    // The recorder ids of the runs this engine started that still go (0s left out).
    std::vector<std::int64_t> RunningRuns() const;
    // Stops the run of that recorder id: its process group gets SIGTERM now and SIGKILL once
    // kStopGraceMs have passed (KillOverdueStops); its end is recorded "arrêtée". False when
    // no such run still goes.
    bool StopRun(std::int64_t runId);
    // Sends SIGKILL to the stopped runs whose grace time is over; every pass calls it, and the
    // window calls it every few seconds.
    void KillOverdueStops();
    static constexpr std::int64_t kStopGraceMs = 5000;

    // Where starts and ends are reported (not owned); nullptr: nowhere. With a recorder, a
    // rebuild counts as done every slot that it shows started today, and each process's
    // output is captured.
    void SetRecorder(IRunRecorder* recorder) { recorder_ = recorder; }

    // Reaps the children that have ended and reports their ends; every pass calls it, and
    // the window calls it as soon as ChildEndDescriptor is readable.
    void CollectEndedRuns();
    // Readable as soon as a started child has ended; -1 when the system gives none.
    NativeWaitHandle ChildEndDescriptor() const { return watcher_.Descriptor(); }
    // Children started by the engine and still running.
    std::size_t RunningCount() const { return running_.size(); }

    // NextStart of each task of the list, in list order (0: never); empty before the first
    // rebuild.
    std::vector<TDateTime> NextStarts(TDateTime now) const;
    // The soonest of them and its task; none when no task can fire. (A task that is running
    // shows "en cours" in the editor: IsRunning.)
    struct NextRun {
        std::string TaskName;
        TDateTime Moment = 0;
    };
    std::optional<NextRun> SoonestStart(TDateTime now) const;

    // nullptr before the first rebuild.
    const TTaskList* TaskList() const { return taskList_.get(); }

    // Called at every rebuild (the band of the editor shows the start-at-login state).
    std::function<void()> RefreshStartIndicator;
    // Called for each start and each end.
    std::function<void(const RunReport&)> RunReported;
    // Asked before each start of a pass or of the start-up run: true when a stop waits (a
    // termination request, a "-stop" the control server has read), so that a long pass ends
    // at once and the stop is served; the tasks not reached stay due.
    std::function<bool()> StopAsked;
    // Called once with a French summary when runs were missed while the program was stopped,
    // or skipped by a clock jump ("3 exécutions manquées depuis samedi 18:00").
    std::function<void(const std::string&)> MissedRunsReported;

private:
    // Appends a task for each active definition.
    void LoadTasks(const std::vector<TaskDefinition>& tasks);

    struct Running {
        std::int64_t id = 0; // the recorder's
        std::string taskName;
        ProcessId group = 0; // the child leads its own process group
        bool stopped = false;
    };
    // A stopped run's group, killed once its grace time is over.
    struct Stopping {
        ProcessId group = 0;
        TDateTime killAt = 0;
    };

    // Starts task, records and reports the start and watches the child. The one place a failed
    // start is handled: its failure goes to the journal, the report and the log, and is
    // returned; empty when the task started.
    std::string StartRecorded(TZirorori& task, RunTrigger trigger, int slot);
    // StartRecorded, with the log line of a pass: "Lancement de la tâche : " or "Impossible de
    // lancer la tâche : " and the name.
    void StartLogged(TZirorori& task, RunTrigger trigger, int slot);
    // The times of fired (bits of DueSlots) that have come for task: one start, or rows.
    void StartDue(TZirorori& task, unsigned fired);
    // Rows for times not run, of one kind; times is a list of (slot, moment).
    void RecordNotRun(const TZirorori& task, RunTrigger trigger,
                      const std::vector<std::pair<int, TDateTime>>& times, RunOutcome outcome);
    // Calls take(task, times) with the times (slot, moment) of each task in [from, to) that
    // the journal does not have, in list order, until it returns false.
    void ForEachMissed(
        TDateTime from, TDateTime to,
        const std::function<bool(const TZirorori&, std::vector<std::pair<int, TDateTime>>&)>& take);
    // Records as missed up to limit of those times; returns how many, and the earliest in
    // earliest.
    std::size_t RecordMissedBetween(TDateTime from, TDateTime to, RunOutcome outcome,
                                    TDateTime& earliest, std::size_t limit = SIZE_MAX);
    void ReportMissed(std::size_t count, TDateTime earliest);
    // Marks done the slots the recorder shows started today.
    void ApplyStartedSlots();
    // Carries the done slots of previous over to the tasks of the same name in the new list;
    // a time that is new since previous (a task added, a time changed) and already past today
    // is marked done for today.
    void TakeFiredSlots(const TTaskList& previous);
    void Report(const RunReport& report);

    WindowHandle parentWindow_;
    std::unique_ptr<TTaskList> taskList_;
    IRunRecorder* recorder_ = nullptr;
    ChildWatcher watcher_;
    std::map<std::uint64_t, Running> running_;
    // How many runs of each task name running_ holds: the pass asks for each due task.
    std::unordered_map<std::string, int> runningNames_;
    std::vector<Stopping> stopping_;
    // Tasks whose latest ended run failed (seeded from the recorder at the first rebuild).
    std::unordered_set<std::string> lastFailed_;
    bool lastFailedSeeded_ = false;
    // Missed times still to write (RecordMissedRunsLeft), oldest first.
    std::deque<MissedSpan> missedLeft_;
    // The moment of the previous pass; 0 before the first.
    TDateTime lastPass_ = 0;
    std::uint64_t nextTag_ = 1;
    // The date ApplyStartedSlots last asked the recorder about.
    std::int64_t appliedDay_ = 0;
    // A start whose output could not be captured has been logged.
    bool captureFailureLogged_ = false;
    // Tasks told once that the journal could not take their start, until one is taken again.
    std::unordered_set<std::string> journalFullTold_;
};

} // namespace zr
