#pragma once

#include "engine/TaskDefinition.h"

#include <array>
#include <vector>

namespace zr {

class TDataSet;
class TField;

// The fifteen persistent fields of the task table, in table order.
using TaskFields = std::array<TField*, 15>;

// Adds the task table's persistent fields to a closed dataset, in this order: nom (string 100,
// required), actif (Boolean, display values "oui;non"), H1 (time, edit mask "!90:00;1;_"),
// H2, H3 (time), ExecOnStart (Boolean), tache (string 500, required), lundi ... dimanche and
// selectDays (32-bit integers). Returns the fields in that order.
TaskFields AddTaskFields(TDataSet& table);

// The definition of every record of a table made by AddTaskFields, in table order; empty
// fields read as 0, false and "". A selectDays of 0 means every day; a weekday is selected by
// 1 alone. Walks the table with its controls disabled and leaves it on its last record.
std::vector<TaskDefinition> TaskDefinitions(TDataSet& table);
// The definition of stored record record (from 0), by the same rules, without moving the
// table's cursor: what every front-end lists (the command line's "-list", the window's list).
TaskDefinition TaskDefinitionAt(const TDataSet& table, int record);

} // namespace zr
