#pragma once

#include <array>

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

} // namespace zr
