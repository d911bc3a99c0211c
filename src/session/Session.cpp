#include "session/Session.h"

#include "config/TaskTable.h"
#include "control/ControlServer.h"
#include "data/table/Field.h"
#include "engine/FonctionsUtiles.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/ClockChange.h"
#include "platform/Files.h"
#include "platform/LocalSocket.h"
#include "platform/TerminationSignals.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace zr {

namespace {

constexpr std::int64_t MsPerMinute = 60'000;

// Milliseconds since the clock's origin: the minute they fall in decides when a pass is due.
std::int64_t ClockMs(TDateTime moment) {
    return DayNumber(moment) * 86'400'000 + TimeOfDayMs(moment);
}

} // namespace

SessionOptions ParseSessionOptions(const std::vector<std::string>& arguments) {
    SessionOptions options;
    for (const std::string& argument : arguments) {
        // Only the letters A to Z are lowered, whatever the user's locale; "--nogui" is the
        // terminal's usual form of "-nogui".
        std::string option = LowerAscii(argument);
        if (option.starts_with("--")) {
            option.erase(0, 1);
        }
        options.Register = options.Register || option == "-register";
        options.ShowAtStart = options.ShowAtStart || option == "-show";
        options.NoGui = options.NoGui || option == "-nogui";
    }
    return options;
}

Session::Session(std::string dataDirectory, SessionOptions options,
                 std::vector<std::string> startupNotices)
    : dataDirectory_(std::move(dataDirectory)), options_(options),
      startupNotices_(std::move(startupNotices)),
      scheduler_(std::make_unique<TScheduler>(dataDirectory_, TTaskStore::Unopened{})) {
    Store().Open();
    ListenToEngine();
    // A termination request (SIGTERM, ...) or a "-stop" that comes during a long pass, the
    // start-up's included, is served before the pass's next start.
    Engine().StopAsked = [this] {
        return TerminationPending() || (control_ && control_->StopWaiting());
    };
    // A started program's end is collected as soon as it happens, not at the next pass.
    if (Engine().ChildEndDescriptor() != NoWaitHandle) {
        AddWatch({Engine().ChildEndDescriptor(), [this] { Engine().CollectEndedRuns(); }});
    }
    // A loop that waits for the next minute would wake up to an hour late after a clock set
    // back, or after a night asleep.
    clockWatch_ = std::make_unique<ClockChangeWatch>();
    if (clockWatch_->Handle() != NoWaitHandle) {
        AddWatch({clockWatch_->Handle(), [this] { FollowClockChange(); }});
    }
}

Session::~Session() {
    // Nothing is asked from outside while the session comes apart; the socket goes.
    control_.reset();
    // Whatever token a front-end still holds, it is told nothing more.
    events_ = SessionEvents{};
    Engine().RunReported = nullptr;
    Engine().MissedRunsReported = nullptr;
    Engine().RefreshStartIndicator = nullptr;
    // The journal records the stop; then the log writes its stop line and what it still holds.
    scheduler_.reset();
    if (logger_ != nullptr && Logger.get() == logger_) {
        Logger->OnFirstUnwrittenLine = nullptr;
        Logger.reset();
    }
}

std::string Session::LogFileName() const {
    return JoinPath(dataDirectory_, ExtractFileName(ProgramPath())) + ".log.txt";
}

TTaskStore& Session::Store() {
    return scheduler_->Store();
}

const TTaskStore& Session::Store() const {
    return scheduler_->Store();
}

TRunJournal* Session::Journal() {
    return scheduler_->Journal();
}

std::string Session::TaskFileName() const {
    return Store().TaskFileName();
}

const std::vector<std::string>& Session::Refusals() const {
    return Store().Refusals();
}

void Session::ListenToEngine() {
    Engine().RunReported = [this](const RunReport& report) { events_.RunReported.Tell(report); };
    Engine().MissedRunsReported = [this](const std::string& summary) {
        events_.MissedRuns.Tell(summary);
    };
    // Called at every rebuild of the active task list, whoever asked for it.
    Engine().RefreshStartIndicator = [this] { events_.TasksRebuilt.Tell(); };
}

// --- Start-up ---

void Session::OpenLog(ILogView* view) {
    Logger = std::make_unique<TLogger>(nullptr, LogFileName(), 6);
    logger_ = Logger.get();
    Logger->AddDate = true;
    Logger->Memo = view;
    Logger->OnFirstUnwrittenLine = [this] { events_.LogLinesWaiting.Tell(); };
    WriteLog("Lancement du zirorori", false, 1);
    for (const std::string& notice : startupNotices_) {
        WriteLog(notice, false, 1);
    }
    startupNotices_.clear();
}

StartupReport Session::StartUp(ILogView* view, bool withLog) {
    if (withLog) {
        OpenLog(view);
    }
    RunStartupWork();
    StartupReport report;
    report.Refusals = Refusals();
    try {
        ApplyOptions();
    } catch (const std::exception& e) {
        report.Failure = e.what();
        WriteLog(report.Failure, false, 1);
        return report;
    }
    Start();
    return report;
}

void Session::RunStartupWork() {
    Store().RunStartupWork();
    Store().WriteStartupNotices();
}

void Session::ApplyOptions() {
    if (options_.Register) {
        const ActionResult registered = SetStartWithSession(true);
        if (!registered.Done) {
            throw std::runtime_error(registered.Message);
        }
    }
}

void Session::Start() {
    const TDateTime lastStop = scheduler_->OpenJournal();
    RebuildTasks(true);
    Engine().RecordMissedRuns(lastStop);
    started_ = true;
    lastPassMinute_ = ClockMs(Now()) / MsPerMinute;
}

// --- Running ---

void Session::Pass() {
    // The pass's lines reach the file even when it raised.
    struct FlushAtEnd {
        Session& session;
        ~FlushAtEnd() { session.FlushLog(); }
    } flushAtEnd{*this};
    scheduler_->Pass();
    lastPassMinute_ = ClockMs(Now()) / MsPerMinute;
}

void Session::FollowClockChange() {
    const ClockChange change = clockWatch_->Take();
    if (change == ClockChange::None) {
        return;
    }
    if (change == ClockChange::Resumed) {
        WriteLog("Reprise après une mise en veille", false, 1);
    }
    if (!started_) {
        return;
    }
    if (events_.PassNow.HasSubscribers()) {
        events_.PassNow.Tell();
    } else if (PassDue()) {
        Pass();
    }
}

void Session::FlushLog() noexcept {
    if (logger_ == nullptr || Logger.get() != logger_ || logger_->Buffer.empty()) {
        return;
    }
    try {
        logger_->Flush();
    } catch (...) {
        // The lines stay for the next try; the log page has them.
    }
}

bool Session::PassDue() const {
    return started_ && ClockMs(Now()) / MsPerMinute != lastPassMinute_;
}

int Session::MsUntilNextPass() const {
    if (PassDue()) {
        return 0;
    }
    return static_cast<int>(MsPerMinute - ClockMs(Now()) % MsPerMinute);
}

void Session::RebuildTasks(bool runAtStart) {
    Store().RebuildTasks(runAtStart);
}

std::optional<TTaskEngine::NextRun> Session::SoonestStart() {
    return Engine().SoonestStart(Now());
}

void Session::KillOverdueStops() {
    Engine().KillOverdueStops();
}

// --- What every front-end asks ---

std::vector<std::int64_t> Session::RunningRuns() {
    return Engine().RunningRuns();
}

ActionResult Session::RunTask(const std::string& name) {
    if (TZirorori* task = Engine().FindTask(name)) {
        return Engine().RunTaskNow(*task);
    }
    const std::vector<TaskSummary> tasks = Tasks();
    const bool known = std::any_of(tasks.begin(), tasks.end(),
                                   [&](const TaskSummary& task) { return task.Name == name; });
    return {false, known ? "Tâche inactive : " + name : "Tâche inconnue : " + name};
}

ActionResult Session::StopRun(std::int64_t runId) {
    if (Engine().StopRun(runId)) {
        return {true, {}};
    }
    return StopRunRefusal(runId);
}

ActionResult Session::Reload() {
    if (Store().Modified()) {
        return {false, "Rechargement refusé : des modifications de la liste des tâches ne sont "
                       "pas enregistrées. Enregistrez-les ou annulez-les d'abord."};
    }
    // Read once on the side: a file refused or damaged leaves the tasks as they are.
    {
        TTaskStore check(dataDirectory_, TTaskStore::Unopened{});
        check.Open();
        if (!check.Refusals().empty()) {
            return {false, "Rechargement refusé : " + check.Refusals().front()};
        }
        if (!check.LoadedWhole()) {
            return {false, "Rechargement refusé : le fichier de tâches \"" +
                               Store().TaskFileName() +
                               "\" ne peut être lu en entier. Les tâches restent celles d'avant."};
        }
    }
    Store().Open();
    WriteLog("Fichier de tâches relu : " + Store().TaskFileName(), false, 1);
    Store().WriteStartupNotices();
    RebuildTasks(false);
    return {true, {}};
}

void Session::ServeControl(const std::string& socketPath, std::chrono::milliseconds deadline) {
    try {
        control_ = std::make_unique<ControlServer>(
            socketPath.empty() ? ControlSocketPath() : socketPath, *this, deadline);
        AddWatch({control_->Handle(), [this] { control_->OnReadable(); }});
    } catch (const std::exception& e) {
        const std::string line = std::string("Commandes de Zirorori indisponibles : ") + e.what();
        if (logger_ != nullptr) {
            WriteLog(line, false, 1);
        } else {
            startupNotices_.push_back(line);
        }
    }
}

void Session::ShowWindow() {
    events_.ShowWindowRequested.Tell();
}

ActionResult Session::Stop() {
    if (Store().Modified()) {
        return {false, "Zirorori n'a pas été arrêté : la fenêtre a des modifications non "
                       "enregistrées. Enregistrez-les ou annulez-les d'abord."};
    }
    events_.StopRequested.Tell();
    return {true, {}};
}

} // namespace zr
