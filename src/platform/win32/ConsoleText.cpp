#include "platform/ConsoleText.h"

#include "WideText.h"

#include <cstddef>
#include <windows.h>

namespace zr {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the UTF-8 character that byte starts; 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char byte) {
    if (byte < 0x80) {
        return 1;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return 4;
    }
    return 0;
}

// True when bytes are UTF-8, but for a character cut at the end, or at the start when
// startCut.
bool IsUtf8(const std::string& bytes, bool startCut) {
    std::size_t i = 0;
    // The tail of a character whose start was cut off.
    while (startCut && i < bytes.size() && i < 3 &&
           IsContinuation(static_cast<unsigned char>(bytes[i]))) {
        ++i;
    }
    while (i < bytes.size()) {
        const std::size_t length = SequenceLength(static_cast<unsigned char>(bytes[i]));
        if (length == 0) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == bytes.size()) {
                return true; // a character cut at the end
            }
            if (!IsContinuation(static_cast<unsigned char>(bytes[i + k]))) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace

std::string ConsoleOutputText(std::string bytes, bool startCut) {
    if (bytes.empty() || IsUtf8(bytes, startCut)) {
        return bytes;
    }
    const UINT codePage = ::GetOEMCP();
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return bytes;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    return win32::Narrow(wide);
}

} // namespace zr
