#include "platform/FileTrust.h"

#include "Handle.h"
#include "WideText.h"
#include "platform/Files.h"

#include <memory>
#include <utility>
#include <vector>
#include <windows.h>
// The security headers after windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

// The rule on Windows, where rights are access control lists rather than mode bits:
//  - the folder or file is owned by the user (or by the Administrators group when the user's
//    token has it, as files made by an elevated program of the user's are);
//  - no entry of its access list lets anybody else write to it: only the user, the system
//    account and the Administrators may; an entry that is only inherited by new children does
//    not count, and a missing list (everybody may do everything) is refused;
//  - for a file, the folder that holds it passes the folder rule.
// The parents are not walked: on Windows a folder cannot be renamed or replaced through rights
// on its parent alone while it holds an open file, and the profile's own parents ("C:\Users")
// let every user make folders, which the rule of the other systems would refuse.

namespace zr {

using win32::Narrow;
using win32::UniqueHandle;
using win32::Widen;
using win32::WindowsErrorMessage;

namespace {

// The rights that change a file or folder, its contents, its rights or its owner.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The current user's SID (from the process token), kept in its buffer.
class UserSid {
public:
    UserSid() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        const UniqueHandle closer(token);
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer_.resize(size);
        if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer_.data(), size, &size)) {
            buffer_.clear();
        }
    }
    PSID Get() const {
        return buffer_.empty() ? nullptr
                               : reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid;
    }

private:
    std::vector<char> buffer_;
};

// A well-known SID, such as the system account's.
class WellKnownSid {
public:
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        ok_ = ::CreateWellKnownSid(type, nullptr, buffer_, &size) != 0;
    }
    PSID Get() { return ok_ ? static_cast<PSID>(buffer_) : nullptr; }

private:
    alignas(8) unsigned char buffer_[SECURITY_MAX_SID_SIZE]{};
    bool ok_ = false;
};

bool Same(PSID a, PSID b) {
    return a != nullptr && b != nullptr && ::EqualSid(a, b);
}

bool UserIsAdministrator(PSID administrators) {
    BOOL member = FALSE;
    return administrators != nullptr && ::CheckTokenMembership(nullptr, administrators, &member) &&
           member;
}

// An account's name for the messages: "DOMAINE\nom", or the SID's text.
std::string AccountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        return domainSize > 0 ? Narrow(domain) + "\\" + Narrow(name) : Narrow(name);
    }
    LPWSTR text = nullptr;
    std::string result = "SID inconnu";
    if (::ConvertSidToStringSidW(sid, &text)) {
        result = Narrow(text);
        ::LocalFree(text);
    }
    return result;
}

// Owner and access list of a file or folder, with the descriptor that holds them.
struct Security {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    std::unique_ptr<void, decltype(&::LocalFree)> descriptor{nullptr, &::LocalFree};
};

// The rule on the owner and access list read into security (error: how reading them went),
// what naming the file or folder in the reason.
std::string Judged(const Security& security, DWORD error, const std::string& what) {
    if (error != ERROR_SUCCESS) {
        return what + " est inaccessible. " + WindowsErrorMessage(error);
    }
    const UserSid user;
    WellKnownSid system(WinLocalSystemSid);
    WellKnownSid administrators(WinBuiltinAdministratorsSid);
    const bool ownedByUser =
        Same(security.owner, user.Get()) ||
        (Same(security.owner, administrators.Get()) && UserIsAdministrator(administrators.Get()));
    if (!ownedByUser) {
        return what + " appartient à un autre utilisateur (" + AccountName(security.owner) + ")";
    }
    if (security.dacl == nullptr) {
        return what + " est modifiable par tous";
    }
    for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(security.dacl, i, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kWriteRights) == 0 || Same(sid, user.Get()) ||
            Same(sid, system.Get()) || Same(sid, administrators.Get())) {
            continue;
        }
        return what + " est modifiable par « " + AccountName(sid) + " »";
    }
    return {};
}

// The rule on one file or folder named by path.
std::string RightsProblem(const std::string& path, const std::string& what) {
    Security security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(
        Widen(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &security.owner, nullptr, &security.dacl, nullptr, &descriptor);
    security.descriptor.reset(descriptor);
    return Judged(security, error, what);
}

// The rule on the file or folder open at handle: what was opened, whatever its name is now.
std::string HandleRightsProblem(HANDLE handle, const std::string& what) {
    Security security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(
        handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &security.owner, nullptr, &security.dacl, nullptr, &descriptor);
    security.descriptor.reset(descriptor);
    return Judged(security, error, what);
}

// The owner's name of the file or folder open at handle.
std::string OwnerOf(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "SID inconnu";
    }
    std::string name = AccountName(owner);
    ::LocalFree(descriptor);
    return name;
}

// Opens a folder for reading its rights only, sharing everything but its removal or renaming:
// while held, the folder stays where it was judged.
UniqueHandle OpenFolderHandle(const std::string& path, bool followLink) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return UniqueHandle(::CreateFileW(Widen(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      flags, nullptr));
}

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path;
}

} // namespace

std::string FolderTrustProblem(const std::string& path) {
    const std::string given = WithoutTrailingSeparators(path);
    const std::string what = "le dossier \"" + given + "\"";
    const DWORD attributes = ::GetFileAttributesW(Widen(given).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return what + " n'existe pas";
        }
        return what + " est inaccessible. " + WindowsErrorMessage(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return what + " n'est pas un dossier";
    }
    return RightsProblem(given, what);
}

std::string FileTrustProblem(const std::string& path) {
    const std::string what = "le fichier \"" + path + "\"";
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return what + " est inaccessible. " + WindowsErrorMessage(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return what + " n'est pas un fichier ordinaire";
    }
    if (std::string problem = RightsProblem(path, what); !problem.empty()) {
        return problem;
    }
    const std::string folder = ExtractFilePath(path);
    return FolderTrustProblem(folder.empty() ? "." : folder);
}

TrustedFolder OpenTrustedFolder(const std::string& path, std::string& problem) {
    const std::string given = WithoutTrailingSeparators(path);
    const std::string what = "le dossier \"" + given + "\"";
    problem = FolderTrustProblem(given);
    if (!problem.empty()) {
        return {};
    }
    // A junction or link of another account could be turned elsewhere: refused as on the other
    // systems.
    UniqueHandle handle = OpenFolderHandle(given, false);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle.Valid() && ::GetFileInformationByHandle(handle.Get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (!HandleRightsProblem(handle.Get(), what).empty()) {
            problem = what + " passe par un lien de " + OwnerOf(handle.Get());
            return {};
        }
        handle = OpenFolderHandle(given, true);
    }
    if (!handle.Valid()) {
        problem = what + " est inaccessible. " + WindowsErrorMessage(::GetLastError());
        return {};
    }
    // Judged again by the handle held: what was opened is what is kept, and while it is held
    // the folder cannot be moved or replaced.
    problem = HandleRightsProblem(handle.Get(), what);
    if (!problem.empty()) {
        return {};
    }
    return TrustedFolder(handle.Release(), given.back() == '\\' ? given : given + '\\');
}

TrustedFolder OpenPrivateFolder(const std::string& path, std::string& problem) {
    const std::string given = WithoutTrailingSeparators(path);
    // Created with the data folder's inherited rights: the user's own.
    ::CreateDirectoryW(Widen(given).c_str(), nullptr);
    UniqueHandle link = OpenFolderHandle(given, false);
    BY_HANDLE_FILE_INFORMATION info{};
    if (link.Valid() && ::GetFileInformationByHandle(link.Get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problem = "le dossier \"" + given + "\" est un lien symbolique";
        return {};
    }
    return OpenTrustedFolder(given, problem);
}

std::string CurrentUserName() {
    wchar_t name[257];
    DWORD size = 257;
    return ::GetUserNameW(name, &size) ? Narrow(name) : std::string("utilisateur inconnu");
}

std::string OpenedFileProblem(NativeFileHandle handle, const std::string& what) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return what + " est inaccessible. " + WindowsErrorMessage(::GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return what + " n'est pas un fichier ordinaire";
    }
    if (std::string problem = HandleRightsProblem(handle, what); !problem.empty()) {
        return problem;
    }
    if (info.nNumberOfLinks > 1) {
        return what + " a d'autres noms (liens physiques)";
    }
    return {};
}

} // namespace zr
