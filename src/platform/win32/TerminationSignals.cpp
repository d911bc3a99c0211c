#include "platform/TerminationSignals.h"
#include "platform/NoDestroy.h"

#include "HiddenWindow.h"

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

void Request(int signalNumber) {
    pending.fetch_or(1u << signalNumber);
    ::SetEvent(event);
}

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnControlEvent(DWORD controlType) {
    Request(SignalOf(controlType));
    if (controlType == CTRL_CLOSE_EVENT || controlType == CTRL_LOGOFF_EVENT ||
        controlType == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this returns: it waits here while the event
        // loop stops the program cleanly. The program's own end (or the system's time limit)
        // ends this thread.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

// The end of the user's session as a program with windows learns it: WM_QUERYENDSESSION, then
// WM_ENDSESSION, sent to every top-level window. The system may end the process as soon as
// every window has handled WM_ENDSESSION, so this window's handler waits there, like the
// console's handler above, while the event loop (the window's or the windowless one) stops
// the program: its log gets its stop line and the journal the stop.
bool OnSessionMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/, LRESULT& result) {
    if (message == WM_QUERYENDSESSION) {
        result = TRUE;
        return true;
    }
    if (message == WM_ENDSESSION) {
        if (wParam) {
            Request(SIGTERM);
            ::Sleep(INFINITE);
        }
        result = 0;
        return true;
    }
    return false;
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
        return nullptr;
    }
    // Without it only a console's events would be heard: best effort. Never destroyed: its
    // handler holds its thread until the program ends.
    static const NoDestroy<win32::HiddenWindow> sessionWindow(L"ZirororiSessionEnd",
                                                              OnSessionMessage);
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
