#include "data/packet/DataPacket.h"

#include "data/packet/Base64.h"
#include "data/packet/FieldTypeNames.h"
#include "data/packet/TextEncoding.h"
#include "platform/AsciiText.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace zr {

using namespace packet;

namespace {

// ASCII bytes that attribute values escape: < > " & ' CR LF TAB and backslash, and the control
// characters that XML 1.0 cannot carry at all. Bytes from 0x80 up are looked at one by one too.
struct EscapeTable {
    std::array<bool, 256> plain{};
    EscapeTable() {
        for (unsigned c = 0x20; c < 0x80; ++c) {
            plain[c] = true;
        }
        for (const unsigned char c : {'<', '>', '"', '&', '\'', '\\'}) {
            plain[c] = false;
        }
    }
};

const EscapeTable kEscape;

void AppendNumber(std::string& out, std::uint32_t value) {
    char buffer[16];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// What stands for an ASCII byte that is not written as it is: an entity or a reference, or ""
// for the control characters that no XML 1.0 file can hold, even as a reference. Those are
// dropped: a file holding one is refused by XML readers, so nothing saved in it would load back.
const char* AsciiEscape(unsigned char c) {
    switch (c) {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '\r':
        return "&#013;";
    case '\n':
        return "&#010;";
    case '\t':
        return "&#009;";
    case '\\':
        return "&#092;";
    default:
        return "";
    }
}

// The character from U+0080 up at text[pos] and the bytes it takes. A byte that is not part of
// a UTF-8 sequence is read as Windows-1252, as the reader does, so the file is always UTF-8.
struct HighCharacter {
    char32_t cp = 0;
    std::size_t length = 0;
    bool stray = false;
};

HighCharacter ReadHighCharacter(std::string_view text, std::size_t pos) {
    HighCharacter c;
    c.length = Utf8Sequence(text, pos, c.cp);
    if (c.length == 0) {
        c.cp = Cp1252CodePoint(static_cast<unsigned char>(text[pos]));
        c.length = 1;
        c.stray = true;
    }
    return c;
}

// The two non-characters XML 1.0 excludes beside the controls; dropped like them.
bool IsNonCharacter(char32_t cp) {
    return cp == 0xFFFE || cp == 0xFFFF;
}

// Appends the character from U+0080 up at text[pos], as a decimal reference with unicode; the
// bytes it took.
std::size_t AppendHighCharacter(std::string& out, std::string_view text, std::size_t pos,
                                bool unicode) {
    const HighCharacter c = ReadHighCharacter(text, pos);
    if (IsNonCharacter(c.cp)) {
        return c.length;
    }
    if (unicode) {
        out += "&#";
        AppendNumber(out, static_cast<std::uint32_t>(c.cp));
        out += ';';
    } else if (c.stray) {
        AppendUtf8(out, c.cp);
    } else {
        out.append(text.data() + pos, c.length);
    }
    return c.length;
}

// Appends text escaped for an attribute value; with unicode, characters from U+0080 up as
// decimal references.
void AppendEscaped(std::string& out, std::string_view text, bool unicode) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t run = pos;
        while (run < text.size() && kEscape.plain[static_cast<unsigned char>(text[run])]) {
            ++run;
        }
        out.append(text.data() + pos, run - pos);
        if (run >= text.size()) {
            return;
        }
        const auto c = static_cast<unsigned char>(text[run]);
        if (c < 0x80) {
            out += AsciiEscape(c);
            pos = run + 1;
        } else {
            pos = run + AppendHighCharacter(out, text, run, unicode);
        }
    }
}

// Text as a file can carry it: UTF-8 (stray bytes read as Windows-1252), without the
// characters that XML 1.0 cannot hold; nothing escaped.
std::string CarriableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            pos += AppendHighCharacter(out, text, pos, false);
            continue;
        }
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
            out += static_cast<char>(c);
        }
        ++pos;
    }
    return out;
}

void AppendTwo(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

void AppendDate(std::string& out, TDateTime value) {
    const DateParts d = DecodeDate(value);
    if (d.year >= 0 && d.year <= 9999) {
        AppendTwo(out, d.year / 100);
        AppendTwo(out, d.year % 100);
    } else {
        AppendNumber(out, static_cast<std::uint32_t>(d.year));
    }
    AppendTwo(out, d.month);
    AppendTwo(out, d.day);
}

void AppendTime(std::string& out, std::int64_t ms) {
    const auto hour = static_cast<int>(ms / 3'600'000);
    const auto minute = static_cast<int>(ms / 60'000 % 60);
    const auto rest = static_cast<int>(ms % 60'000);
    AppendTwo(out, hour);
    out += ':';
    AppendTwo(out, minute);
    out += ':';
    out += static_cast<char>('0' + rest / 10000);
    out += static_cast<char>('0' + rest / 1000 % 10);
    out += static_cast<char>('0' + rest / 100 % 10);
    AppendTwo(out, rest % 100);
}

void AppendFloat(std::string& out, double value, bool single) {
    char buffer[64];
    const auto result =
        single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
               : std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Decimal columns are plain decimal text, never an exponent ("0.0001", not "1e-04").
void AppendFixed(std::string& out, double value) {
    char buffer[400]; // room for every finite double in fixed notation
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

void AppendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// A date, then "T" and the time of day unless that is midnight.
void AppendDateTime(std::string& out, TDateTime value) {
    AppendDate(out, value);
    const std::int64_t ms = TimeOfDayMs(value);
    if (ms != 0) {
        out += 'T';
        AppendTime(out, ms);
    }
}

void AppendTemporal(std::string& out, FieldType type, TDateTime value) {
    if (type == FieldType::Date) {
        AppendDate(out, value);
    } else if (type == FieldType::Time) {
        AppendTime(out, TimeOfDayMs(value));
    } else {
        AppendDateTime(out, value);
    }
}

// Appends a value that holds its field type's kind of value.
void AppendTypedValue(std::string& out, FieldType type, const Variant& value) {
    switch (StorageType(type)) {
    case VarType::Boolean:
        out += value.AsBoolean() ? "TRUE" : "FALSE";
        break;
    case VarType::Integer:
        AppendInteger(out, value.AsInteger());
        break;
    case VarType::Float:
        if (type == FieldType::BCD || type == FieldType::FMTBcd) {
            AppendFixed(out, value.AsFloat());
        } else {
            AppendFloat(out, value.AsFloat(), type == FieldType::Single);
        }
        break;
    case VarType::DateTime:
        AppendTemporal(out, type, value.AsDateTime());
        break;
    default:
        if (type == FieldType::Blob) {
            AppendBase64(out, value.StringValue());
        } else {
            AppendEscaped(out, value.StringValue(), type == FieldType::WideString);
        }
        break;
    }
}

void AppendValue(std::string& out, FieldType type, const Variant& value) {
    if (value.Type() == StorageType(type)) {
        AppendTypedValue(out, type, value);
    } else {
        // A value kept as read because it did not convert: written back as its text (a wide
        // string column writes any value as a wide string).
        AppendEscaped(out, value.AsString(), type == FieldType::WideString);
    }
}

bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The ROW attribute name of a field name as written (see CarriableText): the characters
// " ()#*!$%?" become "_". Other characters that XML does not allow in a name are replaced too,
// so the file always parses.
std::string AttrName(const std::string& name) {
    std::string result = name;
    for (char& c : result) {
        if (!IsNameChar(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    if (result.empty() || !IsNameStart(static_cast<unsigned char>(result[0]))) {
        result = "_" + result;
    }
    return result;
}

// The names a file gives its fields: the name as written and the ROW attribute name. Two
// columns never share an attribute name ("_2", "_3"... are added to later ones).
struct WrittenNames {
    std::vector<std::string> names;
    std::vector<std::string> attrNames;

    explicit WrittenNames(const std::vector<TFieldDef>& fields) {
        std::unordered_set<std::string> taken;
        names.reserve(fields.size());
        attrNames.reserve(fields.size());
        for (const TFieldDef& def : fields) {
            names.push_back(CarriableText(def.Name));
            const std::string base = AttrName(names.back());
            std::string attr = base;
            for (int n = 2; taken.contains(attr); ++n) {
                attr = base + "_" + std::to_string(n);
            }
            taken.insert(attr);
            attrNames.push_back(std::move(attr));
        }
    }
};

void AppendAttribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, false);
    out += '"';
}

void AppendNumberAttribute(std::string& out, const char* name, int value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendNumber(out, static_cast<std::uint32_t>(value));
    out += '"';
}

void AppendFieldDef(std::string& out, const TFieldDef& def, const std::string& name,
                    const std::string& attrName) {
    const TypeName& type = NameOf(def.DataType);
    out += "<FIELD";
    if (attrName != name) {
        AppendAttribute(out, "fieldname", name);
    }
    AppendAttribute(out, "attrname", attrName);
    AppendAttribute(out, "fieldtype", type.fieldType);
    if (def.ReadOnly) {
        out += " readonly=\"true\"";
    }
    if (def.Required) {
        out += " required=\"true\"";
    }
    if (def.Hidden) {
        out += " hidden=\"true\"";
    }
    if (type.subType != nullptr) {
        AppendAttribute(out, "SUBTYPE", type.subType);
    }
    const bool isString =
        def.DataType == FieldType::String || def.DataType == FieldType::WideString;
    const bool isFixed = def.DataType == FieldType::BCD || def.DataType == FieldType::FMTBcd;
    if ((isString || isFixed) && def.Size > 0) {
        // WIDTH counts bytes: two for each character of a wide string.
        AppendNumberAttribute(out, "WIDTH",
                              def.DataType == FieldType::WideString ? def.Size * 2 : def.Size);
    }
    if (isFixed && def.Precision > 0) {
        AppendNumberAttribute(out, "DECIMALS", def.Precision);
    }
    out += "/>";
}

// A ROW element; null values are left out.
void AppendRow(std::string& out, const std::vector<TFieldDef>& fields,
               const std::vector<std::string>& attrNames, const RecordStore& rows,
               std::size_t record) {
    out += "<ROW";
    rows.ForEachValue(record, [&](std::size_t i, const Variant& value) {
        if (i >= fields.size()) {
            return;
        }
        out += ' ';
        out += attrNames[i];
        out += "=\"";
        AppendValue(out, fields[i].DataType, value);
        out += '"';
    });
    out += "/>";
}

// The size of the whole file, guessed from the first row, so that the text grows only once or
// twice.
std::size_t EstimateSize(const std::vector<TFieldDef>& fields,
                         const std::vector<std::string>& attrNames, const RecordStore& rows) {
    std::size_t estimate = 256 + fields.size() * 80;
    if (!rows.empty()) {
        std::string first;
        AppendRow(first, fields, attrNames, rows, 0);
        estimate += rows.size() * (first.size() + first.size() / 4 + 16);
    }
    return estimate;
}

} // namespace

std::string WriteDataPacket(const DataPacket& packet) {
    return WriteDataPacket(packet.fields, packet.rows);
}

std::string WriteDataPacket(const std::vector<TFieldDef>& fields, const RecordStore& rows) {
    const WrittenNames written(fields);
    std::string out;
    out.reserve(EstimateSize(fields, written.attrNames, rows));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
           "Version=\"2.0\"><METADATA><FIELDS>";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        AppendFieldDef(out, fields[i], written.names[i], written.attrNames[i]);
    }
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        AppendRow(out, fields, written.attrNames, rows, i);
    }
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

} // namespace zr
