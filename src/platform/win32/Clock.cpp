#include "platform/Clock.h"
#include "platform/NoDestroy.h"

#include <windows.h>

namespace zr {

namespace {

class LocalSystemClock : public Clock {
public:
    TDateTime Now() const override {
        // The precise UTC time, turned into the local time with the current time zone rules.
        FILETIME utc{};
        ::GetSystemTimePreciseAsFileTime(&utc);
        SYSTEMTIME utcParts{};
        SYSTEMTIME local{};
        if (!::FileTimeToSystemTime(&utc, &utcParts) ||
            !::SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &local)) {
            ::GetLocalTime(&local);
        }
        const DateParts date{local.wYear, local.wMonth, local.wDay};
        const TimeParts time{local.wHour, local.wMinute, local.wSecond, local.wMilliseconds};
        return EncodeDateTime(date, time);
    }
};

} // namespace

const Clock& SystemClock() {
    static const NoDestroy<LocalSystemClock> clock;
    return clock.Get();
}

} // namespace zr
