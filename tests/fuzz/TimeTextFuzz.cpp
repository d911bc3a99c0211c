// Fuzzes the time-of-day and date text parsers. A time that parses is a time of day and reads
// back from its own text to the same second.

#include "data/table/DataError.h"
#include "data/table/Variant.h"
#include "platform/DateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zr::TDateTime time = zr::StrToTime(text);
        if (!(time >= 0 && time < 1)) {
            std::abort(); // not a time of day
        }
        const std::string written = zr::TimeToStr(time);
        if (std::floor(zr::StrToTime(written) * 86400 + 1e-6) != std::floor(time * 86400 + 1e-6)) {
            std::abort(); // the written time reads back to another second
        }
    } catch (const zr::DataError&) {
    }
    try {
        const zr::TDateTime moment = zr::StrToDateTime(text);
        (void)zr::DateTimeToStr(moment);
    } catch (const zr::DataError&) {
    }
    return 0;
}
