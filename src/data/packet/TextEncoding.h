#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zr::packet {

// The code point of a Windows-1252 byte.
char32_t Cp1252CodePoint(unsigned char byte);
void AppendUtf8(std::string& out, char32_t cp);
// Length of the well-formed UTF-8 sequence at text[pos] and its code point; 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Sequence(std::string_view text, std::size_t pos, char32_t& cp);
// The length of the start of text that is well-formed UTF-8: up to the first sequence that is
// not one, or is cut off by the end of text.
std::size_t ValidUtf8Length(std::string_view text);
bool IsValidUtf8(std::string_view text);
// Windows-1252 bytes to UTF-8. With keepUtf8, well-formed UTF-8 sequences are kept and only the
// stray bytes are read as Windows-1252.
std::string Cp1252ToUtf8(std::string_view bytes, bool keepUtf8);
// True when the XML declaration names UTF-8 as the encoding.
bool DeclaresUtf8(std::string_view bytes);

} // namespace zr::packet
