#pragma once

#include "PlatformTypes.h"

#include <memory>

namespace zr {

// What moved the wall clock under a waiting program. When several happened before a look, the
// last one listed here is told.
enum class ClockChange {
    None,
    ClockSet,    // set by hand or stepped by time synchronisation, forward or back
    ZoneChanged, // the local time zone changed and, with it, the local time
    Resumed,     // the machine slept and woke up
};

// Wakes an event loop as soon as the wall clock is set, the local time zone changes or the
// machine resumes from sleep: a timer counting in the clock's time (the one-minute wait of a
// loop) is then wrong, and what was due must be looked at at once. Its handle becomes ready;
// Take says what happened and waits for the next change. Nothing wakes while nothing changes.
//
// POSIX (Linux): a CLOCK_REALTIME timerfd armed far ahead with TFD_TIMER_CANCEL_ON_SET, which
// the kernel cancels at every set of the clock and at every resume; a resume is told apart by
// the growth of CLOCK_BOOTTIME beyond CLOCK_MONOTONIC (the time spent asleep). The zone is the
// system's, /etc/localtime (when TZ is not set: a zone named by the environment stays as the
// program started with it): inotify watches the link and the zone file it leads to; after a
// touch the C library reads the zone again, and a change is told when the local time's offset
// or name is no longer the same. The handle is an epoll descriptor over the timer and inotify.
// Windows: a hidden window hears WM_TIMECHANGE (a set of the clock or of the time zone) and
// WM_POWERBROADCAST's resumes; the handle is an event it sets. The local time is worked out
// with the current zone at each reading.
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
    // What each system needs to follow the changes (defined by its backend).
    struct State;
    std::unique_ptr<State> state_;
    NativeWaitHandle handle_ = NoWaitHandle;
};

} // namespace zr
