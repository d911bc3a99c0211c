/*
 * Turns values into text that a script can parse or a terminal can line up: JSON strings,
 * tab-separated fields, ISO dates and padded columns. JSON escaping and column widths share one
 * UTF-8 decoder, so both take the same bytes for a character. The functions keep no state between
 * calls and can be called in any order.
 */
#include "cli/OutputFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zr {

namespace {

// Length of the valid UTF-8 sequence at text[at] and its code point; 0 when the byte there
// starts none (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
    // The caller must pass at < text.size(), since this byte is read unchecked.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        // The mask keeps the lead byte's payload bits, and least is the smallest code point that
        // needs this length. C0 80 decodes to 0, below 0x80, and is refused as overlong.
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to length - 1 bytes past the lead: a sequence cut
    // off by the end of the text is invalid.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each following byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        code = code << 6 | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::string Hex4(std::uint32_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(code));
    return text;
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = Utf8Sequence(text, i, code);
        if (length == 0) {
            json += "\\ufffd";
            // Skips one byte only, so a valid character right after the bad byte is still kept.
            ++i;
            continue;
        }
        switch (code) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
                json += Hex4(code);
            } else {
                json.append(text, i, length);
            }
        }
        i += length;
    }
    json += '"';
    return json;
}

std::string TsvField(std::string_view text) {
    std::string field;
    field.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because where char is signed the bytes of accented letters would be negative
        // and pass the < 0x20 test below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            // Doubling the backslash keeps a literal \t in the text distinct from an escaped tab.
            field += "\\\\";
        } else if (c == '\t') {
            field += "\\t";
        } else if (c == '\n') {
            field += "\\n";
        } else if (c == '\r') {
            field += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            field += escaped;
        } else {
            field += c;
        }
    }
    return field;
}

std::string IsoDateTime(TDateTime value) {
    if (value == 0) {
        return {};
    }
    // Whole seconds, as the dates of the terminal text show them.
    const std::int64_t ms = std::llround(value * static_cast<double>(MsPerDay));
    // Rounding to milliseconds first keeps a floating-point value a hair under 08:05:00 from
    // showing as 08:04:59. The remainder is then dropped: 29100700 ms becomes 29100000, still
    // 08:05:00.
    const TDateTime rounded = static_cast<double>(ms - ms % 1000) / static_cast<double>(MsPerDay);
    const DateParts date = DecodeDate(rounded);
    const TimeParts time = DecodeTime(rounded);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month,
                  date.day, time.hour, time.minute, time.second);
    return text;
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); ++width) {
        std::uint32_t code = 0;
        // Advances by at least one byte, as an invalid byte has length 0 and would loop forever.
        i += std::max<std::size_t>(Utf8Sequence(text, i, code), 1);
    }
    return width;
}

std::string Columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; widths only grows.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                // Never underflows, as widths[c] is the maximum over these same cells. A
                // two-character cell in a column five wide gets 5 - 2 + 2 = 5 blanks.
                line.append(widths[c] - DisplayWidth(row[c]) + 2, ' ');
            }
        }
        // Empty cells at the end of a row would otherwise leave the padding of earlier columns
        // behind.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line + '\n';
    }
    return text;
}

} // namespace zr
