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

namespace zr {

using namespace packet;

namespace {

// Bytes that attribute values escape: < > " & ' CR LF TAB and backslash.
struct EscapeTable {
    std::array<bool, 256> plain{};
    EscapeTable() {
        plain.fill(true);
        for (const unsigned char c : {'<', '>', '"', '&', '\'', '\r', '\n', '\t', '\\'}) {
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

// Appends text escaped for an attribute value; with unicode, characters from U+0080 up as
// decimal references. A byte that is not part of a UTF-8 sequence is read as Windows-1252, as
// the reader does, so the file is always UTF-8.
void AppendEscaped(std::string& out, std::string_view text, bool unicode) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t run = pos;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (!kEscape.plain[c] || c >= 0x80) {
                break;
            }
            ++run;
        }
        out.append(text.data() + pos, run - pos);
        if (run >= text.size()) {
            return;
        }
        const auto c = static_cast<unsigned char>(text[run]);
        pos = run + 1;
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\r':
            out += "&#013;";
            break;
        case '\n':
            out += "&#010;";
            break;
        case '\t':
            out += "&#009;";
            break;
        case '\\':
            out += "&#092;";
            break;
        default: {
            char32_t cp = 0;
            const std::size_t length = Utf8Sequence(text, run, cp);
            if (length == 0) {
                cp = Cp1252CodePoint(c);
            } else {
                pos = run + length;
            }
            if (!unicode) {
                if (length == 0) {
                    AppendUtf8(out, cp);
                } else {
                    out.append(text.data() + run, length);
                }
                break;
            }
            out += "&#";
            AppendNumber(out, static_cast<std::uint32_t>(cp));
            out += ';';
            break;
        }
        }
    }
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

void AppendValue(std::string& out, FieldType type, const Variant& value) {
    const VarType held = value.Type();
    switch (type) {
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::WideMemo:
        if (held == VarType::String) {
            AppendEscaped(out, value.StringValue(), false);
            return;
        }
        break;
    case FieldType::WideString:
        if (held == VarType::String) {
            AppendEscaped(out, value.StringValue(), true);
            return;
        }
        AppendEscaped(out, value.AsString(), true);
        return;
    case FieldType::Boolean:
        if (held == VarType::Boolean) {
            out += value.AsBoolean() ? "TRUE" : "FALSE";
            return;
        }
        break;
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::UInt8:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::UInt64:
        if (held == VarType::Integer) {
            char buffer[24];
            const auto [end, error] =
                std::to_chars(buffer, buffer + sizeof buffer, value.AsInteger());
            out.append(buffer, end);
            return;
        }
        break;
    case FieldType::Single:
    case FieldType::Float:
    case FieldType::Currency:
        if (held == VarType::Float) {
            AppendFloat(out, value.AsFloat(), type == FieldType::Single);
            return;
        }
        break;
    case FieldType::BCD:
    case FieldType::FMTBcd:
        if (held == VarType::Float) {
            AppendFixed(out, value.AsFloat());
            return;
        }
        break;
    case FieldType::Date:
        if (held == VarType::DateTime) {
            AppendDate(out, value.AsDateTime());
            return;
        }
        break;
    case FieldType::Time:
        if (held == VarType::DateTime) {
            AppendTime(out, TimeOfDayMs(value.AsDateTime()));
            return;
        }
        break;
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        if (held == VarType::DateTime) {
            const TDateTime v = value.AsDateTime();
            AppendDate(out, v);
            const std::int64_t ms = TimeOfDayMs(v);
            if (ms != 0) {
                out += 'T';
                AppendTime(out, ms);
            }
            return;
        }
        break;
    case FieldType::Blob:
        if (held == VarType::String) {
            AppendBase64(out, value.StringValue());
            return;
        }
        break;
    }
    // A value kept as read because it did not convert: written back as its text.
    AppendEscaped(out, value.AsString(), false);
}

bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The ROW attribute name of a field: the characters " ()#*!$%?" become "_". Other characters
// that XML does not allow in a name are replaced too, so the file always parses.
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

void AppendAttribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, false);
    out += '"';
}

} // namespace

std::string WriteDataPacket(const DataPacket& packet) {
    return WriteDataPacket(packet.fields, packet.rows);
}

std::string WriteDataPacket(const std::vector<TFieldDef>& fields,
                            const std::vector<std::vector<Variant>>& rows) {
    std::vector<std::string> attrNames;
    attrNames.reserve(fields.size());
    for (const TFieldDef& def : fields) {
        std::string attr = AttrName(def.Name);
        // Two columns must never share an attribute name on ROW.
        const std::string base = attr;
        for (int n = 2; std::find(attrNames.begin(), attrNames.end(), attr) != attrNames.end();
             ++n) {
            attr = base + "_" + std::to_string(n);
        }
        attrNames.push_back(std::move(attr));
    }

    std::string out;
    std::size_t estimate = 256 + fields.size() * 80;
    if (!rows.empty()) {
        std::string first;
        for (std::size_t i = 0; i < fields.size() && i < rows[0].size(); ++i) {
            if (!rows[0][i].IsNull()) {
                first += attrNames[i];
                first += "=\"\" ";
                AppendValue(first, fields[i].DataType, rows[0][i]);
            }
        }
        estimate += rows.size() * (first.size() + first.size() / 4 + 16);
    }
    out.reserve(estimate);

    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
           "Version=\"2.0\"><METADATA><FIELDS>";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TFieldDef& def = fields[i];
        const TypeName& type = NameOf(def.DataType);
        out += "<FIELD";
        if (attrNames[i] != def.Name) {
            AppendAttribute(out, "fieldname", def.Name);
        }
        AppendAttribute(out, "attrname", attrNames[i]);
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
            out += " WIDTH=\"";
            AppendNumber(out, static_cast<std::uint32_t>(
                                  def.DataType == FieldType::WideString ? def.Size * 2 : def.Size));
            out += '"';
        }
        if (isFixed && def.Precision > 0) {
            out += " DECIMALS=\"";
            AppendNumber(out, static_cast<std::uint32_t>(def.Precision));
            out += '"';
        }
        out += "/>";
    }
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (const auto& row : rows) {
        out += "<ROW";
        const std::size_t count = std::min(fields.size(), row.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (row[i].IsNull()) {
                continue;
            }
            out += ' ';
            out += attrNames[i];
            out += "=\"";
            AppendValue(out, fields[i].DataType, row[i]);
            out += '"';
        }
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

} // namespace zr
