#include "platform/Autostart.h"

#include "WideText.h"

#include <windows.h>

namespace zr {

// On Windows an entry is a value of the user's Run key: its name is the entry's name, its data
// the program path quoted as one argument.

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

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
}

void RemoveAutostartEntry(const std::string& name) noexcept {
    try {
        const RunKey key(KEY_SET_VALUE, false);
        if (key.Get() && !name.empty()) {
            ::RegDeleteValueW(key.Get(), win32::Widen(name).c_str());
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

} // namespace zr
