#include "log/VisibleText.h"

#include <cstddef>
#include <cstdint>

namespace zr {

namespace {

// Length of the valid UTF-8 sequence of two to four bytes that starts at pos, 0 when there is
// none (a stray continuation byte, an overlong form, a surrogate, a code above U+10FFFF or a
// sequence cut short), and its code point.
std::size_t MultiByteSequence(std::string_view text, std::size_t pos, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80; // range of the second byte, narrowed where the lead requires it
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - pos < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return length;
}

void AppendEscape(std::string& line, std::uint32_t code) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    line += "\\x";
    line += kHex[(code >> 4) & 0x0F];
    line += kHex[code & 0x0F];
}

} // namespace

void AppendVisibleText(std::string& line, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x20 && c < 0x7F) {
            // Printable ASCII, the common case: the whole run at once.
            std::size_t end = pos + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) < 0x7F) {
                ++end;
            }
            line.append(text, pos, end - pos);
            pos = end;
        } else if (c == '\r' || c == '\n') {
            line += ' ';
            ++pos;
        } else if (c == '\t') {
            line += '\t';
            ++pos;
        } else if (c < 0x80) {
            AppendEscape(line, c); // C0 controls and DEL
            ++pos;
        } else {
            char32_t code = 0;
            const std::size_t length = MultiByteSequence(text, pos, code);
            if (length == 0) {
                AppendEscape(line, c); // a byte outside any valid sequence
                ++pos;
            } else if (code <= 0x9F) {
                AppendEscape(line, code); // C1 controls
                pos += length;
            } else {
                line.append(text, pos, length);
                pos += length;
            }
        }
    }
}

std::string VisibleText(std::string_view text) {
    std::string line;
    AppendVisibleText(line, text);
    return line;
}

} // namespace zr
