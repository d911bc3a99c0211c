#include "platform/ClockChange.h"

#include "LocalZone.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <sys/epoll.h>
#include <sys/inotify.h>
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

// The system's local time zone, which the C library reads when TZ is not set.
constexpr const char* ZoneLinkFolder = "/etc";
constexpr const char* ZoneLinkName = "localtime";
constexpr const char* ZoneLink = "/etc/localtime";

} // namespace

struct ClockChangeWatch::State {
    int timer = -1;
    // The zone's link and the file it leads to; -1 when TZ chooses the zone.
    int zoneWatch = -1;
    int linkWatch = -1;
    int fileWatch = -1;
    // Milliseconds spent asleep since the machine started, at the last Take.
    std::int64_t asleepMs = 0;
    ClockChange signalled = ClockChange::None;

    ~State() {
        for (const int fd : {timer, zoneWatch}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Follows the zone's link (replaced whole by timedatectl, by ln -sf) and the zone file it
    // leads to (rewritten or replaced when the zone data is updated) from now on.
    void WatchZone() {
        if (linkWatch < 0) {
            linkWatch = ::inotify_add_watch(zoneWatch, ZoneLinkFolder,
                                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                                IN_ONLYDIR);
        }
        if (fileWatch >= 0) {
            ::inotify_rm_watch(zoneWatch, fileWatch);
        }
        char file[PATH_MAX];
        fileWatch =
            ::realpath(ZoneLink, file) == nullptr
                ? -1
                : ::inotify_add_watch(zoneWatch, file,
                                      IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    }

    // Reads what inotify tells; true when the zone's link or file was touched.
    bool ZoneTouched() {
        bool touched = false;
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(zoneWatch, buffer, sizeof buffer)) > 0) {
            for (const char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                // A watch removed (WatchZone's own) tells nothing; in the folder only the
                // link's name counts.
                if ((event->mask & IN_IGNORED) != 0) {
                    continue;
                }
                touched = touched || event->wd != linkWatch ||
                          (event->len > 0 && std::strcmp(event->name, ZoneLinkName) == 0);
            }
        }
        return touched;
    }

    // After the zone's link or file was touched: the watch follows the link's new file, and
    // the local time is worked out with what the zone now is. True when it changed.
    bool ZoneChanged() {
        WatchZone();
        return ReadLocalZoneAgain();
    }
};

ClockChangeWatch::ClockChangeWatch() : state_(std::make_unique<State>()) {
    handle_ = ::epoll_create1(EPOLL_CLOEXEC);
    state_->timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (handle_ < 0 || state_->timer < 0) {
        if (handle_ >= 0) {
            ::close(handle_);
        }
        handle_ = NoWaitHandle;
        return;
    }
    ArmFarAhead(state_->timer);
    state_->asleepMs = AsleepMs();
    epoll_event ready{};
    ready.events = EPOLLIN;
    ::epoll_ctl(handle_, EPOLL_CTL_ADD, state_->timer, &ready);
    // A zone named by TZ is the program's for good: the C library never reads it again.
    if (std::getenv("TZ") == nullptr) {
        state_->zoneWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (state_->zoneWatch >= 0) {
            state_->WatchZone();
            ::epoll_ctl(handle_, EPOLL_CTL_ADD, state_->zoneWatch, &ready);
        }
    }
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
    State& state = *state_;
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(state.timer, &expirations, sizeof expirations);
    const bool cancelled = n < 0 && errno == ECANCELED;
    ArmFarAhead(state.timer);
    const bool zoneChanged = state.zoneWatch >= 0 && state.ZoneTouched() && state.ZoneChanged();
    const std::int64_t asleep = AsleepMs();
    const bool slept = asleep - state.asleepMs >= SleepThresholdMs;
    state.asleepMs = asleep;
    const ClockChange signalled = std::exchange(state.signalled, ClockChange::None);
    if (slept) {
        return ClockChange::Resumed;
    }
    if (zoneChanged) {
        return ClockChange::ZoneChanged;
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
    state_->signalled = change;
    // Expires at once (a relative nanosecond): the handle is readable, as after a change.
    itimerspec timer{};
    timer.it_value.tv_nsec = 1;
    ::timerfd_settime(state_->timer, 0, &timer, nullptr);
}

} // namespace zr
