// Fuzzes the legacy settings conversion: the bytes become "Shedule.ini" beside a missing
// "Zirorori.xml" and the task store starts (read, move aside, convert, save). The number
// reader is also given the bytes directly.

#include "FuzzScratch.h"

#include "config/LegacyIni.h"
#include "config/TaskStore.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char separator : {',', '.'}) {
        double value = 0;
        if (zr::TryStrToFloat(text, separator, value)) {
            const zr::TDateTime time = zr::LegacyTimePart(value);
            if (std::isfinite(value) && !(time >= 0 && time < 1)) {
                std::abort(); // a time part outside the day
            }
        }
    }

    zr::fuzz::ClearScratch();
    const std::string dir = zr::fuzz::ScratchDirText();
    zr::fuzz::WriteBytes(dir + "Shedule.ini", data, size);
    zr::TTaskStore store(dir);
    if (store.CDS().RecordCount() > 1) {
        std::abort(); // the conversion makes one task at most
    }
    return 0;
}
