#pragma once

#include <cstdint>

namespace zr {

// Raises this program's soft limit of open files to its hard limit, as long-running daemons
// do: each running child costs the scheduler a descriptor while it runs, and each start a few
// for a moment. Called once at start. Returns the soft limit then in force (0: unknown).
std::uint64_t RaiseOpenFileLimit();

} // namespace zr
