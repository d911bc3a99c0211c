#include "engine/TaskEngine.h"

#include "data/table/DataSet.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <exception>
#include <unordered_map>

namespace zr {

namespace {

// Empty fields read as 0 and false.
std::int64_t IntegerOf(const TField& field) {
    return field.IsNull() ? 0 : field.AsInteger();
}

bool BooleanOf(const TField& field) {
    return field.IsNull() ? false : field.AsBoolean();
}

TDateTime TimeOfField(const TField& field) {
    return field.IsNull() ? 0 : field.AsDateTime();
}

// The recorder writes what is reported while this lives in one go.
class Batch {
public:
    explicit Batch(IRunRecorder* recorder) : recorder_(recorder) {
        if (recorder_ != nullptr) {
            recorder_->BeginBatch();
        }
    }
    ~Batch() {
        if (recorder_ != nullptr) {
            recorder_->EndBatch();
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    IRunRecorder* recorder_;
};

} // namespace

TTaskEngine::TTaskEngine(TDataSet& taskTable, WindowHandle parentWindow)
    : table_(taskTable), parentWindow_(parentWindow) {}

bool RunReport::Failed() const {
    return !Failure.empty() || (Ended && !Stopped && (Signal || (ExitCode && *ExitCode != 0)));
}

std::string RunResultText(bool failedStart, bool ended, std::optional<int> exitCode,
                          std::optional<int> signal) {
    if (failedStart) {
        return "échec du lancement";
    }
    if (!ended) {
        return "en cours";
    }
    if (signal) {
        return "signal " + std::to_string(*signal);
    }
    if (!exitCode) {
        return "fin inconnue";
    }
    return *exitCode == 0 ? "OK" : "code " + std::to_string(*exitCode);
}

void TTaskEngine::RebuildTasks(bool runAtStart) {
    std::unique_ptr<TTaskList> previous = std::move(taskList_);
    taskList_ = std::make_unique<TTaskList>();
    LoadTasks();
    // What this run fired stays fired, whether the journal could record it or not.
    if (previous) {
        TakeFiredSlots(*previous);
        previous.reset();
    }
    ApplyStartedSlots();
    if (RefreshStartIndicator) {
        RefreshStartIndicator();
    }
    if (runAtStart) {
        const Batch batch(recorder_);
        const std::size_t count = taskList_->size();
        for (std::size_t i = 0; i < count; ++i) {
            TZirorori& task = (*taskList_)[i];
            if (task.ExecOnStart) {
                StartLogged(task, RunTrigger::Startup, 0);
            }
        }
    }
}

void TTaskEngine::TakeFiredSlots(const TTaskList& previous) {
    // Tasks of the same name are paired in list order: each name's tasks, last first.
    std::unordered_map<std::string, std::vector<const TZirorori*>> byName;
    for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
        byName[it->TaskName()].push_back(&*it);
    }
    for (TZirorori& task : *taskList_) {
        const auto found = byName.find(task.TaskName());
        if (found != byName.end() && !found->second.empty()) {
            task.TakeFiredSlots(*found->second.back());
            found->second.pop_back();
        }
    }
}

void TTaskEngine::ApplyStartedSlots() {
    if (recorder_ == nullptr || taskList_->empty()) {
        return;
    }
    const TDateTime now = Now();
    appliedDay_ = DayNumber(now);
    const std::vector<StartedSlot> started = recorder_->SlotsStartedOn(now);
    if (started.empty()) {
        return;
    }
    std::unordered_multimap<std::string, const StartedSlot*> byName;
    for (const StartedSlot& slot : started) {
        byName.emplace(slot.TaskName, &slot);
    }
    // A slot counts only when its time is the same as when it started: a changed time fires.
    for (TZirorori& task : *taskList_) {
        const auto [first, last] = byName.equal_range(task.TaskName());
        for (auto it = first; it != last; ++it) {
            const StartedSlot& slot = *it->second;
            const std::int64_t time = task.SlotTimeMs(slot.Slot);
            if (time != 0 && time == slot.TimeMs) {
                task.MarkStartedToday(slot.Slot, now);
            }
        }
    }
}

void TTaskEngine::Report(const RunReport& report) {
    if (RunReported) {
        try {
            RunReported(report);
        } catch (...) {
            // The window's reaction never stops the scheduler.
        }
    }
}

void TTaskEngine::StartRecorded(TZirorori& task, RunTrigger trigger, int slot) {
    RunStart start;
    start.TaskName = task.TaskName();
    start.CommandLine = task.CommandLine();
    start.Trigger = trigger;
    start.Slot = slot;
    start.Started = Now();
    start.Planned = start.Started;
    if (slot != 0) {
        start.SlotTime = static_cast<double>(task.SlotTimeMs(slot)) / static_cast<double>(MsPerDay);
        start.Planned = DateOf(start.Started) + start.SlotTime;
    }
    // Shell opens keep their output where the desktop sends it.
    if (recorder_ != nullptr && !OpensThroughShell(task.CommandLine())) {
        start.OutputFile = recorder_->NewOutputFile();
    }

    // In the journal before the process exists: a crash from here on never fires it again.
    const std::int64_t id = recorder_ != nullptr ? recorder_->RunPlanned(start) : 0;

    std::exception_ptr error;
    ProcessHandle process;
    try {
        process = task.StartTask(start.OutputFile);
        if (process.Pid() <= 0) {
            start.Failure = "Impossible de lancer le process xdg-open " + task.CommandLine();
        }
    } catch (const std::exception& e) {
        start.Failure = e.what();
        error = std::current_exception();
    }
    if (!start.Failure.empty() && !start.OutputFile.empty()) {
        RemoveFile(start.OutputFile);
        start.OutputFile.clear();
    }
    // The output went to /dev/null: the row names no capture, and the history shows the
    // output as not kept. The cause (most often the limit of open files) is logged once.
    if (!process.CaptureFailure().empty()) {
        start.OutputFile.clear();
        if (!captureFailureLogged_) {
            captureFailureLogged_ = true;
            WriteLog("Sortie des lancements non conservée : " + process.CaptureFailure(), false, 1);
        }
    }
    start.Pid = process.Pid() > 0 ? process.Pid() : 0;

    if (recorder_ != nullptr) {
        recorder_->RunLaunched(id, start);
    }
    if (process.Pid() > 0) {
        const std::uint64_t tag = nextTag_++;
        running_[tag] = Running{id, task.TaskName()};
        watcher_.Watch(std::move(process), tag);
    }
    RunReport report;
    report.TaskName = task.TaskName();
    report.Failure = start.Failure;
    Report(report);
    if (error) {
        std::rethrow_exception(error);
    }
}

void TTaskEngine::StartLogged(TZirorori& task, RunTrigger trigger, int slot) {
    try {
        StartRecorded(task, trigger, slot);
        WriteLog("Lancement de la tâche : " + task.TaskName(), false, 1);
    } catch (const std::exception&) {
        WriteLog("Impossible de lancer la tâche : " + task.TaskName(), false, 1);
    }
}

void TTaskEngine::RunTaskNow(TZirorori& task) {
    if (IsRunning(task.TaskName())) {
        throw TaskAlreadyRunning("La tâche « " + task.TaskName() +
                                 " » est encore en cours : elle n'est pas relancée.");
    }
    const Batch batch(recorder_);
    StartRecorded(task, RunTrigger::RunNow, 0);
}

bool TTaskEngine::IsRunning(const std::string& taskName) const {
    for (const auto& [tag, run] : running_) {
        if (run.taskName == taskName) {
            return true;
        }
    }
    return false;
}

bool TTaskEngine::IsRunningRun(std::int64_t runId) const {
    for (const auto& [tag, run] : running_) {
        if (run.id == runId && runId != 0) {
            return true;
        }
    }
    return false;
}

bool TTaskEngine::StopRun(std::int64_t /*runId*/) {
    return false; // process groups come with the run policy
}

void TTaskEngine::KillOverdueStops() {}

void TTaskEngine::CollectEndedRuns() {
    std::vector<ChildWatcher::Ended> ended = watcher_.TakeEnded();
    if (ended.empty()) {
        return;
    }
    const Batch batch(recorder_);
    for (ChildWatcher::Ended& end : ended) {
        const auto found = running_.find(end.tag);
        if (found == running_.end()) {
            continue;
        }
        const Running run = found->second;
        running_.erase(found);
        RunEnd result;
        result.Ended = Now();
        result.DurationMs = end.durationMs;
        result.Signal = end.process.Signal();
        if (!result.Signal && end.process.ExitCode()) {
            result.ExitCode = static_cast<int>(*end.process.ExitCode());
        }
        if (recorder_ != nullptr && run.id != 0) {
            recorder_->RunEnded(run.id, result);
        }
        RunReport report;
        report.TaskName = run.taskName;
        report.Ended = true;
        report.ExitCode = result.ExitCode;
        report.Signal = result.Signal;
        Report(report);
    }
}

std::vector<TDateTime> TTaskEngine::NextStarts(TDateTime now) const {
    std::vector<TDateTime> result;
    if (!taskList_) {
        return result;
    }
    result.reserve(taskList_->size());
    for (const TZirorori& task : *taskList_) {
        result.push_back(task.NextStart(now));
    }
    return result;
}

void TTaskEngine::LoadTasks() {
    if (!taskList_) {
        taskList_ = std::make_unique<TTaskList>();
    }
    const TField& nom = table_.FieldByName("nom");
    const TField& actif = table_.FieldByName("actif");
    const TField& h1 = table_.FieldByName("H1");
    const TField& h2 = table_.FieldByName("H2");
    const TField& h3 = table_.FieldByName("H3");
    const TField& execOnStart = table_.FieldByName("ExecOnStart");
    const TField& tache = table_.FieldByName("tache");
    const TField& selectDays = table_.FieldByName("selectDays");
    static const char* const kDayFields[7] = {"lundi",    "mardi",  "mercredi", "jeudi",
                                              "vendredi", "samedi", "dimanche"};
    const TField* days[7];
    for (int i = 0; i < 7; ++i) {
        days[i] = &table_.FieldByName(kDayFields[i]);
    }

    // The walk moves the cursor the editor's list follows: one refresh at the end is enough.
    const TDisabledControls quiet(table_);
    taskList_->reserve(taskList_->size() + static_cast<std::size_t>(table_.RecordCount()));
    table_.First();
    while (!table_.Eof()) {
        if (BooleanOf(actif)) {
            TZirorori& task = taskList_->emplace_back(parentWindow_);
            task.SetTaskName(nom.AsString());
            task.Active = true;
            task.ExecOnStart = BooleanOf(execOnStart);
            task.SetH1(TimeOfField(h1));
            task.SetH2(TimeOfField(h2));
            task.SetH3(TimeOfField(h3));
            task.SetCommandLine(tache.AsString());
            task.AllDays = IntegerOf(selectDays) == 0;
            for (int i = 0; i < 7; ++i) {
                task.Days[static_cast<std::size_t>(i) + 1] = IntegerOf(*days[i]) == 1;
            }
        }
        table_.Next();
    }
}

void TTaskEngine::CheckTasks() {
    const Batch batch(recorder_);
    // Children started by the editor's RunTask are collected here; the engine's own are
    // reaped as they end (the window watches ChildEndDescriptor) or, at the latest, here.
    ReapChildren();
    CollectEndedRuns();
    if (!taskList_) {
        return;
    }
    // The date changed (at midnight, or the clock was moved): the journal tells which slots
    // already started on the new date, in this run or an earlier one.
    if (recorder_ != nullptr && DayNumber(Now()) != appliedDay_) {
        ApplyStartedSlots();
    }
    const std::size_t count = taskList_->size();
    for (std::size_t i = 0; i < count; ++i) {
        TZirorori& task = (*taskList_)[i];
        if (const int slot = task.DueSlot(); slot != 0) {
            StartLogged(task, RunTrigger::Slot, slot);
        }
    }
}

std::optional<TTaskEngine::NextRun> TTaskEngine::SoonestStart(TDateTime now) const {
    std::optional<NextRun> soonest;
    if (!taskList_) {
        return soonest;
    }
    for (const TZirorori& task : *taskList_) {
        const TDateTime next = task.NextStart(now);
        if (next != 0 && (!soonest || next < soonest->Moment)) {
            soonest = NextRun{task.TaskName(), next};
        }
    }
    return soonest;
}

TZirorori* TTaskEngine::FindTask(const std::string& name) const {
    if (!taskList_) {
        return nullptr;
    }
    for (TZirorori& task : *taskList_) {
        if (task.TaskName() == name) {
            return &task;
        }
    }
    return nullptr;
}

} // namespace zr
