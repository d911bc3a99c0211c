#include "platform/Autostart.h"

#include "CommandLineRules.h"
#include "WideText.h"

#include <vector>
#include <windows.h>

namespace zr {

// On Windows an entry is a value of the user's Run key: its name is the entry's name, its data
// the program path quoted as one argument.

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where the Task Manager's start-up list keeps the entries the user turned off: a binary
// value of the entry's name, whose first byte is odd while the entry is off.
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The Run key, opened with the given rights (nullptr when it cannot be).
class RunKey {
public:
    RunKey(REGSAM rights, bool create) {
        const LONG status = create ? ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                                       rights, nullptr, &key_, nullptr)
                                   : ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, rights, &key_);
        if (status != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~RunKey() {
        if (key_) {
            ::RegCloseKey(key_);
        }
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The Task Manager's mark for the entry; removed when the entry is written or removed, so
// that a fresh registration is on.
void ForgetApproval(const std::wstring& name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        ::RegDeleteValueW(key, name.c_str());
        ::RegCloseKey(key);
    }
}

bool TurnedOff(const std::wstring& name) {
    BYTE mark[16];
    DWORD size = sizeof mark;
    return ::RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), RRF_RT_REG_BINARY, nullptr,
                          mark, &size) == ERROR_SUCCESS &&
           size > 0 && (mark[0] & 1) != 0;
}

// The full form of a path, for comparing two names of one file.
std::wstring FullPath(const std::wstring& path) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return path;
    }
    std::wstring full(length, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    full.resize(written < length ? written : 0);
    return full.empty() ? path : full;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    const std::wstring fullA = FullPath(a);
    const std::wstring fullB = FullPath(b);
    return ::CompareStringOrdinal(fullA.c_str(), static_cast<int>(fullA.size()), fullB.c_str(),
                                  static_cast<int>(fullB.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

std::string AutostartDirectory() {
    return "HKEY_CURRENT_USER\\" + win32::Narrow(kRunKey);
}

void WriteAutostartEntry(const std::string& name, const std::string& data) {
    const std::string failure = "Echec à la définition des données pour '" + name + "'";
    // A quote inside the path could not be given to the program as one argument.
    if (name.empty() || data.find('"') != std::string::npos) {
        throw AutostartError(failure);
    }
    const RunKey key(KEY_SET_VALUE, true);
    const std::wstring value = win32::Widen("\"" + data + "\"");
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    if (!key.Get() ||
        ::RegSetValueExW(key.Get(), win32::Widen(name).c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(value.c_str()), bytes) != ERROR_SUCCESS) {
        throw AutostartError(failure);
    }
    ForgetApproval(win32::Widen(name));
}

void RemoveAutostartEntry(const std::string& name) noexcept {
    try {
        const RunKey key(KEY_SET_VALUE, false);
        if (key.Get() && !name.empty()) {
            ::RegDeleteValueW(key.Get(), win32::Widen(name).c_str());
            ForgetApproval(win32::Widen(name));
        }
    } catch (...) {
        // Removing is best effort.
    }
}

bool AutostartEntryExists(const std::string& name) {
    const RunKey key(KEY_QUERY_VALUE, false);
    return key.Get() && !name.empty() &&
           ::RegQueryValueExW(key.Get(), win32::Widen(name).c_str(), nullptr, nullptr, nullptr,
                              nullptr) == ERROR_SUCCESS;
}

bool AutostartStartsProgram(const std::string& name, const std::string& program) {
    if (name.empty()) {
        return false;
    }
    const std::wstring wideName = win32::Widen(name);
    // Any string value, an expandable one expanded.
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, wideName.c_str(), RRF_RT_REG_SZ, nullptr,
                       nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, wideName.c_str(), RRF_RT_REG_SZ, nullptr,
                       data.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    // Windows starts the line's program as CreateProcessW finds it.
    const std::wstring started = win32::ProgramWord(data.data());
    return !started.empty() && SameFile(started, win32::Widen(program)) && !TurnedOff(wideName);
}

} // namespace zr
