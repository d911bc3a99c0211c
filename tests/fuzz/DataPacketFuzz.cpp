// Fuzzes the tolerant load LoadFromFileByCopy on the bytes as a file: into a table with one
// field of every type (named "a" to "w"), then as "Zirorori.xml" when the task store starts.
// Whatever loads must save and load again to the same file.
//
// The other way round, the bytes also make a table (column names, types and values, any bytes
// in the texts): whatever a table holds, its save must load back, with every row.

#include "FuzzScratch.h"

#include "config/TaskStore.h"
#include "data/packet/ClientDataSet.h"
#include "data/packet/DataPacket.h"
#include "data/provider/KVRClientDataSet.h"
#include "data/table/Field.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

namespace {

using zr::FieldType;

const FieldType kTypes[] = {
    FieldType::String, FieldType::WideString, FieldType::Boolean,  FieldType::Int8,
    FieldType::Int16,  FieldType::Int32,      FieldType::Int64,    FieldType::UInt8,
    FieldType::UInt16, FieldType::UInt32,     FieldType::UInt64,   FieldType::Single,
    FieldType::Float,  FieldType::Currency,   FieldType::BCD,      FieldType::FMTBcd,
    FieldType::Date,   FieldType::Time,       FieldType::DateTime, FieldType::TimeStamp,
    FieldType::Blob,   FieldType::Memo,       FieldType::WideMemo};

// The fuzzer's bytes read from the front; zeros once they run out.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return pos_ >= size_; }
    std::uint8_t Byte() { return AtEnd() ? 0 : data_[pos_++]; }
    std::string Text(std::size_t length) {
        length = std::min(length, size_ - std::min(pos_, size_));
        std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return text;
    }
    double Number() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = bits << 8 | Byte();
        }
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A value from the bytes: null, a number (any double, infinities and NaN included), or a text
// of any bytes.
zr::Variant ReadValue(ByteReader& bytes) {
    const std::uint8_t head = bytes.Byte();
    if ((head & 0xC0) == 0xC0) {
        return zr::Variant();
    }
    if ((head & 0xC0) == 0x80) {
        return zr::Variant(bytes.Number());
    }
    return zr::Variant(bytes.Text(head & 0x7F));
}

// A packet from the bytes: 1 to 4 columns of any type and name, then up to 16 rows.
zr::DataPacket ReadPacket(ByteReader& bytes) {
    zr::DataPacket packet;
    const int columns = 1 + bytes.Byte() % 4;
    for (int i = 0; i < columns; ++i) {
        zr::TFieldDef def;
        def.DataType = kTypes[bytes.Byte() % std::size(kTypes)];
        def.Name = bytes.Text(bytes.Byte() % 8);
        def.Size = 20;
        packet.fields.push_back(std::move(def));
    }
    while (!bytes.AtEnd() && packet.rows.size() < 16) {
        std::vector<zr::Variant> row;
        for (int i = 0; i < columns; ++i) {
            row.push_back(ReadValue(bytes));
        }
        packet.rows.push_back(std::move(row));
    }
    return packet;
}

// The table's save, loaded into a fresh table; aborts when the save does not load.
zr::DataPacket SaveAndLoad(const zr::TClientDataSet& table, zr::TClientDataSet& loaded) {
    try {
        loaded.LoadFromPacket(zr::ParseDataPacket(zr::WriteDataPacket(table.ToPacket())));
    } catch (const std::exception&) {
        std::abort(); // the program wrote a file it cannot read back
    }
    return loaded.ToPacket();
}

void CheckSaveLoadsBack(const std::uint8_t* data, std::size_t size) {
    ByteReader bytes(data, size);
    zr::TClientDataSet table;
    try {
        table.LoadFromPacket(ReadPacket(bytes));
    } catch (const std::exception&) {
        return; // a table the engine refuses to hold (no column, say)
    }
    zr::TClientDataSet loaded;
    SaveAndLoad(table, loaded);
    if (loaded.RecordCount() != table.RecordCount() || loaded.FieldCount() != table.FieldCount()) {
        std::abort(); // rows or columns were lost on the way
    }
    // A text kept as it was can read as a value once saved; from then on a save is the same.
    zr::TClientDataSet again;
    const std::string second = zr::WriteDataPacket(loaded.ToPacket());
    if (zr::WriteDataPacket(SaveAndLoad(loaded, again)) != second) {
        std::abort();
    }
}

// A table with one field of each type; the string widths are small so that cutting shows.
void MakeEveryTypeTable(zr::TKVRClientDataSet& table) {
    char name = 'a';
    for (const FieldType type : kTypes) {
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
    CheckSaveLoadsBack(data, size);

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
