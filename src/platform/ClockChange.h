#pragma once

#include "PlatformTypes.h"

#include <cstdint>

namespace zr {

// What moved the wall clock under a waiting program.
enum class ClockChange {
    None,
    ClockSet, // set by hand or stepped by time synchronisation, forward or back
    Resumed,  // the machine slept and woke up
};

// Wakes an event loop as soon as the wall clock is set or the machine resumes from sleep: a
// timer counting in the clock's time (the one-minute wait of a loop) is then wrong, and what
// was due must be looked at at once. Its handle becomes ready; Take says what happened and
// waits for the next change.
//
// POSIX (Linux): a CLOCK_REALTIME timerfd armed far ahead with TFD_TIMER_CANCEL_ON_SET, which
// the kernel cancels at every set of the clock and at every resume; a resume is told apart by
// the growth of CLOCK_BOOTTIME beyond CLOCK_MONOTONIC (the time spent asleep). Windows: not
// followed yet (no handle); the loop's next wake-up sees the change.
class ClockChangeWatch {
public:
    ClockChangeWatch();
    ~ClockChangeWatch();
    ClockChangeWatch(const ClockChangeWatch&) = delete;
    ClockChangeWatch& operator=(const ClockChangeWatch&) = delete;

    // Ready after a change; NoWaitHandle when the system gives no such notice.
    NativeWaitHandle Handle() const { return handle_; }
    // What happened since the last call (None when nothing did), and the watch armed again.
    ClockChange Take();
    // Makes the handle ready as the system would: a faked clock (tests) tells its jumps so.
    void Signal(ClockChange change);

private:
    NativeWaitHandle handle_ = NoWaitHandle;
    // Milliseconds spent asleep since the machine started, at the last Take.
    std::int64_t asleepMs_ = 0;
    ClockChange signalled_ = ClockChange::None;
};

} // namespace zr
