/*
 * Converts between the XML text of a DATAPACKET document and a DataPacket of field definitions
 * plus rows of Variants. On the way in, bytes lose their byte order mark, are turned into UTF-8
 * when they are not valid UTF-8 already, and are then parsed in a buffer the parser may overwrite;
 * FIELD elements become definitions, and the attributes of each ROW are matched to them by name
 * and converted by field type. On the way out, fields first get unique attribute names and the XML
 * is then appended piece by piece to one string. Both directions share the type name table and the
 * encoding helpers. A value that does not fit its field's type travels as plain text both ways
 * instead of failing the document.
 */
#include "data/DataPacket.h"

#include "data/DataError.h"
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

namespace {

// ---------------------------------------------------------------------------------------------
// Text encodings

const std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80 to 0x9F a Windows-1252 byte equals its code point, so 0xE9 gives U+00E9, while 0x80
// goes through the table and gives U+20AC. The five bytes without a character map to the control
// code of the same value, so there is no failure case.
char32_t Cp1252CodePoint(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

// Does not check cp, so the caller must pass a valid code point. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at text[pos] and its code point; 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Sequence(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The lead byte fixes the length, the first payload bits and the smallest code point that
    // really needs that length.
    std::size_t length = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong forms, so the range begins at C2. Continuation bytes and
    // F5 upwards fall through to the final else.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected here, which also keeps the loop below
    // inside the view.
    if (pos + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 AF is an overlong "/", ED A0 80 is the
    // surrogate U+D800, and F4 90 80 80 comes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Decides for both load paths whether the bytes can be parsed as they are. Empty text counts as
// valid.
bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        // Runs of ASCII go 32 bytes at a time.
        while (pos + 32 <= size) {
            // The copy into an array avoids reading 64-bit words from an unaligned address. ORing
            // the four words leaves a top bit set if one of the 32 bytes is not ASCII.
            std::uint64_t chunk[4];
            std::memcpy(chunk, text.data() + pos, 32);
            if (((chunk[0] | chunk[1] | chunk[2] | chunk[3]) & 0x8080808080808080ULL) != 0) {
                break;
            }
            pos += 32;
        }
        // Walks up to the byte that stopped the block loop, or through a tail shorter than 32
        // bytes.
        while (pos < size && static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        }
        if (pos >= size) {
            break;
        }
        char32_t cp = 0;
        const std::size_t length = Utf8Sequence(text, pos, cp);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

// Windows-1252 bytes to UTF-8. With keepUtf8, well-formed UTF-8 sequences are kept and only the
// stray bytes are read as Windows-1252.
std::string Cp1252ToUtf8(std::string_view bytes, bool keepUtf8) {
    std::string out;
    // The extra eighth is only a guess at the growth from multi-byte characters; the string still
    // grows if it is too small.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        char32_t cp = 0;
        // The bytes C3 A9 stay one character, U+00E9, when keepUtf8 is set; without it each is
        // read alone and they become U+00C3 and U+00A9.
        const std::size_t length = keepUtf8 ? Utf8Sequence(bytes, pos, cp) : 0;
        if (length > 0) {
            out.append(bytes.data() + pos, length);
            pos += length;
        } else {
            AppendUtf8(out, Cp1252CodePoint(byte));
            ++pos;
        }
    }
    return out;
}

// True when the XML declaration names UTF-8 as the encoding.
bool DeclaresUtf8(std::string_view bytes) {
    // The declaration must be the very first thing in the text, so a byte order mark has to be
    // removed before the call.
    if (bytes.substr(0, 5) != "<?xml") {
        return false;
    }
    // If "?>" is missing, find returns npos and the whole text is searched as the declaration.
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) {
        return false;
    }
    // Steps over the eight letters of "encoding", then over the equals sign and blanks around it.
    std::size_t pos = at + 8;
    while (pos < declaration.size() &&
           (declaration[pos] == ' ' || declaration[pos] == '=' || declaration[pos] == '\t')) {
        ++pos;
    }
    if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\'')) {
        return false;
    }
    // The value may stand in either kind of quote, and must be closed by the same kind that opened
    // it.
    const char quote = declaration[pos];
    const std::size_t end = declaration.find(quote, pos + 1);
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string_view name = declaration.substr(pos + 1, end - pos - 1);
    return SameTextAscii(name, "utf-8") || SameTextAscii(name, "utf8");
}

// ---------------------------------------------------------------------------------------------
// Field types

struct TypeName {
    FieldType type;
    const char* fieldType;
    const char* subType; // written SUBTYPE, or nullptr
};

// The order matters. Reading takes the first row whose fieldType matches, so Float must stay ahead
// of Currency, and Blob ahead of Memo and WideMemo; ReadFieldType then refines that first match by
// subtype. Row 0 is also the fallback of NameOf.
const TypeName kTypeNames[] = {
    {FieldType::String, "string", nullptr},
    {FieldType::WideString, "string.uni", nullptr},
    {FieldType::Boolean, "boolean", nullptr},
    {FieldType::Int8, "i1", nullptr},
    {FieldType::Int16, "i2", nullptr},
    {FieldType::Int32, "i4", nullptr},
    {FieldType::Int64, "i8", nullptr},
    {FieldType::UInt8, "ui1", nullptr},
    {FieldType::UInt16, "ui2", nullptr},
    {FieldType::UInt32, "ui4", nullptr},
    {FieldType::UInt64, "ui8", nullptr},
    {FieldType::Single, "r4", nullptr},
    {FieldType::Float, "r8", nullptr},
    {FieldType::Currency, "r8", "Money"},
    {FieldType::BCD, "fixed", nullptr},
    {FieldType::FMTBcd, "fixedFMT", nullptr},
    {FieldType::Date, "date", nullptr},
    {FieldType::Time, "time", nullptr},
    {FieldType::DateTime, "dateTime", nullptr},
    {FieldType::TimeStamp, "SQLdateTime", nullptr},
    {FieldType::Blob, "bin.hex", "Binary"},
    {FieldType::Memo, "bin.hex", "Text"},
    {FieldType::WideMemo, "bin.hex", "WideText"},
};

// The result refers to the static table, so it stays valid. A type with no row is written as
// "string".
const TypeName& NameOf(FieldType type) {
    for (const TypeName& name : kTypeNames) {
        if (name.type == type) {
            return name;
        }
    }
    return kTypeNames[0];
}

// Names compare without regard to ASCII case. "r8" first matches Float and becomes Currency if the
// subtype is "Money"; an unknown subtype keeps the base type. On false, type is left untouched.
bool ReadFieldType(std::string_view fieldType, std::string_view subType, FieldType& type) {
    for (const TypeName& name : kTypeNames) {
        if (SameTextAscii(fieldType, name.fieldType)) {
            type = name.type;
            if (type == FieldType::Float && SameTextAscii(subType, "Money")) {
                type = FieldType::Currency;
            } else if (type == FieldType::Blob && SameTextAscii(subType, "Text")) {
                type = FieldType::Memo;
            } else if (type == FieldType::Blob && SameTextAscii(subType, "WideText")) {
                type = FieldType::WideMemo;
            }
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Base64

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes make a 24-bit number that is cut into four 6-bit indexes, so "Man" becomes "TWFu".
// The output has no line breaks.
void AppendBase64(std::string& out, std::string_view data) {
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += kBase64[(n >> 6) & 63];
        out += kBase64[n & 63];
    }
    // A single leftover byte fills two characters and needs two pad signs: "M" becomes "TQ==".
    if (i + 1 == data.size()) {
        const auto n = static_cast<unsigned char>(data[i]) << 16;
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        // Two leftover bytes, handled next, fill three characters and need one pad sign: "Ma"
        // becomes "TWE=".
        out += "==";
    } else if (i + 2 == data.size()) {
        const auto n = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += kBase64[(n >> 6) & 63];
        out += '=';
    }
}

// Bytes are appended to out as they are completed, so out may hold a partial result when this
// returns false. Blanks and line breaks are skipped, and missing padding is accepted.
bool DecodeBase64(std::string_view text, std::string& out) {
    unsigned buffer = 0;
    int bits = 0;
    bool padding = false;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            padding = true;
            continue;
        } else if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
            continue;
        } else {
            return false;
        }
        // Only padding and blanks may follow the first "="; further data makes the text invalid.
        if (padding) {
            return false;
        }
        // Bits already delivered drift to the top of the buffer and fall off, which is harmless
        // because only the lowest ones are read. For "TQ", 19 * 64 + 16 is 1232 with 12 bits held;
        // shifting right by 4 gives 77, which is "M", and the 4 spare bits are dropped.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading values

bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    // Reads exactly count digits, with no sign or blank allowed. When a later character is wrong,
    // value may already hold part of the number, so use it only on true.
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
    // The length of the part after the second colon decides which of the three forms it is.
    // "14:30:05250" leaves "05250", which is 5 seconds and 250 ms.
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
    // Keeps the result within one day: hour 24 and second 60 are refused.
    if (hour > 23 || minute > 59 || secondsMs > 59999) {
        return false;
    }
    // For "14:30:05250" this is (14 * 60 + 30) * 60000 + 5250 = 52205250. ms is set only on
    // success.
    ms = (static_cast<std::int64_t>(hour) * 60 + minute) * 60000 + secondsMs;
    return true;
}

// Takes "20240229" or "2024-02-29". The digits are read inside the conditions, which is why the
// two accepting branches are empty.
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
    // Eight digits need not be a real day, so the parts are checked before they are encoded.
    if (!IsValidDate(year, month, day)) {
        return false;
    }
    value = EncodeDate(year, month, day);
    return true;
}

// from_chars accepts a minus sign but no plus sign, so one leading plus is removed first. The
// whole text must be used up: "12 " and "12x" fail, as do empty text and numbers too large for T.
// value may have been changed by a failed call.
template <typename T> bool ReadInteger(std::string_view text, T& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// from_chars ignores the locale, so the decimal separator is always a point. It also accepts words
// such as "inf" and "nan", which the isfinite test turns down.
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

// Both bounds are inclusive. With the Int8 limits "127" becomes a number, while "300" comes back
// as the string "300".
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
    // Text types are handled first because empty text is a real value for them; for the other
    // types an empty attribute means null.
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
        // Only the first letter counts, so "TRUE", "true" and "T" all read as true.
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
        // Integers are held in a signed 64-bit value, so the upper half of the unsigned range does
        // not fit. Such numbers stay text, and AppendValue writes the same digits back.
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
            // Rounding to float here gives a Single field the value a 4-byte column would hold,
            // which AppendFloat can then write in its short form.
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
            // A time alone is stored as a fraction of a day, with no date part.
            return Variant::FromDateTime(static_cast<double>(ms) / static_cast<double>(MsPerDay));
        }
        break;
    }
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        TDateTime date = 0;
        std::int64_t ms = 0;
        // A date without a time is taken only in the eight-digit form here; "2024-02-29" matches
        // neither test and is kept as text.
        if (text.size() == 8 && ReadDate(text, date)) {
            return Variant::FromDateTime(date);
        }
        if (text.size() > 9 && (text[8] == 'T' || text[8] == ' ') &&
            ReadDate(text.substr(0, 8), date) && ReadTime(text.substr(9), ms)) {
            const double time = static_cast<double>(ms) / static_cast<double>(MsPerDay);
            // Before day zero the fraction counts away from zero, so day -5 with a quarter of a
            // day is stored as -5.25, not -4.75.
            return Variant::FromDateTime(date >= 0 ? date + time : date - time);
        }
        break;
    }
    case FieldType::Blob: {
        std::string bytes;
        // If decoding fails, the partly filled bytes are dropped and the original text is kept.
        if (DecodeBase64(text, bytes)) {
            return Variant(std::move(bytes));
        }
        break;
    }
    default:
        break;
    }
    // Each case that could not convert its text breaks out to here.
    return Variant(std::string(text));
}

// ---------------------------------------------------------------------------------------------
// Writing

// Bytes that attribute values escape: < > " & ' CR LF TAB and backslash.
struct EscapeTable {
    // Indexed by unsigned byte. Bytes from 0x80 up are marked plain here, so AppendEscaped has to
    // test for them separately.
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
    // Ten digits are the most a 32-bit value needs, so the conversion cannot run out of room and
    // its error is not checked.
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
        // Finds the longest stretch that needs no change and copies it in one append; after that,
        // one special character is handled per pass of the outer loop.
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
        // Continues after this byte by default. The multi-byte case below moves pos further, past
        // the whole sequence.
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
        // Line breaks and tabs go out as references because an XML parser that normalises
        // attribute values would turn the raw characters into spaces.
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
            // The bytes C3 A9 give length 2 and U+00E9: written as "&#233;" with unicode, else
            // copied unchanged. A lone E9 gives length 0, is read as U+00E9 too, and is written as
            // C3 A9 when unicode is off.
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

// Writes just the last two digits, with a leading zero: 7 gives "07" and 123 gives "23". The value
// must not be negative, or the characters would not be digits.
void AppendTwo(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// Writes YYYYMMDD without separators, the eight-digit form ReadDate takes. The year goes out as
// two pairs, so 2024 is "20" then "24" and the year 33 keeps its leading zeros.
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

// The counterpart of ReadTime for a time of day in milliseconds. 52205250 splits into hour 14,
// minute 30 and a rest of 5250, which is padded to five digits: "14:30:05250".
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

// to_chars writes the shortest text that reads back as the same value, whatever the locale.
// Narrowing to float first matters: 0.1 held as a float would otherwise show the extra digits of
// its double form.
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

// A value is written in its field's format only if the Variant holds the matching kind; otherwise
// the case breaks out to the plain text at the end. Callers leave out nulls before calling.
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
    // The one type whose characters from U+0080 up are written as numeric references, including
    // when the value held is not a string.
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
            // A signed 64-bit number needs at most 20 characters with its sign, so the buffer is
            // large enough.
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
            // Midnight is written as the date alone; ReadValue takes eight digits as that day with
            // no time, so nothing is lost.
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

// Works on bytes, not characters. Accepting everything from 0x80 up keeps multi-byte UTF-8 letters
// whole instead of replacing them byte by byte.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The ROW attribute name of a field: the characters " ()#*!$%?" become "_". Other characters
// that XML does not allow in a name are replaced too, so the file always parses.
std::string AttrName(const std::string& name) {
    // "Unit Price" becomes "Unit_Price", "1st" becomes "_1st" because a name cannot start with a
    // digit, and an empty name becomes "_". Different names can end up equal, so WriteDataPacket
    // makes them unique afterwards.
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

// Only the value is escaped; name goes out as it stands and must already be a valid XML name.
void AppendAttribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, false);
    out += '"';
}

// strcmp(a, b) == 0 for the short names of attributes, without a call.
inline bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// What row matching needs to know of a field. Its list runs parallel to packet.fields, so one
// index serves both.
struct ParsedField {
    FieldType type;
    std::string attrName;
};

} // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// Parses the UTF-8 text at data, modifying it in place.
DataPacket ParseInPlace(char* data, std::size_t size) {
    // The document points into data, so the buffer must outlive it. The returned packet holds its
    // own copies of names and values, and the caller may free the buffer afterwards.
    pugi::xml_document document;
    // Only references are decoded: raw CR, LF and TAB in values are kept as they are.
    const pugi::xml_parse_result parsed =
        document.load_buffer_inplace(data, size, pugi::parse_escapes, pugi::encoding_utf8);
    if (!parsed) {
        throw DataPacketError(Format(msg::InvalidDataPacket, parsed.description()));
    }
    // Element names must match in exact case, whereas the attribute names further down are
    // compared without regard to ASCII case.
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
        // These views point into the parsed document and are copied into strings before the packet
        // is returned.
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
        // An unknown type rejects the whole document, even if the field has no name, because this
        // test comes before the name test.
        if (!ReadFieldType(fieldType, subType, def.DataType)) {
            throw DataPacketError(
                Format(msg::InvalidDataPacket, "fieldtype \"" + std::string(fieldType) + "\""));
        }
        if (!hasAttrName && !hasFieldName) {
            continue; // a column without a name cannot be matched
        }
        // fieldname is the real column name and attrname the one used on ROW; whichever is missing
        // is replaced by the other.
        def.Name = std::string(hasFieldName ? fieldName : attrName);
        int number = 0;
        // A missing, malformed or non-positive width leaves the definition's default size.
        if (ReadInteger(width, number) && number > 0) {
            // The width of a wide string counts two bytes per character, so 40 becomes a size of
            // 20. WriteDataPacket doubles it again.
            def.Size = def.DataType == FieldType::WideString ? number / 2 : number;
        }
        if (ReadInteger(decimals, number) && number > 0) {
            def.Precision = number;
        }
        // Both lists must grow together, in the same pass, or the row values would land in the
        // wrong columns.
        fields.push_back({def.DataType, std::string(hasAttrName ? attrName : fieldName)});
        packet.fields.push_back(std::move(def));
    }

    // Without a ROWDATA element this is a null node; both loops then find no children and the
    // packet has no rows.
    const pugi::xml_node rowData = root.child("ROWDATA");
    // Counts every child node, including ones that are skipped later, so it is an upper bound used
    // just to reserve space.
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
        // Starts with one default Variant per field, so a field whose attribute is absent keeps
        // that default.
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
                // The search wraps round: with 5 fields and expected at 3 it tries 3, 4, 0, 1, 2.
                // With no fields the loop does not run, so there is no division by zero.
                const std::size_t i = (expected + step) % fieldCount;
                if (SameText(name, fields[i].attrName.c_str())) {
                    index = i;
                    break;
                }
            }
            // Runs only if no exact match was found, this time ignoring ASCII case. Trying exact
            // names first keeps apart two columns that differ only in case.
            for (std::size_t i = 0; index == fieldCount && i < fieldCount; ++i) {
                if (SameTextAscii(fields[i].attrName, name)) {
                    index = i;
                }
            }
            // Fields are looked up before RowState, so a column that is itself called RowState is
            // read as data.
            if (index < fieldCount) {
                values[index] = ReadValue(fields[index].type, attribute.value());
                expected = index + 1;
            } else if (SameTextAscii(name, "RowState")) {
                int state = 0;
                // The row is dropped if either of the two lowest bits is set: 1, 2 and 6 drop it,
                // while 4 and 8 keep it. A state that is not a number keeps the row.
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

// The result is a view into the same storage, which LoadDataPacketFile relies on when it works out
// where the text starts.
std::string_view WithoutBom(std::string_view bytes) {
    return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
}

} // namespace

DataPacket ParseDataPacket(std::string_view bytes) {
    bytes = WithoutBom(bytes);
    if (!IsValidUtf8(bytes)) {
        // If the text declares UTF-8, its intact sequences are kept and just the stray bytes
        // converted; otherwise every byte from 0x80 up is taken as Windows-1252.
        std::string text = Cp1252ToUtf8(bytes, DeclaresUtf8(bytes));
        return ParseInPlace(text.data(), text.size());
    }
    // The parser writes into its input, so the caller's read-only bytes are copied first. The
    // buffer is left uninitialised because the copy fills the part that is used.
    const auto buffer = std::make_unique_for_overwrite<char[]>(bytes.size() + 1);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return ParseInPlace(buffer.get(), bytes.size());
}

DataPacket LoadDataPacketFile(const std::string& fileName) {
    // One read of the file's size into a buffer that is parsed where it lies.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (in) {
        // The stream was opened at its end, so the position is the file size; the seek below
        // returns to the start before reading.
        const std::streamoff size = in.tellg();
        if (size > 0) {
            const auto length = static_cast<std::size_t>(size);
            const auto buffer = std::make_unique_for_overwrite<char[]>(length + 1);
            in.seekg(0);
            // All the bytes must arrive and nothing may follow them. A file that shrank or grew in
            // the meantime fails this test and takes the plain read below.
            if (in.read(buffer.get(), static_cast<std::streamsize>(length)) &&
                in.peek() == std::char_traits<char>::eof()) {
                const std::string_view text = WithoutBom(std::string_view(buffer.get(), length));
                if (!IsValidUtf8(text)) {
                    // Conversion changes the length of the text, so it cannot be done in this
                    // buffer; ParseDataPacket builds a new one.
                    return ParseDataPacket(text);
                }
                // Skips the byte order mark, if there was one: 100 bytes read with 97 left as text
                // gives an offset of 3, otherwise 0.
                return ParseInPlace(buffer.get() + (length - text.size()), text.size());
            }
        }
    }
    // Empty, unreadable or changed while read: the plain read, with its error when it fails.
    return ParseDataPacket(std::string_view(ReadWholeFile(fileName)));
}

std::string WriteDataPacket(const DataPacket& packet) {
    return WriteDataPacket(packet.fields, packet.rows);
}

std::string WriteDataPacket(const std::vector<TFieldDef>& fields,
                            const std::vector<std::vector<Variant>>& rows) {
    // Attribute names are settled before anything is written, because the FIELD elements and each
    // ROW must use the same ones.
    std::vector<std::string> attrNames;
    attrNames.reserve(fields.size());
    for (const TFieldDef& def : fields) {
        std::string attr = AttrName(def.Name);
        // Two columns must never share an attribute name on ROW.
        const std::string base = attr;
        // Each try is built from the base name, so "A B", "A#B" and "A_B" become "A_B", "A_B_2"
        // and "A_B_3". The comparison is case-sensitive, as is the reader's first search.
        for (int n = 2; std::find(attrNames.begin(), attrNames.end(), attr) != attrNames.end();
             ++n) {
            attr = base + "_" + std::to_string(n);
        }
        attrNames.push_back(std::move(attr));
    }

    std::string out;
    // Only sizes the reservation, using the first row as a sample: 100 characters there count as
    // 100 + 25 + 16 = 141 per row. A poor guess costs reallocations, not correctness.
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
        // The real name is written only if it had to be changed, for example "Unit Price" beside
        // the attribute name "Unit_Price". Without it the reader takes attrname as the column
        // name.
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
        // Sizes of other types, such as memos and blobs, are not written and are therefore lost on
        // a round trip.
        if ((isString || isFixed) && def.Size > 0) {
            out += " WIDTH=\"";
            // The inverse of the halving in ParseInPlace: a wide string of size 20 is written with
            // width 40.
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
        // Values belong to fields by position. A row shorter than the field list leaves its last
        // fields out, and surplus values are ignored.
        const std::size_t count = std::min(fields.size(), row.size());
        for (std::size_t i = 0; i < count; ++i) {
            // Leaving the attribute out is what marks a null. An empty string is still written as
            // an empty attribute, so text fields can tell the two apart when read back.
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
