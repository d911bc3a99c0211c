#pragma once

#include "platform/DateTime.h"

namespace zr {

// The one source of "now" for the whole program. Tests install a ManualClock.
class Clock {
public:
    virtual ~Clock() = default;
    // Current local date and time.
    virtual TDateTime Now() const = 0;
};

// The system's local clock (localtime of the real time, millisecond resolution).
const Clock& SystemClock();

// The clock in use; SystemClock() until SetClock installs another one.
const Clock& CurrentClock();
// Installs clock (not owned); nullptr restores the system clock.
void SetClock(const Clock* clock);

// CurrentClock().Now().
TDateTime Now();

// A clock that only moves when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(TDateTime start = 0) : now_(start) {}
    TDateTime Now() const override { return now_; }
    void Set(TDateTime value) { now_ = value; }
    void AdvanceMs(long long ms) {
        now_ += static_cast<double>(ms) / static_cast<double>(MsPerDay);
    }

private:
    TDateTime now_;
};

// Installs a clock for the lifetime of the guard, then restores the previous one.
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* previous_;
};

} // namespace zr
