#include "config/Scheduler.h"

#include "engine/FonctionsUtiles.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/Files.h"

namespace zr {

namespace {

// The task file's lock, held; otherwise SchedulerRefused. Whatever the environment says, two
// schedulers of one task file always meet on this one file.
std::unique_ptr<ExclusiveFileLock> LockTaskFile(const std::string& programDirectory) {
    auto lock = std::make_unique<ExclusiveFileLock>(TaskLockFileName(programDirectory));
    switch (lock->State()) {
    case ExclusiveFileLock::Outcome::Held:
        return lock;
    case ExclusiveFileLock::Outcome::HeldElsewhere:
        throw SchedulerRefused("Application Zirorori déjà active", true);
    case ExclusiveFileLock::Outcome::Failed:
        break;
    }
    throw SchedulerRefused("Planification refusée : le verrou du fichier de tâches \"" +
                               lock->Path() + "\" ne peut être pris (" + lock->Failure() +
                               "). Sans lui, une autre instance pourrait lancer chaque tâche "
                               "une seconde fois.",
                           false);
}

} // namespace

std::string TaskLockFileName(const std::string& programDirectory) {
    return JoinPath(programDirectory, "Zirorori.xml.lock");
}

TScheduler::TScheduler(std::string programDirectory, WindowHandle parentWindow)
    : lock_(LockTaskFile(programDirectory)), store_(std::move(programDirectory), parentWindow) {}

TScheduler::TScheduler(std::string programDirectory, TTaskStore::Unopened unopened,
                       WindowHandle parentWindow)
    : lock_(LockTaskFile(programDirectory)),
      store_(std::move(programDirectory), unopened, parentWindow) {}

TScheduler::~TScheduler() = default;

void TScheduler::Start() {
    const TDateTime lastStop = OpenJournal();
    store_.RebuildTasks(true);
    store_.Engine().RecordMissedRuns(lastStop);
}

TDateTime TScheduler::OpenJournal() {
    // The caller created the shared logger by now: what the store's start-up had to say goes
    // first (the window writes it earlier still, right after its first line).
    store_.WriteStartupNotices();
    // Said at every start, so that an empty task list is never a mystery.
    WriteLog("Dossier des données : " + ExtractFilePath(store_.TaskFileName()), false, 1);
    TDateTime lastStop = 0;
    try {
        journal_ = std::make_unique<TRunJournal>(ExtractFilePath(store_.TaskFileName()), Now());
        store_.Engine().SetRecorder(journal_.get());
        lastStop = journal_->BeginSession(Now());
    } catch (const std::exception& e) {
        WriteLog(std::string("Journal des exécutions indisponible : ") + e.what(), false, 1);
    }
    return lastStop;
}

void TScheduler::Pass() {
    store_.Engine().CheckTasks();
    store_.Engine().RecordMissedRunsLeft();
    // After the starts: the moment a later start counts missed times from, should this run
    // of the program end without recording its stop; then a bounded share of the clean-up.
    if (journal_) {
        journal_->SessionSeen(Now());
        journal_->RemoveOldRuns(Now());
    }
}

} // namespace zr
