#include "platform/Console.h"

#include <cstdio>
#include <windows.h>

namespace zr {

namespace {

bool HasTarget(DWORD stream) {
    const HANDLE handle = ::GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

void UseParentConsole() {
    const bool output = HasTarget(STD_OUTPUT_HANDLE);
    const bool error = HasTarget(STD_ERROR_HANDLE);
    if ((output && error) || !::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    ::SetConsoleOutputCP(CP_UTF8);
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
