#pragma once

#include "engine/TZirorori.h"

#include <functional>
#include <memory>
#include <string>

namespace zr {

class TDataSet;

// Builds the active task list from the task table and runs the one-minute pass.
class TTaskEngine {
public:
    explicit TTaskEngine(TDataSet& taskTable, WindowHandle parentWindow = nullptr);

    // Replaces the active task list with fresh tasks built from the active records, refreshes
    // the start-with-session indicator and, when runAtStart, starts the ExecOnStart tasks.
    void RebuildTasks(bool runAtStart);
    // Appends a task for each active record; leaves the table on its last record.
    void LoadTasks();
    // The pass: starts every task whose time has come; a failed start is logged per task.
    void CheckTasks();
    // First task of the list whose TaskName equals name exactly; nullptr when none.
    TZirorori* FindTask(const std::string& name) const;

    // nullptr before the first rebuild.
    const TTaskList* TaskList() const { return taskList_.get(); }

    // Called at every rebuild (the band of the editor shows the start-at-login state).
    std::function<void()> RefreshStartIndicator;

private:
    TDataSet& table_;
    WindowHandle parentWindow_;
    std::unique_ptr<TTaskList> taskList_;
};

} // namespace zr
