/*
 * Builds the minute-precise stamp used in file names and reads file sizes, treating an empty name
 * as size 0.
 */
#include "log/LogFiles.h"

#include "platform/Clock.h"
#include "platform/Files.h"

#include <cstdio>

namespace zr {

std::string DateTimeStamp(TDateTime moment) {
    // Now() is read once, so date and hour belong to the same instant even around midnight.
    const TDateTime value = moment == 0 ? Now() : moment;
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    char text[48];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d_%02dH%02d", date.year, date.month, date.day,
                  time.hour, time.minute);
    return text;
}

std::int64_t FileSizeOf(const std::string& name) {
    if (name.empty()) {
        return 0;
    }
    return FileSize(name);
}

} // namespace zr
