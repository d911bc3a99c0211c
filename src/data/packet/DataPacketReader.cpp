#include "data/packet/DataPacket.h"

#include "data/packet/Base64.h"
#include "data/packet/FieldTypeNames.h"
#include "data/packet/TextEncoding.h"
#include "data/table/DataError.h"
#include "platform/AsciiText.h"
#include "platform/DateTime.h"
#include "platform/Files.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

namespace zr {

using namespace packet;

namespace {

bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "HH:MM:" then five digits (seconds x 1000 + ms); "HH:MM:SS" and "HH:MM:SS.mmm" are read too.
bool ReadTime(std::string_view text, std::int64_t& ms) {
    int hour = 0;
    int minute = 0;
    if (text.size() < 8 || !Digits(text, 0, 2, hour) || text[2] != ':' ||
        !Digits(text, 3, 2, minute) || text[5] != ':') {
        return false;
    }
    int secondsMs = 0;
    const std::string_view rest = text.substr(6);
    int value = 0;
    if (rest.size() == 5 && Digits(rest, 0, 5, value)) {
        secondsMs = value;
    } else if (rest.size() == 2 && Digits(rest, 0, 2, value)) {
        secondsMs = value * 1000;
    } else if (rest.size() == 6 && Digits(rest, 0, 2, value) && rest[2] == '.') {
        int fraction = 0;
        if (!Digits(rest, 3, 3, fraction)) {
            return false;
        }
        secondsMs = value * 1000 + fraction;
    } else {
        return false;
    }
    if (hour > 23 || minute > 59 || secondsMs > 59999) {
        return false;
    }
    ms = (static_cast<std::int64_t>(hour) * 60 + minute) * 60000 + secondsMs;
    return true;
}

bool ReadDate(std::string_view text, TDateTime& value) {
    int year = 0;
    int month = 0;
    int day = 0;
    if (text.size() == 8 && Digits(text, 0, 4, year) && Digits(text, 4, 2, month) &&
        Digits(text, 6, 2, day)) {
    } else if (text.size() == 10 && Digits(text, 0, 4, year) && text[4] == '-' &&
               Digits(text, 5, 2, month) && text[7] == '-' && Digits(text, 8, 2, day)) {
    } else {
        return false;
    }
    if (!IsValidDate(year, month, day)) {
        return false;
    }
    value = EncodeDate(year, month, day);
    return true;
}

template <typename T> bool ReadInteger(std::string_view text, T& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool ReadFloat(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

Variant IntegerIn(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    if (!ReadInteger(text, value) || value < low || value > high) {
        return Variant(std::string(text));
    }
    return Variant(value);
}

// The value of a ROW attribute for a field of this type. A text that does not read as the
// type is kept as a string, so that copying it into a typed field fails for that field only.
Variant ReadValue(FieldType type, std::string_view text) {
    switch (type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::WideMemo:
        return Variant(std::string(text));
    default:
        break;
    }
    if (text.empty()) {
        return Variant();
    }
    switch (type) {
    case FieldType::Boolean:
        if (text[0] == 'T' || text[0] == 't') {
            return Variant(true);
        }
        if (text[0] == 'F' || text[0] == 'f') {
            return Variant(false);
        }
        break;
    case FieldType::Int8:
        return IntegerIn(text, -128, 127);
    case FieldType::Int16:
        return IntegerIn(text, -32768, 32767);
    case FieldType::Int32:
        return IntegerIn(text, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max());
    case FieldType::Int64:
        return IntegerIn(text, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max());
    case FieldType::UInt8:
        return IntegerIn(text, 0, 255);
    case FieldType::UInt16:
        return IntegerIn(text, 0, 65535);
    case FieldType::UInt32:
        return IntegerIn(text, 0, std::numeric_limits<std::uint32_t>::max());
    case FieldType::UInt64:
        return IntegerIn(text, 0, std::numeric_limits<std::int64_t>::max());
    case FieldType::Single:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::FMTBcd: {
        double value = 0;
        // A number beyond the range of a 4-byte float is no r4 value (it would become an
        // infinity, which no file can hold); it is kept as text like any value that does not read.
        if (ReadFloat(text, value) &&
            (type != FieldType::Single ||
             std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()))) {
            return Variant(
                type == FieldType::Single ? static_cast<double>(static_cast<float>(value)) : value);
        }
        break;
    }
    case FieldType::Date: {
        TDateTime value = 0;
        if (ReadDate(text, value)) {
            return Variant::FromDateTime(value);
        }
        break;
    }
    case FieldType::Time: {
        std::int64_t ms = 0;
        if (ReadTime(text, ms)) {
            return Variant::FromDateTime(static_cast<double>(ms) / static_cast<double>(MsPerDay));
        }
        break;
    }
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        TDateTime date = 0;
        std::int64_t ms = 0;
        if (text.size() == 8 && ReadDate(text, date)) {
            return Variant::FromDateTime(date);
        }
        if (text.size() > 9 && (text[8] == 'T' || text[8] == ' ') &&
            ReadDate(text.substr(0, 8), date) && ReadTime(text.substr(9), ms)) {
            const double time = static_cast<double>(ms) / static_cast<double>(MsPerDay);
            return Variant::FromDateTime(date >= 0 ? date + time : date - time);
        }
        break;
    }
    case FieldType::Blob: {
        std::string bytes;
        if (DecodeBase64(text, bytes)) {
            return Variant(std::move(bytes));
        }
        break;
    }
    default:
        break;
    }
    return Variant(std::string(text));
}

// Case-sensitive equality of two C strings (strcmp(a, b) == 0 without a call), for the short
// attribute names of a row.
inline bool EqualCStrings(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

struct ParsedField {
    FieldType type;
    std::string attrName;
};

// Parses the UTF-8 text at data, modifying it in place.
DataPacket ParseInPlace(char* data, std::size_t size) {
    pugi::xml_document document;
    // Only references are decoded: raw CR, LF and TAB in values are kept as they are.
    const pugi::xml_parse_result parsed =
        document.load_buffer_inplace(data, size, pugi::parse_escapes, pugi::encoding_utf8);
    if (!parsed) {
        throw DataPacketError(Format(msg::InvalidDataPacket, parsed.description()));
    }
    const pugi::xml_node root = document.child("DATAPACKET");
    if (!root) {
        throw DataPacketError(Format(msg::InvalidDataPacket, "DATAPACKET"));
    }
    const pugi::xml_node metadata = root.child("METADATA");
    if (!metadata) {
        throw DataPacketError(Format(msg::InvalidDataPacket, "METADATA"));
    }
    const pugi::xml_node fieldsNode = metadata.child("FIELDS");
    if (!fieldsNode) {
        throw DataPacketError(Format(msg::InvalidDataPacket, "FIELDS"));
    }

    DataPacket packet;
    std::vector<ParsedField> fields;
    for (const pugi::xml_node field : fieldsNode.children("FIELD")) {
        std::string_view attrName;
        std::string_view fieldName;
        std::string_view fieldType;
        std::string_view subType;
        std::string_view width;
        std::string_view decimals;
        bool hasAttrName = false;
        bool hasFieldName = false;
        TFieldDef def;
        for (const pugi::xml_attribute attribute : field.attributes()) {
            const std::string_view name = attribute.name();
            const std::string_view value = attribute.value();
            if (SameTextAscii(name, "attrname")) {
                attrName = value;
                hasAttrName = true;
            } else if (SameTextAscii(name, "fieldname")) {
                fieldName = value;
                hasFieldName = true;
            } else if (SameTextAscii(name, "fieldtype")) {
                fieldType = value;
            } else if (SameTextAscii(name, "subtype")) {
                subType = value;
            } else if (SameTextAscii(name, "width")) {
                width = value;
            } else if (SameTextAscii(name, "decimals")) {
                decimals = value;
            } else if (SameTextAscii(name, "readonly")) {
                def.ReadOnly = SameTextAscii(value, "true");
            } else if (SameTextAscii(name, "required")) {
                def.Required = SameTextAscii(value, "true");
            } else if (SameTextAscii(name, "hidden")) {
                def.Hidden = SameTextAscii(value, "true");
            }
        }
        if (!ReadFieldType(fieldType, subType, def.DataType)) {
            throw DataPacketError(
                Format(msg::InvalidDataPacket, "fieldtype \"" + std::string(fieldType) + "\""));
        }
        if (!hasAttrName && !hasFieldName) {
            continue; // a column without a name cannot be matched
        }
        def.Name = std::string(hasFieldName ? fieldName : attrName);
        int number = 0;
        if (ReadInteger(width, number) && number > 0) {
            def.Size = def.DataType == FieldType::WideString ? number / 2 : number;
        }
        if (ReadInteger(decimals, number) && number > 0) {
            def.Precision = number;
        }
        fields.push_back({def.DataType, std::string(hasAttrName ? attrName : fieldName)});
        packet.fields.push_back(std::move(def));
    }

    const pugi::xml_node rowData = root.child("ROWDATA");
    std::size_t rowCount = 0;
    for (pugi::xml_node row = rowData.first_child(); row; row = row.next_sibling()) {
        ++rowCount;
    }
    packet.rows.reserve(rowCount);
    const std::size_t fieldCount = fields.size();
    for (pugi::xml_node row = rowData.first_child(); row; row = row.next_sibling()) {
        if (row.type() != pugi::node_element || std::strcmp(row.name(), "ROW") != 0) {
            continue;
        }
        std::vector<Variant> values(fieldCount);
        bool current = true;
        std::size_t expected = 0; // attributes usually come in field order
        for (pugi::xml_attribute attribute = row.first_attribute(); attribute;
             attribute = attribute.next_attribute()) {
            const char* name = attribute.name();
            std::size_t index = fieldCount;
            // Null fields are left out, so the attribute is usually at or a little after the
            // expected position.
            for (std::size_t step = 0; step < fieldCount; ++step) {
                const std::size_t i = (expected + step) % fieldCount;
                if (EqualCStrings(name, fields[i].attrName.c_str())) {
                    index = i;
                    break;
                }
            }
            for (std::size_t i = 0; index == fieldCount && i < fieldCount; ++i) {
                if (SameTextAscii(fields[i].attrName, name)) {
                    index = i;
                }
            }
            if (index < fieldCount) {
                values[index] = ReadValue(fields[index].type, attribute.value());
                expected = index + 1;
            } else if (SameTextAscii(name, "RowState")) {
                int state = 0;
                if (ReadInteger(std::string_view(attribute.value()), state) && (state & 3) != 0) {
                    current = false; // an original version or a deleted row
                }
            }
        }
        if (current) {
            packet.rows.push_back(std::move(values));
        }
    }
    return packet;
}

std::string_view WithoutBom(std::string_view bytes) {
    return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
}

} // namespace

DataPacket ParseDataPacket(std::string_view bytes) {
    bytes = WithoutBom(bytes);
    if (!IsValidUtf8(bytes)) {
        std::string text = Cp1252ToUtf8(bytes, DeclaresUtf8(bytes));
        return ParseInPlace(text.data(), text.size());
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(bytes.size() + 1);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return ParseInPlace(buffer.get(), bytes.size());
}

DataPacket LoadDataPacketFile(const std::string& fileName) {
    // One read of the file's size into a buffer that is parsed where it lies.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (in) {
        const std::streamoff size = in.tellg();
        if (size > 0) {
            const auto length = static_cast<std::size_t>(size);
            const auto buffer = std::make_unique_for_overwrite<char[]>(length + 1);
            in.seekg(0);
            if (in.read(buffer.get(), static_cast<std::streamsize>(length)) &&
                in.peek() == std::char_traits<char>::eof()) {
                const std::string_view text = WithoutBom(std::string_view(buffer.get(), length));
                if (!IsValidUtf8(text)) {
                    return ParseDataPacket(text);
                }
                return ParseInPlace(buffer.get() + (length - text.size()), text.size());
            }
        }
    }
    // Empty, unreadable or changed while read: the plain read, with its error when it fails.
    return ParseDataPacket(std::string_view(ReadWholeFile(fileName)));
}

} // namespace zr
