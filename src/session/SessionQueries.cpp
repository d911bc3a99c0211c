/*
 * Answers questions about tasks and runs by joining the stored task table, the engine's active
 * task list and the run journal. The derived session supplies the store and the journal through
 * Store() and Journal(). The journal is asked for again at each call, and a null one gives empty
 * answers rather than an error. The autostart methods use neither source.
 */
#include "session/SessionQueries.h"

#include "config/TaskTable.h"
#include "engine/FonctionsUtiles.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <cstdio>
#include <map>

namespace zr {

namespace {

// The check, the registration and the removal share this name: were it changed, an entry made
// under the former one would no longer be found or removed.
const char* const RunKeyName = "Zirorori";

// "08:00".
std::string TimeText(TDateTime time) {
    const TimeParts t = DecodeTime(time);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    return text;
}

} // namespace

std::vector<TaskSummary> SessionQueries::Tasks() {
    const TKVRClientDataSet& table = Store().CDS();
    TTaskEngine& engine = Store().Engine();
    // The next starts of the active task list, by task name (the first of a name counts).
    std::map<std::string, TDateTime> nextStarts;
    // Taken once, so that the next starts and their texts are reckoned from the same instant for
    // the whole list.
    const TDateTime now = Now();
    if (const TTaskList* list = engine.TaskList()) {
        // Paired by position: next[i] is the start of the i-th task of the active list.
        const std::vector<TDateTime> next = engine.NextStarts(now);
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
            // A zero time is skipped, so Times can hold fewer entries than the definition.
            if (time != 0) {
                task.Times.push_back(TimeText(time));
            }
        }
        task.SelectDays = definition.SelectDays;
        task.Days = definition.Days;
        task.Running = engine.IsRunning(task.Name);
        if (task.Active) {
            // The table can hold edits the active list does not have yet; a name without a match
            // keeps the default NextStart and no text.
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

std::vector<RunRow> SessionQueries::History(std::size_t limit, const std::string& taskName) {
    TRunJournal* journal = Journal();
    return journal != nullptr ? journal->Latest(limit, taskName) : std::vector<RunRow>{};
}

std::optional<RunRow> SessionQueries::Run(std::int64_t runId) {
    TRunJournal* journal = Journal();
    return journal != nullptr ? journal->FindRun(runId) : std::nullopt;
}

std::string SessionQueries::Output(const RunRow& row) {
    return TRunJournal::Output(row);
}

std::vector<std::string> SessionQueries::HistoryTaskNames() {
    TRunJournal* journal = Journal();
    return journal != nullptr ? journal->TaskNames() : std::vector<std::string>{};
}

ActionResult SessionQueries::StopRunRefusal(std::int64_t runId) {
    // Without a journal Run finds nothing, so any id is reported as unknown.
    if (!Run(runId)) {
        return {false, "Exécution inconnue : " + std::to_string(runId)};
    }
    return {false, "Cette exécution est déjà terminée."};
}

bool SessionQueries::StartsWithSession() {
    return IsInRunKey(RunKeyName);
}

ActionResult SessionQueries::SetStartWithSession(bool enable) {
    // Exceptions end here as a refusal with their message; Session::ApplyOptions raises it again
    // for "-register".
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

} // namespace zr
