#include "platform/FileLock.h"

#include "WideText.h"

#include <chrono>
#include <thread>
#include <windows.h>

namespace zr {

using win32::Widen;
using win32::WindowsErrorMessage;

namespace {

// How long a lock held elsewhere is tried again: 50 times 20 ms, as on the other systems.
constexpr int kBusyAttempts = 50;
constexpr int kBusyPauseMs = 20;

// The whole file, and what may come after its end.
constexpr DWORD kWholeFile = MAXDWORD;

HANDLE OpenLockFile(const std::wstring& path, DWORD access) {
    // Shared with every other open, so that the lock, not the sharing mode, decides; a link at
    // the name is opened as itself and refused below.
    return ::CreateFileW(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         access & GENERIC_WRITE ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

ExclusiveFileLock::ExclusiveFileLock(std::string path) : path_(std::move(path)) {
    const std::wstring widePath = Widen(path_);
    HANDLE file = OpenLockFile(widePath, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // A lock file left in a folder that became read-only still excludes the others.
        file = OpenLockFile(widePath, GENERIC_READ);
    }
    if (file == INVALID_HANDLE_VALUE) {
        failure_ = "impossible d'ouvrir le fichier de verrou \"" + path_ + "\". " +
                   WindowsErrorMessage(::GetLastError());
        return;
    }
    fd_ = file;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        failure_ = "le fichier de verrou \"" + path_ + "\" n'est pas un fichier ordinaire";
        return;
    }
    // A lock held elsewhere is tried again for a moment: a program killed just before may
    // still be ending.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0;; ++attempt) {
        OVERLAPPED from{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeFile,
                         kWholeFile, &from)) {
            state_ = Outcome::Held;
            return;
        }
        error = ::GetLastError();
        if (error != ERROR_LOCK_VIOLATION || attempt >= kBusyAttempts) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
    }
    if (error == ERROR_LOCK_VIOLATION) {
        state_ = Outcome::HeldElsewhere;
    } else {
        failure_ =
            "impossible de verrouiller le fichier \"" + path_ + "\". " + WindowsErrorMessage(error);
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    // Closing the file releases its lock.
    if (fd_ != NoFileHandle) {
        ::CloseHandle(fd_);
    }
}

} // namespace zr
