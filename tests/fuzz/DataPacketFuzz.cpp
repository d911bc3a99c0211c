// Fuzzes the task file load: the bytes become "Zirorori.xml" and the task store starts on it
// (the tolerant load LoadFromFileByCopy into the task table), after the packet parser alone.
// Whatever loads must save and load again to the same file.

#include "FuzzScratch.h"

#include "config/TaskStore.h"
#include "data/DataPacket.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        zr::ParseDataPacket(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const zr::DataPacketError&) {
    }

    zr::fuzz::ClearScratch();
    const std::string dir = zr::fuzz::ScratchDirText();
    const std::string taskFile = dir + "Zirorori.xml";
    zr::fuzz::WriteBytes(taskFile, data, size);

    // The load never raises once the table exists; a save of what it kept must succeed.
    std::string first;
    {
        zr::TTaskStore store(dir);
        store.Save();
        first = zr::ReadWholeFile(taskFile);
    }
    zr::TTaskStore again(dir);
    again.Save();
    if (zr::ReadWholeFile(taskFile) != first) {
        std::abort(); // a saved task file does not load back to the same table
    }
    return 0;
}
