/*
 * Turns one journal row into a failure verdict and the French texts that describe it. Outcome
 * decides first: any value but Run settles the answer alone, and only Run goes on to the start
 * failure, interruption, exit code and signal. Nothing here changes the row.
 */
#include "history/RunRow.h"

#include "engine/TaskEngine.h"
#include "platform/DateTime.h"

#include <cstdio>

namespace zr {

bool RunRow::Failed() const {
    switch (Outcome) {
    case RunOutcome::Run:
        break;
    case RunOutcome::PreviousRunning:
    case RunOutcome::MissedStopped:
    case RunOutcome::MissedClockJump:
        return true;
    case RunOutcome::Grouped:
    case RunOutcome::Stopped:
        return false;
    }
    // Exit code and signal count only once Ended is set, so a run still going, or one with a Pid
    // whose end was not seen, is not a failure.
    return FailedStart() || Interrupted() || (Ended && (Signal || (ExitCode && *ExitCode != 0)));
}

std::string RunRow::ResultText() const {
    switch (Outcome) {
    case RunOutcome::Run:
        break;
    case RunOutcome::Grouped:
        return "regroupée (" + TriggerText() + ")";
    case RunOutcome::PreviousRunning:
        return "non lancée : exécution précédente en cours";
    case RunOutcome::MissedStopped:
        return "manquée : Zirorori arrêté";
    case RunOutcome::MissedClockJump:
        return "manquée : saut de l'horloge";
    case RunOutcome::Stopped:
        return "arrêtée";
    }
    // Tested before RunResultText, which receives no Pid and could not tell this row from a
    // launched run whose end is unknown.
    if (Interrupted()) {
        return "lancement interrompu";
    }
    return RunResultText(FailedStart(), Ended.has_value() || Unfollowed, ExitCode, Signal);
}

std::string RunRow::DurationText() const {
    if (!DurationMs) {
        return {};
    }
    const long long ms = *DurationMs;
    char text[48];
    if (ms < 1000) {
        std::snprintf(text, sizeof text, "%lld ms", ms);
    } else if (ms < 60'000) {
        // Tenths are cut, not rounded: 59 999 ms gives "59,9 s", never "60,0 s".
        std::snprintf(text, sizeof text, "%lld,%lld s", ms / 1000, ms % 1000 / 100);
    } else if (const long long s = ms / 1000; s < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s % 3600 / 60);
    }
    return text;
}

std::string RunRow::TriggerText() const {
    switch (Trigger) {
    case RunTrigger::Startup:
        return "démarrage";
    case RunTrigger::RunNow:
        return "à la demande";
    case RunTrigger::Slot:
        break;
    }
    const TimeParts t = DecodeTime(SlotTime);
    char text[32];
    std::snprintf(text, sizeof text, "H%d %02d:%02d", Slot, t.hour, t.minute);
    return text;
}

} // namespace zr
