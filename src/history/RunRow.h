#pragma once

#include "engine/RunRecorder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zr {

// One start as the journal keeps it.
struct RunRow {
    std::int64_t Id = 0;
    std::string TaskName;
    std::string CommandLine;
    RunTrigger Trigger = RunTrigger::Slot;
    int Slot = 0;
    TDateTime SlotTime = 0;
    TDateTime Planned = 0;
    TDateTime Started = 0;
    ProcessId Pid = 0;
    std::optional<TDateTime> Ended;
    std::optional<std::int64_t> DurationMs;
    std::optional<int> ExitCode;
    std::optional<int> Signal;
    std::string Failure;
    std::string OutputFile; // full path; empty when the output was not captured
    // Started by an earlier run of the program and never seen ending.
    bool Unfollowed = false;
    // A run, a run stopped on request, or a time that was not run and why.
    RunOutcome Outcome = RunOutcome::Run;

    bool FailedStart() const { return !Failure.empty(); }
    // Planned by an earlier run of the program that stopped before it knew whether the
    // process started: the slot counts as started, whether its program ran is not known.
    bool Interrupted() const { return Unfollowed && Pid == 0 && !FailedStart(); }
    // A failed or interrupted start, an end with a non-zero code or by a signal, a time not
    // run because the previous run still went, or a missed time. Not a grouped time, nor a
    // run stopped on request.
    bool Failed() const;
    // "OK", "code N", "signal N", "échec du lancement", "en cours", "fin inconnue",
    // "lancement interrompu", "arrêtée", "regroupée (H1 06:00)", "non lancée : exécution
    // précédente en cours", "manquée : Zirorori arrêté", "manquée : saut de l'horloge".
    std::string ResultText() const;
    // "H1 08:00", "démarrage", "à la demande".
    std::string TriggerText() const;
    // "850 ms", "1,5 s", "2 min 05 s", "1 h 02 min"; empty while the run has no duration.
    std::string DurationText() const;
};

} // namespace zr
