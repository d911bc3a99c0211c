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

const char* const RunKeyName = "Zirorori";

constexpr std::int64_t MsPerMinute = 60'000;

// Milliseconds since the clock's origin: the minute they fall in decides when a pass is due.
std::int64_t ClockMs(TDateTime moment) {
    return DayNumber(moment) * 86'400'000 + TimeOfDayMs(moment);
}

// "08:00".
std::string TimeText(TDateTime time) {
    const TimeParts t = DecodeTime(time);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    return text;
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

Session::Session(std::string dataDirectory, ReadOnlyTag)
    : dataDirectory_(std::move(dataDirectory)),
      readStore_(std::make_unique<TTaskStore>(dataDirectory_, TTaskStore::Unopened{})),
      readJournal_(TRunJournal::OpenReadOnly(dataDirectory_)) {
    readStore_->Open();
    // The next starts come from an active task list, built from the table in memory only;
    // nothing is started.
    RebuildTasks(false);
}

std::unique_ptr<Session> Session::OpenReadOnly(std::string dataDirectory) {
    return std::unique_ptr<Session>(new Session(std::move(dataDirectory), ReadOnlyTag{}));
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
    readStore_.reset();
    readJournal_.reset();
    if (logger_ != nullptr && Logger.get() == logger_) {
        Logger->OnFirstUnwrittenLine = nullptr;
        Logger.reset();
    }
}

std::string Session::LogFileName() const {
    return JoinPath(dataDirectory_, ExtractFileName(ProgramPath())) + ".log.txt";
}

TTaskStore& Session::Store() {
    return scheduler_ ? scheduler_->Store() : *readStore_;
}

const TTaskStore& Session::Store() const {
    return scheduler_ ? scheduler_->Store() : *readStore_;
}

TRunJournal* Session::Journal() {
    return scheduler_ ? scheduler_->Journal() : readJournal_.get();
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
    if (ReadOnly()) {
        return;
    }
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
    if (ReadOnly()) {
        return;
    }
    const TDateTime lastStop = scheduler_->OpenJournal();
    RebuildTasks(true);
    Engine().RecordMissedRuns(lastStop);
    started_ = true;
    lastPassMinute_ = ClockMs(Now()) / MsPerMinute;
}

// --- Running ---

void Session::Pass() {
    if (ReadOnly()) {
        return;
    }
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

bool Session::StartsWithSession() {
    return IsInRunKey(RunKeyName);
}

ActionResult Session::SetStartWithSession(bool enable) {
    try {
        if (enable) {
            AddToRunKey(RunKeyName, ProgramPath());
        } else {
            RemoveFromRunKey(RunKeyName);
        }
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    return {true, {}};
}

std::optional<TTaskEngine::NextRun> Session::SoonestStart() {
    return Engine().SoonestStart(Now());
}

void Session::KillOverdueStops() {
    if (!ReadOnly()) {
        Engine().KillOverdueStops();
    }
}

// --- What every front-end asks ---

std::vector<TaskSummary> Session::Tasks() {
    const TKVRClientDataSet& table = Store().CDS();
    // The next starts of the active task list, by task name (the first of a name counts).
    std::map<std::string, TDateTime> nextStarts;
    const TDateTime now = Now();
    if (const TTaskList* list = Engine().TaskList()) {
        const std::vector<TDateTime> next = Engine().NextStarts(now);
        for (std::size_t i = 0; i < next.size(); ++i) {
            nextStarts.emplace((*list)[i].TaskName(), next[i]);
        }
    }
    std::vector<TaskSummary> tasks;
    // The stored records, read as the engine reads them, without moving the table's cursor
    // (the editor's selection).
    for (int record = 0; record < table.RecordCount(); ++record) {
        const TaskDefinition definition = TaskDefinitionAt(table, record);
        TaskSummary task;
        task.Name = definition.Name;
        task.CommandLine = definition.CommandLine;
        task.Active = definition.Active;
        task.StartsWithSession = definition.ExecOnStart;
        for (const TDateTime time : definition.Times) {
            if (time != 0) {
                task.Times.push_back(TimeText(time));
            }
        }
        task.SelectDays = definition.SelectDays;
        task.Days = definition.Days;
        task.Running = Engine().IsRunning(task.Name);
        if (task.Active) {
            if (const auto found = nextStarts.find(task.Name); found != nextStarts.end()) {
                task.NextStart = found->second;
                task.NextStartText = NextStartText(task.NextStart, now, task.Running);
            }
        }
        if (TRunJournal* journal = Journal()) {
            const std::vector<RunRow> last = journal->Latest(1, task.Name);
            if (!last.empty()) {
                task.LastResult = last.front().ResultText();
            }
        }
        tasks.push_back(std::move(task));
    }
    return tasks;
}

std::vector<RunRow> Session::History(std::size_t limit, const std::string& taskName) {
    TRunJournal* journal = Journal();
    return journal != nullptr ? journal->Latest(limit, taskName) : std::vector<RunRow>{};
}

std::optional<RunRow> Session::Run(std::int64_t runId) {
    TRunJournal* journal = Journal();
    return journal != nullptr ? journal->FindRun(runId) : std::nullopt;
}

std::string Session::Output(const RunRow& row) {
    return TRunJournal::Output(row);
}

std::vector<std::string> Session::HistoryTaskNames() {
    TRunJournal* journal = Journal();
    return journal != nullptr ? journal->TaskNames() : std::vector<std::string>{};
}

std::vector<std::int64_t> Session::RunningRuns() {
    return ReadOnly() ? std::vector<std::int64_t>{} : Engine().RunningRuns();
}

ActionResult Session::RunTask(const std::string& name) {
    if (ReadOnly()) {
        return {false, "Aucune instance de Zirorori ne planifie les tâches : la tâche « " + name +
                           " » n'est pas lancée."};
    }
    if (TZirorori* task = Engine().FindTask(name)) {
        return Engine().RunTaskNow(*task);
    }
    const std::vector<TaskSummary> tasks = Tasks();
    const bool known = std::any_of(tasks.begin(), tasks.end(),
                                   [&](const TaskSummary& task) { return task.Name == name; });
    return {false, known ? "Tâche inactive : " + name : "Tâche inconnue : " + name};
}

ActionResult Session::StopRun(std::int64_t runId) {
    if (!ReadOnly() && Engine().StopRun(runId)) {
        return {true, {}};
    }
    if (!Run(runId)) {
        return {false, "Exécution inconnue : " + std::to_string(runId)};
    }
    return {false, "Cette exécution est déjà terminée."};
}

ActionResult Session::Reload() {
    if (ReadOnly()) {
        Store().Open();
        RebuildTasks(false);
        return {true, {}};
    }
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

void Session::Stop() {
    events_.StopRequested.Tell();
}

} // namespace zr
