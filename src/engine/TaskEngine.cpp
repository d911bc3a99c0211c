#include "engine/TaskEngine.h"

#include "data/table/DataSet.h"
#include "log/Log.h"
#include "platform/Process.h"

#include <exception>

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

// Starts one task; a failure is logged with the task's name and does not stop the caller.
void StartLogged(TZirorori& task) {
    try {
        task.RunTask();
        WriteLog("Lancement de la tâche : " + task.TaskName, false, 1);
    } catch (const std::exception&) {
        WriteLog("Impossible de lancer la tâche : " + task.TaskName, false, 1);
    }
}

// Long lists do not fit in the processor's caches: the fields that the due test reads in the
// task a few places ahead are fetched while the current one is tested.
constexpr std::size_t kPrefetchDistance = 8;

void Prefetch(const TZirorori* task) {
#if defined(__GNUC__)
    const char* first = reinterpret_cast<const char*>(&task->LastCheck);
    const char* last = reinterpret_cast<const char*>(&task->ExecOnStart) + 64; // with the caches
    for (const char* line = first; line < last; line += 64) {
        __builtin_prefetch(line);
    }
#else
    (void)task;
#endif
}

} // namespace

TTaskEngine::TTaskEngine(TDataSet& taskTable, WindowHandle parentWindow)
    : table_(taskTable), parentWindow_(parentWindow) {}

void TTaskEngine::RebuildTasks(bool runAtStart) {
    taskList_.reset();
    taskList_ = std::make_unique<TTaskList>();
    LoadTasks();
    if (RefreshStartIndicator) {
        RefreshStartIndicator();
    }
    if (runAtStart) {
        const std::size_t count = taskList_->size();
        for (std::size_t i = 0; i < count; ++i) {
            TZirorori& task = *(*taskList_)[i];
            if (task.ExecOnStart) {
                StartLogged(task);
            }
        }
    }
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
    table_.First();
    while (!table_.Eof()) {
        if (BooleanOf(actif)) {
            auto task = std::make_unique<TZirorori>(parentWindow_);
            task->TaskName = nom.AsString();
            task->Active = true;
            task->ExecOnStart = BooleanOf(execOnStart);
            task->H1 = TimeOfField(h1);
            task->H2 = TimeOfField(h2);
            task->H3 = TimeOfField(h3);
            task->CommandLine = tache.AsString();
            task->AllDays = IntegerOf(selectDays) == 0;
            for (int i = 0; i < 7; ++i) {
                task->Days[static_cast<std::size_t>(i) + 1] = IntegerOf(*days[i]) == 1;
            }
            taskList_->push_back(std::move(task));
        }
        table_.Next();
    }
}

void TTaskEngine::CheckTasks() {
    // Children started by earlier passes are collected here, so none is left a zombie.
    ReapChildren();
    if (!taskList_) {
        return;
    }
    const std::size_t count = taskList_->size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kPrefetchDistance < count) {
            Prefetch((*taskList_)[i + kPrefetchDistance].get());
        }
        TZirorori& task = *(*taskList_)[i];
        if (task.IsDue()) {
            StartLogged(task);
        }
    }
}

TZirorori* TTaskEngine::FindTask(const std::string& name) const {
    if (!taskList_) {
        return nullptr;
    }
    for (const auto& task : *taskList_) {
        if (task->TaskName == name) {
            return task.get();
        }
    }
    return nullptr;
}

} // namespace zr
