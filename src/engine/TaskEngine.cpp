#include "engine/TaskEngine.h"

#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"
#include "platform/Process.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <tuple>
#include <unordered_map>

namespace zr {

namespace {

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

// "2,3 s", with the user's decimal separator.
std::string SecondsText(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', DecimalSeparator());
    return result + " s";
}

// "samedi 18:00".
std::string WeekdayAndTime(TDateTime moment) {
    static const char* const kDays[7] = {"lundi",    "mardi",  "mercredi", "jeudi",
                                         "vendredi", "samedi", "dimanche"};
    const TimeParts t = DecodeTime(moment);
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d", t.hour, t.minute);
    return kDays[IsoWeekday(moment) - 1] + std::string(text);
}

// earliest becomes the earliest moment of times (slot, moment) when it is earlier, or 0.
void KeepEarliest(const std::vector<std::pair<int, TDateTime>>& times, TDateTime& earliest) {
    for (const auto& [slot, moment] : times) {
        if (earliest == 0 || moment < earliest) {
            earliest = moment;
        }
    }
}

constexpr TDateTime kDaysPerMs = 1.0 / static_cast<double>(MsPerDay);

// Passes come every minute: a gap of more than two is a jump of the clock (or a sleep).
constexpr std::int64_t kJumpMs = 2 * 60'000;

} // namespace

TTaskEngine::TTaskEngine(WindowHandle parentWindow) : parentWindow_(parentWindow) {}

bool RunReport::Failed() const {
    return !Failure.empty() || (Ended && !Stopped && (Signal || (ExitCode && *ExitCode != 0)));
}

std::string NextStartText(TDateTime next, TDateTime now, bool running) {
    if (running) {
        return "en cours";
    }
    if (next == 0) {
        return {};
    }
    return next <= now ? "au prochain passage" : DateTimeText(next);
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
    // What the shell that runs a task's line says of a line it could not run.
    if (TaskLinesRunInShell() && *exitCode == 127) {
        return "commande introuvable (code 127)";
    }
    if (TaskLinesRunInShell() && *exitCode == 126) {
        return "permission refusée (code 126)";
    }
    return *exitCode == 0 ? "OK" : "code " + std::to_string(*exitCode);
}

void TTaskEngine::RebuildTasks(const std::vector<TaskDefinition>& tasks, bool runAtStart) {
    std::unique_ptr<TTaskList> previous = std::move(taskList_);
    taskList_ = std::make_unique<TTaskList>();
    LoadTasks(tasks);
    // What this run fired stays fired, whether the journal could record it or not.
    if (previous) {
        TakeFiredSlots(*previous);
        previous.reset();
    }
    ApplyStartedSlots();
    if (recorder_ != nullptr && !lastFailedSeeded_) {
        lastFailedSeeded_ = true;
        for (std::string& name : recorder_->TasksLastFailed()) {
            lastFailed_.insert(std::move(name));
        }
    }
    if (lastPass_ == 0) {
        lastPass_ = Now();
    }
    if (RefreshStartIndicator) {
        RefreshStartIndicator();
    }
    if (runAtStart) {
        const Batch batch(recorder_);
        const std::size_t count = taskList_->size();
        for (std::size_t i = 0; i < count; ++i) {
            TZirorori& task = (*taskList_)[i];
            if (!task.ExecOnStart) {
                continue;
            }
            if (StopAsked && StopAsked()) {
                break;
            }
            if (IsRunning(task.TaskName())) {
                RecordNotRun(task, RunTrigger::Startup, {{0, Now()}}, RunOutcome::PreviousRunning);
            } else {
                StartLogged(task, RunTrigger::Startup, 0);
            }
        }
    }
}

void TTaskEngine::RecordNotRun(const TZirorori& task, RunTrigger trigger,
                               const std::vector<std::pair<int, TDateTime>>& times,
                               RunOutcome outcome) {
    if (outcome == RunOutcome::PreviousRunning) {
        WriteLog("Tâche non lancée, exécution précédente en cours : " + task.TaskName(), false, 1);
    }
    if (recorder_ == nullptr || times.empty()) {
        return;
    }
    std::vector<RunStart> rows;
    rows.reserve(times.size());
    const TDateTime now = Now();
    for (const auto& [slot, moment] : times) {
        RunStart row;
        row.TaskName = task.TaskName();
        row.CommandLine = task.CommandLine();
        row.Trigger = trigger;
        row.Slot = slot;
        row.Outcome = outcome;
        row.SlotTime = static_cast<double>(task.SlotTimeMs(slot)) * kDaysPerMs;
        row.Planned = slot != 0 ? DateOf(moment) + row.SlotTime : moment;
        // A missed time is kept on its own date; one handled now, on today's (so that a
        // restart counts the slot as done).
        const bool missed =
            outcome == RunOutcome::MissedStopped || outcome == RunOutcome::MissedClockJump;
        row.Started = missed ? moment : now;
        rows.push_back(std::move(row));
    }
    recorder_->RecordNotRun(rows);
}

void TTaskEngine::StartDue(TZirorori& task, unsigned fired) {
    const TDateTime today = DateOf(Now());
    std::vector<std::pair<int, TDateTime>> others;
    int latest = 0;
    for (int slot = 1; slot <= 3; ++slot) {
        if ((fired & (1u << (slot - 1))) == 0) {
            continue;
        }
        if (latest == 0 || task.SlotTimeMs(slot) >= task.SlotTimeMs(latest)) {
            if (latest != 0) {
                others.emplace_back(latest, today);
            }
            latest = slot;
        } else {
            others.emplace_back(slot, today);
        }
    }
    if (IsRunning(task.TaskName())) {
        others.emplace_back(latest, today);
        RecordNotRun(task, RunTrigger::Slot, others, RunOutcome::PreviousRunning);
        return;
    }
    // In the batch: the start's own commit writes them before its process starts.
    RecordNotRun(task, RunTrigger::Slot, others, RunOutcome::Grouped);
    StartLogged(task, RunTrigger::Slot, latest);
}

void TTaskEngine::RecordMissedRuns(TDateTime lastStop) {
    const TDateTime now = Now();
    if (recorder_ == nullptr || !taskList_) {
        return;
    }
    const TDateTime oldest = now - kMissedDaysScanned;
    // What earlier runs of the program counted, told and did not write whole: written now, as
    // far as the days scanned go back.
    for (MissedSpan span : recorder_->MissedSpansLeft()) {
        span.From = std::max(span.From, oldest);
        if (span.From < span.To) {
            missedLeft_.push_back(span);
        } else {
            recorder_->MissedSpanWrittenTo(span.Id, span.To);
        }
    }
    if (lastStop <= 0 || lastStop >= now) {
        return;
    }
    // Only counted: writing thousands of rows would hold the start-up up.
    MissedSpan span{0, std::max(lastStop, oldest), StartOfDay(DayNumber(now))};
    std::size_t count = 0;
    TDateTime earliest = 0;
    ForEachMissed(span.From, span.To,
                  [&](const TZirorori&, std::vector<std::pair<int, TDateTime>>& times) {
                      count += times.size();
                      KeepEarliest(times, earliest);
                      return true;
                  });
    if (count > 0) {
        span.Id = recorder_->KeepMissedSpan(span.From, span.To);
        missedLeft_.push_back(span);
    }
    ReportMissed(count, earliest);
}

bool TTaskEngine::RecordMissedRunsLeft(std::size_t maxRows) {
    if (missedLeft_.empty() || recorder_ == nullptr || !taskList_) {
        return !missedLeft_.empty();
    }
    const Batch batch(recorder_);
    std::size_t written = 0;
    while (!missedLeft_.empty() && written < maxRows) {
        MissedSpan& span = missedLeft_.front();
        // A day at a time: once a day is written whole, the span kept starts after it. A day
        // left half written is read again from the journal by the next call.
        const TDateTime dayEnd = std::min(span.To, StartOfDay(DayNumber(span.From) + 1));
        TDateTime earliest = 0;
        const std::size_t room = maxRows - written;
        const std::size_t count =
            RecordMissedBetween(span.From, dayEnd, RunOutcome::MissedStopped, earliest, room);
        written += count;
        if (count == room) {
            break;
        }
        span.From = dayEnd;
        recorder_->MissedSpanWrittenTo(span.Id, span.From);
        if (span.From >= span.To) {
            missedLeft_.pop_front();
        }
    }
    return !missedLeft_.empty();
}

void TTaskEngine::ForEachMissed(
    TDateTime from, TDateTime to,
    const std::function<bool(const TZirorori&, std::vector<std::pair<int, TDateTime>>&)>& take) {
    if (recorder_ == nullptr || from >= to) {
        return;
    }
    // The last day with a moment before to (none of to's own day when to starts it).
    const std::int64_t firstDay = DayNumber(from);
    const std::int64_t lastDay = DayNumber(to) - (to <= StartOfDay(DayNumber(to)) ? 1 : 0);
    // What the journal already has for those dates (started, or recorded as not run by an
    // earlier start-up): never recorded twice. By task name: (day, slot, time of day).
    using Known = std::tuple<std::int64_t, int, std::int64_t>;
    std::unordered_map<std::string, std::vector<Known>> known;
    for (std::int64_t day = firstDay; day <= lastDay; ++day) {
        for (StartedSlot& slot : recorder_->SlotsStartedOn(static_cast<TDateTime>(day))) {
            known[std::move(slot.TaskName)].emplace_back(day, slot.Slot, slot.TimeMs);
        }
    }
    const std::vector<Known> noneKnown;
    std::vector<std::pair<int, TDateTime>> times;
    for (const TZirorori& task : *taskList_) {
        const auto found = known.find(task.TaskName());
        const std::vector<Known>& taskKnown = found != known.end() ? found->second : noneKnown;
        times.clear();
        for (std::int64_t day = firstDay; day <= lastDay; ++day) {
            const TDateTime midnight = static_cast<TDateTime>(day);
            if (!task.RunsOn(IsoWeekday(midnight))) {
                continue;
            }
            for (int slot = 1; slot <= 3; ++slot) {
                const std::int64_t ms = task.SlotTimeMs(slot);
                const TDateTime moment = midnight + static_cast<double>(ms) * kDaysPerMs;
                if (ms == 0 || moment < from || moment >= to ||
                    std::find(taskKnown.begin(), taskKnown.end(), Known(day, slot, ms)) !=
                        taskKnown.end()) {
                    continue;
                }
                times.emplace_back(slot, moment);
            }
        }
        if (!times.empty() && !take(task, times)) {
            return;
        }
    }
}

std::size_t TTaskEngine::RecordMissedBetween(TDateTime from, TDateTime to, RunOutcome outcome,
                                             TDateTime& earliest, std::size_t limit) {
    std::size_t count = 0;
    ForEachMissed(from, to,
                  [&](const TZirorori& task, std::vector<std::pair<int, TDateTime>>& times) {
                      if (times.size() > limit - count) {
                          times.resize(limit - count);
                      }
                      KeepEarliest(times, earliest);
                      count += times.size();
                      RecordNotRun(task, RunTrigger::Slot, times, outcome);
                      return count < limit;
                  });
    return count;
}

void TTaskEngine::ReportMissed(std::size_t count, TDateTime earliest) {
    if (count == 0) {
        return;
    }
    const std::string text = std::to_string(count) +
                             (count == 1 ? " exécution manquée" : " exécutions manquées") +
                             " depuis " + WeekdayAndTime(earliest);
    WriteLog(text, false, 1);
    if (MissedRunsReported) {
        try {
            MissedRunsReported(text);
        } catch (...) {
            // The window's reaction never stops the scheduler.
        }
    }
}

void TTaskEngine::TakeFiredSlots(const TTaskList& previous) {
    // Tasks of the same name are paired in list order: each name's tasks, last first.
    std::unordered_map<std::string, std::vector<const TZirorori*>> byName;
    for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
        byName[it->TaskName()].push_back(&*it);
    }
    const TDateTime now = Now();
    const std::int32_t nowMs = CheckMomentOf(now).timeMs;
    for (TZirorori& task : *taskList_) {
        const TZirorori* before = nullptr;
        const auto found = byName.find(task.TaskName());
        if (found != byName.end() && !found->second.empty()) {
            before = found->second.back();
            task.TakeFiredSlots(*before);
            found->second.pop_back();
        }
        // A time new since the last build (a new task, a time typed or changed) that is already
        // past today counts from now: it is due from its next day, neither started at the next
        // pass nor a missed run.
        for (int slot = 1; slot <= 3; ++slot) {
            const std::int64_t time = task.SlotTimeMs(slot);
            const bool changed = before == nullptr || before->SlotTimeMs(slot) != time;
            if (time != 0 && changed && nowMs > time) {
                task.MarkStartedToday(slot, now);
            }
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

std::string TTaskEngine::StartRecorded(TZirorori& task, RunTrigger trigger, int slot) {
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
        if (start.OutputFile.empty()) {
            start.OutputFailure = recorder_->OutputRefusal();
        }
    }

    // In the journal before the process exists: a crash from here on never fires it again.
    const std::int64_t id = recorder_ != nullptr ? recorder_->RunPlanned(start) : 0;
    if (recorder_ != nullptr && id == 0) {
        // Not started: run anyway, it could run again after a restart that does not know it
        // ran. At most once, and said: logged, told once a task, and the time stays due for
        // the next pass of its day.
        if (slot != 0) {
            task.ForgetFired(slot);
        }
        const std::string message =
            "Journal plein : « " + task.TaskName() + " » n'a pas été lancée";
        WriteLog(message, false, 1);
        if (journalFullTold_.insert(task.TaskName()).second) {
            RunReport report;
            report.TaskName = task.TaskName();
            report.Failure = message;
            Report(report);
        }
        return message;
    }
    journalFullTold_.erase(task.TaskName());

    ProcessHandle process;
    try {
        process = task.StartTask(start.OutputFile);
    } catch (const ProcessStartError& e) {
        start.Failure = e.what();
        WriteLog(start.Failure, false, 1);
    }
    if (!start.Failure.empty() && !start.OutputFile.empty()) {
        RemoveFile(start.OutputFile);
        start.OutputFile.clear();
    }
    // The output went to /dev/null: the row names no capture, and the history shows the
    // output as not kept. The cause (most often the limit of open files) is logged once.
    if (!process.CaptureFailure().empty()) {
        start.OutputFile.clear();
        start.OutputFailure = process.CaptureFailure();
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
        running_[tag] = Running{id, task.TaskName(), process.Pid(), false};
        ++runningNames_[task.TaskName()];
        watcher_.Watch(std::move(process), tag);
    }
    if (!start.Failure.empty()) {
        lastFailed_.insert(task.TaskName());
    }
    RunReport report;
    report.TaskName = task.TaskName();
    report.Failure = start.Failure;
    Report(report);
    return start.Failure;
}

void TTaskEngine::StartLogged(TZirorori& task, RunTrigger trigger, int slot) {
    const bool started = StartRecorded(task, trigger, slot).empty();
    WriteLog((started ? "Lancement de la tâche : " : "Impossible de lancer la tâche : ") +
                 task.TaskName(),
             false, 1);
}

ActionResult TTaskEngine::RunTaskNow(TZirorori& task) {
    if (IsRunning(task.TaskName())) {
        return {false, "La tâche « " + task.TaskName() +
                           " » est encore en cours : elle n'est pas relancée."};
    }
    const Batch batch(recorder_);
    const std::string failure = StartRecorded(task, RunTrigger::RunNow, 0);
    WriteLog((failure.empty() ? "Lancement de la tâche : " : "Impossible de lancer la tâche : ") +
                 task.TaskName(),
             false, 1);
    return {failure.empty(), failure};
}

bool TTaskEngine::IsRunning(const std::string& taskName) const {
    return runningNames_.count(taskName) != 0;
}

bool TTaskEngine::IsRunningRun(std::int64_t runId) const {
    for (const auto& [tag, run] : running_) {
        if (run.id == runId && runId != 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::int64_t> TTaskEngine::RunningRuns() const {
    std::vector<std::int64_t> ids;
    for (const auto& [tag, run] : running_) {
        if (run.id != 0) {
            ids.push_back(run.id);
        }
    }
    return ids;
}

bool TTaskEngine::StopRun(std::int64_t runId) {
    if (runId == 0) {
        return false;
    }
    for (auto& [tag, run] : running_) {
        if (run.id != runId) {
            continue;
        }
        if (!run.stopped) {
            run.stopped = true;
            SignalProcessGroup(run.group, false);
            // Followed until the whole group is gone: a child of the run may outlive it.
            stopping_.push_back(Stopping{run.group, Now() + kStopGraceMs * kDaysPerMs});
            WriteLog("Arrêt demandé de la tâche : " + run.taskName, false, 1);
        }
        return true;
    }
    return false;
}

void TTaskEngine::KillOverdueStops() {
    const TDateTime now = Now();
    std::erase_if(stopping_, [now](const Stopping& stop) {
        if (!ProcessGroupExists(stop.group)) {
            return true;
        }
        if (now < stop.killAt) {
            return false;
        }
        SignalProcessGroup(stop.group, true);
        return true;
    });
}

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
        if (const auto name = runningNames_.find(run.taskName);
            name != runningNames_.end() && --name->second <= 0) {
            runningNames_.erase(name);
        }
        RunEnd result;
        result.Ended = Now();
        result.DurationMs = end.durationMs;
        result.Signal = end.process.Signal();
        if (!result.Signal && end.process.ExitCode()) {
            result.ExitCode = static_cast<int>(*end.process.ExitCode());
        }
        result.Stopped = run.stopped;
        if (recorder_ != nullptr && run.id != 0) {
            recorder_->RunEnded(run.id, result);
        }
        RunReport report;
        report.TaskName = run.taskName;
        report.Ended = true;
        report.ExitCode = result.ExitCode;
        report.Signal = result.Signal;
        report.Stopped = result.Stopped;
        // A stopped run tells nothing of whether the task works.
        if (!report.Stopped) {
            if (report.Failed()) {
                lastFailed_.insert(run.taskName);
            } else if (lastFailed_.erase(run.taskName) != 0) {
                report.Recovered = true;
            }
        }
        const std::string resultText =
            report.Stopped ? "arrêtée" : RunResultText(false, true, report.ExitCode, report.Signal);
        WriteLog("Fin de la tâche : " + run.taskName + " — " + resultText + ", " +
                     SecondsText(result.DurationMs),
                 false, 1);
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

void TTaskEngine::LoadTasks(const std::vector<TaskDefinition>& tasks) {
    taskList_->reserve(taskList_->size() + tasks.size());
    for (const TaskDefinition& definition : tasks) {
        if (!definition.Active) {
            continue;
        }
        TZirorori& task = taskList_->emplace_back(parentWindow_);
        task.SetTaskName(definition.Name);
        task.SetCommandLine(definition.CommandLine);
        task.Active = true;
        task.ExecOnStart = definition.ExecOnStart;
        task.SetH1(definition.Times[0]);
        task.SetH2(definition.Times[1]);
        task.SetH3(definition.Times[2]);
        task.AllDays = !definition.SelectDays;
        for (std::size_t day = 0; day < 7; ++day) {
            task.Days[day + 1] = definition.Days[day];
        }
    }
}

void TTaskEngine::CheckTasks() {
    const Batch batch(recorder_);
    // Children started by the editor's RunTask are collected here; the engine's own are
    // reaped as they end (the window watches ChildEndDescriptor) or, at the latest, here.
    ReapChildren();
    CollectEndedRuns();
    KillOverdueStops();
    if (!taskList_) {
        return;
    }
    const TDateTime now = Now();
    // The date changed (at midnight, or the clock was moved): the journal tells which slots
    // already started on the new date, in this run or an earlier one.
    if (recorder_ != nullptr && DayNumber(now) != appliedDay_) {
        ApplyStartedSlots();
    }
    // A forward jump past midnight (more than a pass late): the times left on the earlier
    // days are not caught up, they are recorded. A pass that merely follows midnight is not a
    // jump.
    if (lastPass_ != 0 && DayNumber(now) > DayNumber(lastPass_) &&
        now - lastPass_ > kJumpMs * kDaysPerMs) {
        TDateTime earliest = 0;
        const std::size_t missed =
            RecordMissedBetween(std::max(lastPass_, now - kMissedDaysScanned),
                                StartOfDay(DayNumber(now)), RunOutcome::MissedClockJump, earliest);
        ReportMissed(missed, earliest);
    }
    lastPass_ = std::max(lastPass_, now);
    const std::size_t count = taskList_->size();
    for (std::size_t i = 0; i < count; ++i) {
        // A stop asked during a long pass is served before the next start.
        if (StopAsked && StopAsked()) {
            break;
        }
        TZirorori& task = (*taskList_)[i];
        if (const unsigned fired = task.DueSlots(); fired != 0) {
            StartDue(task, fired);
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
