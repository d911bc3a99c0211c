#include "platform/Console.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace zr {

namespace {

// The console's code page before the program set UTF-8: given back at the end, so that the
// console the user typed in stays as it was.
UINT g_previousCodePage = 0;

void RestoreCodePage() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::SetConsoleOutputCP(g_previousCodePage);
}

bool HasTarget(DWORD stream) {
    const HANDLE handle = ::GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

void UseParentConsole() {
    const HANDLE outputHandle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE errorHandle = ::GetStdHandle(STD_ERROR_HANDLE);
    const bool output = HasTarget(STD_OUTPUT_HANDLE);
    const bool error = HasTarget(STD_ERROR_HANDLE);
    // Joined even when both streams go elsewhere (the console companion's pipes, a
    // redirection): the console's Ctrl+C, Ctrl+Break and close then reach the program as they
    // reach any console tool. The streams the parent gave stay where they go.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    if (output) {
        ::SetStdHandle(STD_OUTPUT_HANDLE, outputHandle);
    }
    if (error) {
        ::SetStdHandle(STD_ERROR_HANDLE, errorHandle);
    }
    if (output && error) {
        return;
    }
    g_previousCodePage = ::GetConsoleOutputCP();
    if (g_previousCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(RestoreCodePage);
    }
    // The C streams of a program without a console point nowhere: they are opened again on the
    // console's output, the one the C++ streams write through.
    if (!output) {
        std::freopen("CONOUT$", "w", stdout);
    }
    if (!error) {
        std::freopen("CONOUT$", "w", stderr);
    }
}

} // namespace zr
