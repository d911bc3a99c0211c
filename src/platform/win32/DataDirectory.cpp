#include "platform/DataDirectory.h"

#include "Handle.h"
#include "WideText.h"
#include "platform/Files.h"

#include <windows.h>
// The shell's header after windows.h, which it needs.
#include <shlobj.h>

namespace zr {

using win32::Narrow;
using win32::UniqueHandle;
using win32::Widen;

namespace {

std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != PathDelim) {
        path += PathDelim;
    }
    return path;
}

bool IsAbsolute(const std::string& path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.rfind("\\\\", 0) == 0;
}

// %LOCALAPPDATA% when it is an absolute path, else the system's folder of that name; "" when
// neither is known.
std::string LocalAppData() {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH && IsAbsolute(Narrow(value))) {
        return Narrow(value);
    }
    PWSTR known = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
        folder = Narrow(known);
    }
    ::CoTaskMemFree(known);
    return folder;
}

} // namespace

std::string UserDataDirectory(bool create) {
    const std::string base = LocalAppData();
    if (base.empty()) {
        return {};
    }
    // Created with the folder's inherited rights: those of the user's own profile.
    const std::string directory = WithSeparator(base) + "Zirorori";
    if (create && !DirectoryExists(directory)) {
        ForceDirectories(directory);
    }
    return WithSeparator(directory);
}

// True when a file can be made in the folder: the read-only attribute of a folder says
// nothing on Windows, only its access rights do, and trying is the one sure answer.
bool CanWriteIn(const std::string& folder) {
    const std::string probe = FreeFileName(WithSeparator(folder) + ".zirorori-essai.tmp", ".tmp");
    const UniqueHandle file(
        ::CreateFileW(Widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.Valid();
}

std::string UnknownUserFolderReason() {
    return "le dossier LOCALAPPDATA de l'utilisateur n'est pas connu";
}

} // namespace zr
