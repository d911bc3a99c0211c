#include "platform/Clock.h"
#include "platform/NoDestroy.h"

#include "LocalZone.h"

#include <atomic>
#include <ctime>
#include <string>

namespace zr {

namespace {

// Counts the changes of the local time zone that ReadLocalZoneAgain found: each thread's local
// time of the current second is worked out again after one.
std::atomic<unsigned> zoneChanges{0};

// The offset from UTC and the abbreviation of the local time at a moment, by the zone rules
// the C library holds.
std::string LocalZoneAt(time_t moment) {
    tm local{};
    ::localtime_r(&moment, &local);
    return std::to_string(local.tm_gmtoff) + ' ' + (local.tm_zone ? local.tm_zone : "");
}

class LocalSystemClock : public Clock {
public:
    TDateTime Now() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // The local time of a second is worked out once: a pass over many tasks asks for the
        // time once per task, and localtime_r costs far more than clock_gettime.
        thread_local time_t cachedSecond = -1;
        thread_local unsigned cachedZone = 0;
        thread_local TDateTime cachedStart = 0;
        const unsigned zone = zoneChanges.load(std::memory_order_relaxed);
        if (ts.tv_sec != cachedSecond || zone != cachedZone) {
            tm local{};
            localtime_r(&ts.tv_sec, &local);
            DateParts date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
            // A leap second (tm_sec 60) is held at 59.
            TimeParts time{local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, 0};
            cachedStart = EncodeDateTime(date, time);
            cachedSecond = ts.tv_sec;
            cachedZone = zone;
        }
        const int ms = static_cast<int>(ts.tv_nsec / 1'000'000);
        return cachedStart + static_cast<double>(ms) / static_cast<double>(MsPerDay);
    }
};

} // namespace

bool ReadLocalZoneAgain() {
    const time_t now = ::time(nullptr);
    const std::string before = LocalZoneAt(now);
    // localtime_r reads the zone once; tzset reads it again when TZ or the file it names (when
    // TZ is not set, /etc/localtime and where it leads) changed.
    ::tzset();
    if (LocalZoneAt(now) == before) {
        return false;
    }
    zoneChanges.fetch_add(1, std::memory_order_relaxed);
    return true;
}

const Clock& SystemClock() {
    static const NoDestroy<LocalSystemClock> clock;
    return clock.Get();
}

} // namespace zr
