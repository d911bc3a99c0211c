#pragma once

// The children the tests start, in each system's own form, so that one case runs on both: sh
// and the POSIX tools here, cmd.exe and its built-ins on Windows. A delay on Windows is ping's
// (a second between its echoes), the one waiting command every Windows has.

#include "PlatformTypes.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

namespace zr::test {

#ifdef _WIN32
// Ends at once, with code 0.
inline constexpr char kSucceeds[] = "cmd /c exit 0";
// Ends at once, with code 1.
inline constexpr char kFails[] = "cmd /c exit 1";
// How the children's text lines end.
inline const std::string kChildEol = "\r\n";
// The extension a script file needs to be run.
inline const std::string kScriptExtension = ".bat";
#else
inline constexpr char kSucceeds[] = "/bin/true";
inline constexpr char kFails[] = "false";
inline const std::string kChildEol = "\n";
inline const std::string kScriptExtension;
#endif

// The text of this system among the two.
inline std::string ForThisSystem(const std::string& posix, const std::string& windows) {
#ifdef _WIN32
    (void)posix;
    return windows;
#else
    (void)windows;
    return posix;
#endif
}

// A script's file name: base with the extension this system runs scripts by.
inline std::string ScriptFile(const std::string& base) {
    return base + kScriptExtension;
}

// Waits up to timeoutMs for what the engine gives an event loop (ChildEndDescriptor) to be
// ready; true when it is.
inline bool WaitReady(NativeWaitHandle handle, int timeoutMs) {
#ifdef _WIN32
    return ::WaitForSingleObject(handle, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
#else
    pollfd watched{handle, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) == 1;
#endif
}

} // namespace zr::test
