#pragma once

#include <string>

// Text at the boundary with Windows: the program holds UTF-8, the system's "W" functions take
// and give UTF-16. Internal to the win32 backend.

namespace zr::win32 {

// Invalid UTF-8 or UTF-16 is replaced by U+FFFD rather than refused.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text);

// The system's message for a Windows error code (GetLastError()), without its line end.
std::string WindowsErrorMessage(unsigned long error);

} // namespace zr::win32
