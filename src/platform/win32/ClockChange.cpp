#include "platform/ClockChange.h"

#include <windows.h>

namespace zr {

// Windows tells of clock sets and resumes through window messages (WM_TIMECHANGE,
// WM_POWERBROADCAST) that this layer does not see yet: only a faked clock's Signal makes the
// event ready, and the loop's next wake-up sees a real change.
ClockChangeWatch::ClockChangeWatch() {
    handle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle_ == nullptr) {
        handle_ = NoWaitHandle;
    }
}

ClockChangeWatch::~ClockChangeWatch() {
    if (handle_ != NoWaitHandle) {
        ::CloseHandle(handle_);
    }
}

ClockChange ClockChangeWatch::Take() {
    if (handle_ != NoWaitHandle) {
        ::ResetEvent(handle_);
    }
    const ClockChange signalled = signalled_;
    signalled_ = ClockChange::None;
    return signalled;
}

void ClockChangeWatch::Signal(ClockChange change) {
    if (handle_ == NoWaitHandle) {
        return;
    }
    signalled_ = change;
    ::SetEvent(handle_);
}

} // namespace zr
