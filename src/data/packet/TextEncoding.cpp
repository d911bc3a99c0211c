/*
 * Checks and converts text between Windows-1252 and UTF-8. Utf8Sequence is the one judge of what
 * counts as well-formed: the validity check and the conversion both step through the text with it,
 * so they agree on which bytes are stray. The conversion turns each stray byte into a code point
 * and encodes that again. The functions share no state beyond a constant table.
 */
#include "data/packet/TextEncoding.h"

#include "platform/AsciiText.h"

#include <array>
#include <bit>
#include <cstring>

namespace zr::packet {

namespace {

// Indexed by byte minus 0x80. The five bytes that Windows-1252 leaves undefined (81, 8D, 8F, 90,
// 9D) map to the code point of the same value, so every byte converts to something.
const std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

char32_t Cp1252CodePoint(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// The code point is not checked, so a surrogate would be encoded like any other value.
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

// pos must lie inside text. cp may hold a partial value when 0 is returned, so it counts only with
// a nonzero length.
std::size_t Utf8Sequence(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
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
    // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below the
    // minimum of 0x800 for three bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::size_t ValidUtf8Length(std::string_view text) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        // Runs of ASCII go 32 bytes at a time, then 8 at a time up to the first byte that is not.
        while (pos + 32 <= size) {
            std::uint64_t chunk[4];
            // Copied rather than read through a cast pointer, since text may start at any
            // alignment.
            std::memcpy(chunk, text.data() + pos, 32);
            if (((chunk[0] | chunk[1] | chunk[2] | chunk[3]) & kHighBits) != 0) {
                break;
            }
            pos += 32;
        }
        while (pos + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + pos, 8);
            const std::uint64_t high = word & kHighBits;
            if (high != 0) {
                // The ASCII bytes before it, counted from the low bits where they come first.
                if constexpr (std::endian::native == std::endian::little) {
                    // The high bit of byte k is bit 8k+7, so a first non-ASCII byte at index 2
                    // gives 23 / 8 = 2. On big-endian machines pos stays at the start of the word
                    // and the byte loop below walks it.
                    pos += static_cast<std::size_t>(std::countr_zero(high)) / 8;
                }
                break;
            }
            pos += 8;
        }
        while (pos < size && static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        }
        if (pos >= size) {
            break;
        }
        char32_t cp = 0;
        const std::size_t length = Utf8Sequence(text, pos, cp);
        if (length == 0) {
            return pos;
        }
        pos += length;
    }
    return size;
}

bool IsValidUtf8(std::string_view text) {
    return ValidUtf8Length(text) == text.size();
}

// The bytes C3 A9 stay as they are with keepUtf8; without it they are read as two characters and
// become four bytes.
std::string Cp1252ToUtf8(std::string_view bytes, bool keepUtf8) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = keepUtf8 ? Utf8Sequence(bytes, pos, cp) : 0;
        if (length > 0) {
            out.append(bytes.data() + pos, length);
            pos += length;
        } else {
            AppendUtf8(out, Cp1252CodePoint(byte));
            // Only one byte is consumed, so a valid sequence that starts right after a stray byte
            // is still recognised.
            ++pos;
        }
    }
    return out;
}

bool DeclaresUtf8(std::string_view bytes) {
    // The declaration must be at the very start: a byte order mark or a space before it gives
    // false.
    if (bytes.substr(0, 5) != "<?xml") {
        return false;
    }
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) {
        return false;
    }
    // 8 is the length of "encoding".
    std::size_t pos = at + 8;
    while (pos < declaration.size() &&
           (declaration[pos] == ' ' || declaration[pos] == '=' || declaration[pos] == '\t')) {
        ++pos;
    }
    if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\'')) {
        return false;
    }
    const char quote = declaration[pos];
    const std::size_t end = declaration.find(quote, pos + 1);
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string_view name = declaration.substr(pos + 1, end - pos - 1);
    return SameTextAscii(name, "utf-8") || SameTextAscii(name, "utf8");
}

} // namespace zr::packet
