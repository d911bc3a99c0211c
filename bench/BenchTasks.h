#pragma once
// The task tables the benchmarks schedule: count active tasks named "Tâche <n>", each filled in
// further by the benchmark's own rule (times, days, command line).
#include "config/TaskTable.h"
#include "data/packet/ClientDataSet.h"
#include "data/table/Field.h"
#include "platform/DateTime.h"

#include <string>

namespace zr::bench {

// Noon on a Monday: the benchmarks' faked "now".
inline TDateTime MondayNoon() {
    return EncodeDate(2026, 12, 14) + EncodeTime(12, 0, 0);
}

// Creates table with the task fields and count records; fill(fields, i) sets what the
// benchmark needs of task i beyond its name and active flag.
template <typename Fill> void FillTaskTable(TClientDataSet& table, int count, Fill fill) {
    const TaskFields fields = AddTaskFields(table);
    table.CreateDataSet();
    table.SetLogChanges(false);
    for (int i = 0; i < count; ++i) {
        table.Append();
        fields[0]->SetAsString("Tâche " + std::to_string(i));
        fields[1]->SetAsBoolean(true);
        fill(fields, i);
        table.Post();
    }
}

} // namespace zr::bench
