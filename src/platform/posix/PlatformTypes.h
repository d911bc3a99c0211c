#pragma once

#include <sys/types.h>

namespace zr {

// The path separator of this platform.
constexpr char PathDelim = '/';

// The system's process id.
using ProcessId = pid_t;

} // namespace zr
