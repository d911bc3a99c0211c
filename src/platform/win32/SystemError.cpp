#include "platform/SystemError.h"

#include "WideText.h"

#include <windows.h>

namespace zr {

std::string SystemErrorText(long code) {
    wchar_t* text = nullptr;
    // Language 0: the user's language, then the system's, then English.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // The system's messages end with a full stop and a line break.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    if (message.empty()) {
        return "erreur " + std::to_string(code);
    }
    return win32::Narrow(message);
}

} // namespace zr
