#pragma once

#include <functional>
#include <windows.h>

// A hidden window that hears what Windows tells every top-level window (the end of the session,
// a set of the clock, a resume from sleep). Internal to the win32 backend.

namespace zr::win32 {

// Handles one message sent or posted to the window: true when it did, with the answer in
// result; false leaves the message to the system's default handling.
using WindowMessageHandler =
    std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)>;

// A hidden top-level window of class className (a message-only window gets no broadcast) on a
// thread of its own, so that it answers whatever the program's own threads are doing. The
// handler runs on that thread. Each user (the end of the session, the clock watch) has a window
// of its own: the end of the session's handler holds its thread until the program ends, and
// the clock watch's window comes and goes with the watch.
class HiddenWindow {
public:
    // Creates the window and returns once it exists (or could not be made: Window() is null).
    HiddenWindow(const wchar_t* className, WindowMessageHandler handler);
    // Ends the window's thread and waits for it. A window whose handler may hold its thread
    // for good (the end of the session) is never destroyed.
    ~HiddenWindow();
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

    HWND Window() const { return window_; }

private:
    static DWORD WINAPI Run(LPVOID self);
    static LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const wchar_t* className_;
    WindowMessageHandler handler_;
    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    // Set by the thread once the window exists or could not be made.
    HANDLE created_ = nullptr;
};

} // namespace zr::win32
