#pragma once

#include "PlatformTypes.h"
#include "platform/DateTime.h"
#include "platform/OutputCapture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zr {

// What started a run.
enum class RunTrigger {
    Slot = 0,    // one of the task's times (Slot 1..3)
    Startup = 1, // the scheduler's start-up (ExecOnStart)
    RunNow = 2,  // the editor's "Executer tâche ->" button
};

// What became of a time, a start-up or a request: a run, or the reason it was not run.
// Stored as a number in the journal: values are never renumbered.
enum class RunOutcome {
    Run = 0,             // started (or its start failed)
    Grouped = 1,         // one of several missed times of a day run as one: "regroupée"
    PreviousRunning = 2, // "non lancée : exécution précédente en cours"
    MissedStopped = 3,   // fell while the program was not running: "manquée : Zirorori arrêté"
    MissedClockJump = 4, // skipped by a forward jump of the clock: "manquée : saut de l'horloge"
    Stopped = 5,         // a run stopped from the history: "arrêtée"
};

// One start, as the engine saw it.
struct RunStart {
    std::string TaskName;
    std::string CommandLine;
    RunTrigger Trigger = RunTrigger::Slot;
    int Slot = 0;           // 1..3 for RunTrigger::Slot, else 0
    TDateTime SlotTime = 0; // the slot's time of day, 0 when not a slot
    TDateTime Planned = 0;  // when the start was due
    TDateTime Started = 0;
    ProcessId Pid = 0;      // 0 when the start failed
    std::string Failure;    // the failed start's message; empty when started
    std::string OutputFile; // capture of the run's output; empty when none
    // Why the output was not kept though it was asked for (the capture folder refused, the
    // capture not made); empty otherwise.
    std::string OutputFailure;
    // Anything but Run: a row for a time that was not run (no process, no end); Started is
    // then the moment the time fell (missed) or was handled.
    RunOutcome Outcome = RunOutcome::Run;
};

// How a run ended.
struct RunEnd {
    TDateTime Ended = 0;
    std::int64_t DurationMs = 0;
    std::optional<int> ExitCode; // ended by exit
    std::optional<int> Signal;   // ended by a signal
    bool Stopped = false;        // stopped on request (StopRun)
};

// A slot that started today: the key that makes a time fire once a day.
struct StartedSlot {
    std::string TaskName;
    int Slot = 0;
    std::int64_t TimeMs = 0; // the slot's time of day in milliseconds
};

// A stretch of time whose missed times ("manquée : Zirorori arrêté") are still to be written:
// the start-up only counts them, the passes write them a share at a time.
struct MissedSpan {
    std::int64_t Id = 0; // the recorder's; 0 when it does not keep it
    TDateTime From = 0;
    TDateTime To = 0;

    bool operator==(const MissedSpan&) const = default;
};

// Where the engine reports its starts and their ends (the run journal). Every call may fail
// inside; the recorder swallows and logs its own errors, so scheduling never stops for it.
class IRunRecorder {
public:
    virtual ~IRunRecorder() = default;

    // The ends reported between these two calls are written together; a start is written at
    // once all the same.
    virtual void BeginBatch() = 0;
    virtual void EndBatch() = 0;

    // A fresh file for the output of a run about to start; empty: the output is not captured.
    virtual std::string NewOutputFile() = 0;
    // Why NewOutputFile gives no file (the output folder was refused); empty when it does.
    virtual std::string OutputRefusal() const { return {}; }
    // Records a start about to be made (its Pid and Failure are not known yet), durably before
    // the process starts, so that a crash at any later point never lets a restart fire the
    // same slot again. Returns its id for RunLaunched and RunEnded; 0 when not recorded, and
    // the start is then not made.
    virtual std::int64_t RunPlanned(const RunStart& start) = 0;
    // Completes the row of RunPlanned with what the start gave (Pid or Failure), durably.
    virtual void RunLaunched(std::int64_t id, const RunStart& start) = 0;
    virtual void RunEnded(std::int64_t id, const RunEnd& end) = 0;

    // Rows for times that were not run (RunStart::Outcome is not Run), written with the batch:
    // the next start, or the batch's end, commits them.
    virtual void RecordNotRun(const std::vector<RunStart>& rows) = 0;

    // The slots that started on the date of day, and those of the rows of RecordNotRun for it:
    // either way the time had its turn.
    virtual std::vector<StartedSlot> SlotsStartedOn(TDateTime day) = 0;
    // The tasks whose latest ended run failed (failed start, non-zero code, signal); a stopped
    // run and the rows of RecordNotRun do not count.
    virtual std::vector<std::string> TasksLastFailed() = 0;

    // Missed times still to write, kept until written whole so that a restart takes them up
    // again. A recorder that keeps none writes its rows all the same, in this run only.
    // The spans that earlier runs of the program did not write whole, oldest first.
    virtual std::vector<MissedSpan> MissedSpansLeft() { return {}; }
    // Keeps [from, to) as this run's span to write, durably; returns its id (0: not kept).
    virtual std::int64_t KeepMissedSpan(TDateTime /*from*/, TDateTime /*to*/) { return 0; }
    // Every missed time of span id before upTo is written (upTo at its end: the span is done);
    // written with the batch, so with the rows it speaks of.
    virtual void MissedSpanWrittenTo(std::int64_t /*id*/, TDateTime /*upTo*/) {}
};

// Bytes of a run's output kept once its output has ended; the capture's drainer keeps it
// bounded meanwhile (OutputCapture).
constexpr std::int64_t kOutputKeptBytes = kCaptureKeptBytes;

} // namespace zr
