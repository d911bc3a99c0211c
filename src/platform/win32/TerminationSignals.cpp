#include "platform/TerminationSignals.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace zr {

namespace {

// The requests not yet read, one bit per signal number; the event is set while any is pending.
std::atomic<unsigned> pending{0};
HANDLE event = nullptr;

int SignalOf(DWORD controlType) {
    return controlType == CTRL_C_EVENT || controlType == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
}

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnControlEvent(DWORD controlType) {
    pending.fetch_or(1u << SignalOf(controlType));
    ::SetEvent(event);
    if (controlType == CTRL_CLOSE_EVENT || controlType == CTRL_LOGOFF_EVENT ||
        controlType == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this returns: it waits here while the event
        // loop stops the program cleanly. The program's own end (or the system's time limit)
        // ends this thread.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

HANDLE Install() {
    // Manual reset: the event stays set until every pending request has been read.
    event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        return nullptr;
    }
    if (!::SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
        ::CloseHandle(event);
        event = nullptr;
    }
    return event;
}

} // namespace

NativeWaitHandle TerminationSignalHandle() {
    // The event lives until the process ends: a handler may run at any moment.
    static const NativeWaitHandle handle = Install();
    return handle;
}

int ReadTerminationSignal() {
    if (!event) {
        return 0;
    }
    // Reset first: a request that arrives after the reset sets the event again.
    ::ResetEvent(event);
    unsigned bits = pending.load();
    while (bits != 0 && !pending.compare_exchange_weak(bits, bits & (bits - 1))) {
    }
    if (bits == 0) {
        return 0;
    }
    if ((bits & (bits - 1)) != 0) {
        ::SetEvent(event); // more are pending
    }
    int signalNumber = 0;
    while (!(bits & (1u << signalNumber))) {
        ++signalNumber;
    }
    return signalNumber;
}

bool TerminationPending() {
    return event && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void IgnoreBrokenPipes() {
    // Windows has no SIGPIPE: a write to a closed pipe fails with an error.
}

} // namespace zr
