#pragma once

#include "platform/DateTime.h"

#include <array>
#include <string>

namespace zr {

// One task as its owner wrote it, whatever it is stored in: what the engine builds its active
// task list from.
struct TaskDefinition {
    std::string Name;
    std::string CommandLine;
    std::array<TDateTime, 3> Times{}; // H1..H3 as times of day; 0: not set
    bool Active = false;              // only active tasks are scheduled
    bool ExecOnStart = false;         // also started by the start-up rebuild
    bool SelectDays = false;          // false: every day, whatever Days says
    std::array<bool, 7> Days{};       // Monday ... Sunday, read when SelectDays
};

} // namespace zr
