#pragma once

#include "data/table/Field.h"
#include "data/table/RecordStore.h"
#include "data/table/Variant.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// Raised for bytes that are not a data packet (missing DATAPACKET, METADATA or FIELDS, or an
// unknown fieldtype, or XML that does not parse).
class DataPacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A client dataset's saved form: field descriptions and the current rows, each row holding one
// value per field in field order (null for a missing attribute, which costs no memory).
struct DataPacket {
    std::vector<TFieldDef> fields;
    RecordStore rows;
    // Every row holds one value per field, each null or of its field's storage kind, so that a
    // table can take the rows as they are (the reader sets it when no value was kept as text).
    bool stored = false;
};

// Reads the XML data packet layout tolerantly (either declaration, BOM, quotes, comments,
// Windows-1252 text without an encoding). Rows whose RowState marks an original version or a
// deletion are skipped. With onlyFields, only the fields of those names (letter case ignored)
// are kept, with their values; the others are still read enough to check the packet. Raises
// DataPacketError.
DataPacket ParseDataPacket(std::string_view bytes,
                           const std::vector<std::string>* onlyFields = nullptr);
// Reads and parses a data packet file. Raises FileError when it cannot be read, else as
// ParseDataPacket.
DataPacket LoadDataPacketFile(const std::string& fileName,
                              const std::vector<std::string>* onlyFields = nullptr);

// Writes the UTF-8 XML data packet: declaration, two spaces, the packet on one line.
std::string WriteDataPacket(const DataPacket& packet);
// The same from a table's fields and rows, without copying them into a DataPacket.
std::string WriteDataPacket(const std::vector<TFieldDef>& fields, const RecordStore& rows);

} // namespace zr
