#include "platform/ClockChange.h"

#include <cerrno>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

namespace zr {

namespace {

std::int64_t Ms(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Time spent asleep since the machine started: CLOCK_BOOTTIME counts it, CLOCK_MONOTONIC not.
std::int64_t AsleepMs() {
    return Ms(CLOCK_BOOTTIME) - Ms(CLOCK_MONOTONIC);
}

// A resume shorter than this is no sleep worth telling (the two clocks are read one after the
// other).
constexpr std::int64_t SleepThresholdMs = 2000;

// Arms the timer at a wall time it never reaches: it only ever ends by being cancelled.
void ArmFarAhead(int fd) {
    itimerspec timer{};
    timer.it_value.tv_sec = ::time(nullptr) + 100LL * 365 * 86'400;
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &timer, nullptr);
}

} // namespace

ClockChangeWatch::ClockChangeWatch() {
    handle_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (handle_ < 0) {
        handle_ = NoWaitHandle;
        return;
    }
    ArmFarAhead(handle_);
    asleepMs_ = AsleepMs();
}

ClockChangeWatch::~ClockChangeWatch() {
    if (handle_ != NoWaitHandle) {
        ::close(handle_);
    }
}

ClockChange ClockChangeWatch::Take() {
    if (handle_ == NoWaitHandle) {
        return ClockChange::None;
    }
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(handle_, &expirations, sizeof expirations);
    const bool cancelled = n < 0 && errno == ECANCELED;
    ArmFarAhead(handle_);
    const std::int64_t asleep = AsleepMs();
    const bool slept = asleep - asleepMs_ >= SleepThresholdMs;
    asleepMs_ = asleep;
    const ClockChange signalled = signalled_;
    signalled_ = ClockChange::None;
    if (slept) {
        return ClockChange::Resumed;
    }
    if (cancelled) {
        return ClockChange::ClockSet;
    }
    return n == sizeof expirations ? signalled : ClockChange::None;
}

void ClockChangeWatch::Signal(ClockChange change) {
    if (handle_ == NoWaitHandle) {
        return;
    }
    signalled_ = change;
    // Expires at once (a relative nanosecond): the handle is readable, as after a change.
    itimerspec timer{};
    timer.it_value.tv_nsec = 1;
    ::timerfd_settime(handle_, 0, &timer, nullptr);
}

} // namespace zr
