#include "platform/Clock.h"

#include <atomic>

namespace zr {

// The clock in use; the backend's Clock.cpp provides SystemClock().

namespace {

std::atomic<const Clock*> g_clock{nullptr};

} // namespace

const Clock& CurrentClock() {
    const Clock* clock = g_clock.load();
    return clock ? *clock : SystemClock();
}

void SetClock(const Clock* clock) {
    g_clock.store(clock);
}

TDateTime Now() {
    return CurrentClock().Now();
}

ScopedClock::ScopedClock(const Clock& clock) : previous_(g_clock.load()) {
    SetClock(&clock);
}

ScopedClock::~ScopedClock() {
    SetClock(previous_);
}

} // namespace zr
