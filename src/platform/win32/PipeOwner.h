#pragma once

#include <string>
#include <windows.h>

// Who serves a named pipe. Internal to the win32 backend.

namespace zr::win32 {

// Empty when the process serving the connected pipe runs as user (a SID); else why not, in
// French. A client checks this before it sends a byte: another account could have made a
// pipe of the expected name first.
std::string PipeServerUserProblem(HANDLE pipe, PSID user);

} // namespace zr::win32
