#pragma once

#include "PlatformTypes.h"

namespace zr {

// Wakes an event loop from another thread: the handle is ready (readable on POSIX, signalled
// on Windows) from a Set until the next Reset. Set and Reset may be called from any thread;
// the loop waits on Handle() (EventWait.h, or the window's notifier). Started processes never
// inherit it. On POSIX a non-blocking pipe, on Windows a manual-reset event.
class WakeEvent {
public:
    // Raises std::runtime_error (a French message) when the system gives no handle.
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    NativeWaitHandle Handle() const { return handle_; }
    void Set();
    void Reset();

private:
    NativeWaitHandle handle_ = NoWaitHandle;
    // POSIX: the pipe's write end.
    NativeFileHandle writeEnd_ = NoFileHandle;
};

} // namespace zr
