#include "platform/Clock.h"
#include "platform/NoDestroy.h"

#include <ctime>

namespace zr {

namespace {

class LocalSystemClock : public Clock {
public:
    TDateTime Now() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // The local time of a second is worked out once: a pass over many tasks asks for the
        // time once per task, and localtime_r costs far more than clock_gettime.
        thread_local time_t cachedSecond = -1;
        thread_local TDateTime cachedStart = 0;
        if (ts.tv_sec != cachedSecond) {
            tm local{};
            localtime_r(&ts.tv_sec, &local);
            DateParts date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
            // A leap second (tm_sec 60) is held at 59.
            TimeParts time{local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, 0};
            cachedStart = EncodeDateTime(date, time);
            cachedSecond = ts.tv_sec;
        }
        const int ms = static_cast<int>(ts.tv_nsec / 1'000'000);
        return cachedStart + static_cast<double>(ms) / static_cast<double>(MsPerDay);
    }
};

} // namespace

const Clock& SystemClock() {
    static const NoDestroy<LocalSystemClock> clock;
    return clock.Get();
}

} // namespace zr
