// Fuzzes the tolerant load LoadFromFileByCopy on the bytes as a file: into a table with one
// field of every type (named "a" to "w"), then as "Zirorori.xml" when the task store starts.
// Whatever loads must save and load again to the same file.

#include "FuzzScratch.h"

#include "config/TaskStore.h"
#include "data/packet/DataPacket.h"
#include "data/provider/KVRClientDataSet.h"
#include "data/table/Field.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace {

// A table with one field of each type; the string widths are small so that cutting shows.
void MakeEveryTypeTable(zr::TKVRClientDataSet& table) {
    using zr::FieldType;
    const FieldType types[] = {
        FieldType::String, FieldType::WideString, FieldType::Boolean,  FieldType::Int8,
        FieldType::Int16,  FieldType::Int32,      FieldType::Int64,    FieldType::UInt8,
        FieldType::UInt16, FieldType::UInt32,     FieldType::UInt64,   FieldType::Single,
        FieldType::Float,  FieldType::Currency,   FieldType::BCD,      FieldType::FMTBcd,
        FieldType::Date,   FieldType::Time,       FieldType::DateTime, FieldType::TimeStamp,
        FieldType::Blob,   FieldType::Memo,       FieldType::WideMemo};
    char name = 'a';
    for (const FieldType type : types) {
        zr::TFieldDef def;
        def.Name = std::string(1, name++);
        def.DataType = type;
        def.Size = type == FieldType::BCD || type == FieldType::FMTBcd ? 18 : 8;
        def.Precision = type == FieldType::BCD || type == FieldType::FMTBcd ? 4 : 0;
        def.Required = type == FieldType::Int32;
        table.AddField(def);
    }
}

// Loads fileName into a fresh every-type table and saves it to saveName; the saved bytes.
std::string LoadAndSave(const std::string& fileName, const std::string& saveName) {
    zr::TKVRClientDataSet table;
    MakeEveryTypeTable(table);
    table.LoadFromFileByCopy(fileName);
    table.SaveToFile(saveName);
    return zr::ReadWholeFile(saveName);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        zr::ParseDataPacket(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const zr::DataPacketError&) {
    }

    zr::fuzz::ClearScratch();
    const std::string dir = zr::fuzz::ScratchDirText();
    const std::string taskFile = dir + "Zirorori.xml";
    zr::fuzz::WriteBytes(taskFile, data, size);

    const std::string copy = dir + "copy.xml";
    const std::string saved = LoadAndSave(taskFile, copy);
    if (LoadAndSave(copy, copy) != saved) {
        std::abort(); // a saved table does not load back to the same table
    }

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
