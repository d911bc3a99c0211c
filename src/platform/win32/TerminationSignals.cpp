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
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) {
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wParam) {
            Request(SIGTERM);
            ::Sleep(INFINITE);
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A hidden top-level window (a message-only window gets no broadcast) on a thread of its own,
// so that it answers whatever the program's own threads are doing.
DWORD WINAPI SessionWindowThread(LPVOID /*unused*/) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = OnSessionMessage;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ZirororiSessionEnd";
    if (!::RegisterClassW(&windowClass) ||
        !::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, windowClass.hInstance, nullptr)) {
        return 1;
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
    return 0;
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
    // Without it only a console's events would be heard: best effort.
    if (HANDLE thread = ::CreateThread(nullptr, 0, SessionWindowThread, nullptr, 0, nullptr)) {
        ::CloseHandle(thread);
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
