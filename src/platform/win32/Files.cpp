/*
 * Finds, opens, copies, saves and removes files on Windows, turning Windows error codes into errno
 * values, messages or exceptions. The private opening functions open a handle first, have the
 * trust rules judge that same handle, and only then pass it on, raw or wrapped in a C stream. A
 * save goes through a temporary file that is written, flushed and closed before it takes the
 * target's name, so a failed write leaves the old content in place. Ownership of a handle passes
 * along one chain, from Handle to descriptor to stream, and each step lets go only once the next
 * has taken over. Errors are read from GetLastError right after the failing call, so calls must
 * not be slipped in between.
 */
#include "platform/Files.h"

#include "WideText.h"
#include "platform/FileTrust.h"
#include "platform/SaveFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <utility>
#include <vector>
#include <windows.h>
// The security functions, after windows.h, which they need.
#include <aclapi.h>

namespace zr {

using win32::Narrow;
using win32::Widen;
using win32::WindowsErrorMessage;

namespace {

// Closes a file handle on scope exit.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    // Both values are tested because Windows calls differ in how they say there is no handle:
    // CreateFileW returns INVALID_HANDLE_VALUE, others return null.
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Gives the handle up without closing it; the caller then owns it and the destructor has
    // nothing left to do.
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    // Closes what was held before taking the new handle, so a loop may reset the same object
    // repeatedly without leaking.
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (Valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }
    // Closes and reports whether the close itself succeeded.
    bool Close() { return ::CloseHandle(Release()) != 0; }

private:
    HANDLE handle_;
};

// errno values and the Windows errors that say the same thing, for the messages and for the C
// runtime's callers (OpenCFile).
struct ErrorPair {
    int errnoValue;
    DWORD windowsError;
};
// Read in both directions. Each Windows error appears once, but an errno value may appear several
// times, and SystemErrorMessage then takes its first row: the order of rows sharing an errno
// decides the message.
constexpr ErrorPair kErrors[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {EEXIST, ERROR_FILE_EXISTS},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EACCES, ERROR_ACCESS_DENIED},
    {EACCES, ERROR_SHARING_VIOLATION},
    {EISDIR, ERROR_DIRECTORY},
    {EBUSY, ERROR_BUSY},
    {ENOSPC, ERROR_DISK_FULL},
    {ENOSPC, ERROR_HANDLE_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EINVAL, ERROR_INVALID_NAME},
    {EIO, ERROR_WRITE_FAULT},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
};

// An error missing from the table becomes EIO, so the result is never 0 and cannot be taken for
// success.
int ErrnoOf(DWORD error) {
    for (const ErrorPair& pair : kErrors) {
        if (pair.windowsError == error) {
            return pair.errnoValue;
        }
    }
    return EIO;
}

// Must directly follow the call that failed, since another Windows call may overwrite the thread's
// last error.
[[noreturn]] void ThrowLastError() {
    throw FileError(WindowsErrorMessage(::GetLastError()));
}

// An empty path is answered as a missing file, without asking Windows.
DWORD Attributes(const std::string& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(Widen(path).c_str());
}

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so larger contents go in pieces of at most 1 GiB: 3 GiB
        // and 5 bytes take three full pieces and one of 5 bytes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        // A write that succeeds with zero bytes would leave size unchanged and loop forever, so it
        // counts as a failure.
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Six random letters or digits, as mkstemp puts them on POSIX.
std::string RandomSuffix() {
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER ticks{};
    ::QueryPerformanceCounter(&ticks);
    // The process number sits in the upper half, apart from the counter, and the counter gives two
    // calls made on the same tick different seeds. The names only need to be unlikely to collide:
    // WriteFileAtomically tries another when one is taken.
    std::mt19937_64 random(static_cast<std::uint64_t>(ticks.QuadPart) ^
                           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                           counter.fetch_add(1));
    // Both bounds are inclusive and sizeof counts the terminating null, hence the 2: for "abc",
    // sizeof is 4 and the indexes run from 0 to 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kTemporaryNameChars - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = kTemporaryNameChars[pick(random)];
    }
    return suffix;
}

// One name for a file whatever path leads to it: its volume and index.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    // If either file cannot be queried the answer is false, so true is a proof of identity but
    // false is not a proof of difference.
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Sharing deletion as well lets others rename or remove the file while it is open here, and keeps
// an open from failing because another program already has it open for writing or deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

std::string ProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a strictly smaller length proves the path whole. Otherwise the buffer doubles, from 260
        // to 520 characters and so on.
        if (n < buffer.size()) {
            return Narrow(std::wstring(buffer.data(), n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string HomeDirectory() {
    std::wstring home;
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && profile[0] != L'\0') {
        home = profile;
    } else if (const wchar_t* drive = ::_wgetenv(L"HOMEDRIVE"), *path = ::_wgetenv(L"HOMEPATH");
               drive && path) {
        home = std::wstring(drive) + path;
    }
    // Stopping at three characters keeps the separator of a drive root: "C:\" stays, while
    // "C:\Users\" loses its last character. The result is empty when no variable gave a folder.
    while (home.size() > 3 && (home.back() == L'\\' || home.back() == L'/')) {
        home.pop_back();
    }
    return Narrow(home);
}

// Goes back from errno to the first matching Windows error: EACCES always reads as access denied,
// even if it came from a sharing violation. Values outside the table get the C runtime's text.
std::string SystemErrorMessage(int error) {
    for (const ErrorPair& pair : kErrors) {
        if (pair.errnoValue == error) {
            return WindowsErrorMessage(pair.windowsError);
        }
    }
    return std::strerror(error);
}

// Follows fopen's contract, returning null on failure, but shares the file fully and opens it in
// binary whether or not the mode has a "b". A first letter other than "r" or "a" is treated as
// "w". For instance "w+x" asks for read and write access, CREATE_NEW and _O_RDWR, then reaches the
// runtime as "w+".
std::FILE* OpenCFile(const std::string& path, const char* mode) {
    const char kind = mode[0];
    const bool update = std::strchr(mode, '+') != nullptr;
    const bool exclusive = std::strchr(mode, 'x') != nullptr;
    // Append asks for FILE_APPEND_DATA without the general write right, so Windows itself puts
    // each write at the end of the file, even when several programs append.
    DWORD access = kind == 'r' ? GENERIC_READ : kind == 'a' ? FILE_APPEND_DATA : GENERIC_WRITE;
    if (update) {
        access |= GENERIC_READ | (kind == 'a' ? FILE_APPEND_DATA : GENERIC_WRITE);
    }
    const DWORD disposition = kind == 'r'   ? OPEN_EXISTING
                              : kind == 'a' ? OPEN_ALWAYS
                              : exclusive   ? CREATE_NEW
                                            : CREATE_ALWAYS;
    Handle file(::CreateFileW(Widen(path).c_str(), access, kShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        errno = ErrnoOf(::GetLastError());
        return nullptr;
    }
    int flags = _O_BINARY | (kind == 'r' && !update ? _O_RDONLY : update ? _O_RDWR : _O_WRONLY);
    if (kind == 'a') {
        flags |= _O_APPEND;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), flags);
    if (fd < 0) {
        return nullptr;
    }
    // The descriptor owns the handle from here on; without the release it would be closed twice.
    // For the same reason a failed _fdopen is followed by _close alone, which closes the handle
    // too.
    file.Release();
    // The C runtime takes the same mode without the "x", which the handle already honoured.
    std::string runtimeMode;
    for (const char* c = mode; *c != '\0'; ++c) {
        if (*c != 'x') {
            runtimeMode += *c;
        }
    }
    std::FILE* stream = ::_fdopen(fd, runtimeMode.c_str());
    if (!stream) {
        ::_close(fd);
    }
    return stream;
}

// Throws PrivateFileError rather than returning an invalid handle, and the local Handle closes the
// file on each refusal. On success the caller owns the result and gives it to ClosePrivateFile.
NativeFileHandle OpenPrivateFile(const std::string& path, PrivateAccess access) {
    DWORD rights = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (access) {
    case PrivateAccess::Read:
        break;
    case PrivateAccess::Append:
        // Appending has no general read right, so what the later checks need is named here:
        // attributes for GetFileInformationByHandle, and READ_CONTROL for the owner and access
        // list. SYNCHRONIZE is for ordinary blocking writes.
        rights = FILE_APPEND_DATA | SYNCHRONIZE | READ_CONTROL | FILE_READ_ATTRIBUTES;
        disposition = OPEN_ALWAYS;
        break;
    case PrivateAccess::CreateNew:
        rights |= GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
    case PrivateAccess::Existing:
        rights |= GENERIC_WRITE;
        break;
    }
    // The link itself is opened, never what it leads to; a new file takes the folder's rights
    // (the user's own: the data folder passed the trust rules).
    Handle file(::CreateFileW(Widen(path).c_str(), rights | READ_CONTROL, kShareAll, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!file.Valid()) {
        const int error = ErrnoOf(::GetLastError());
        throw PrivateFileError(SystemErrorMessage(error), error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // A failed query is not let through: OpenedFileProblem makes the same query again and reports
    // its failure.
    if (::GetFileInformationByHandle(file.Get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw PrivateFileError("C'est un lien symbolique", ELOOP);
    }
    // The open handle is judged, not the path, so renaming or replacing the name meanwhile cannot
    // change which file was checked.
    if (std::string problem = OpenedFileProblem(file.Get(), "Le fichier"); !problem.empty()) {
        throw PrivateFileError(problem, EPERM);
    }
    return file.Release();
}

// Wraps the handle from OpenPrivateFile, whose exceptions pass straight through; failures of the
// runtime itself are reported as EMFILE.
std::FILE* OpenPrivateCFile(const std::string& path, PrivateAccess access) {
    Handle file(OpenPrivateFile(path, access));
    const int flags = _O_BINARY | (access == PrivateAccess::Read     ? _O_RDONLY
                                   : access == PrivateAccess::Append ? _O_WRONLY | _O_APPEND
                                                                     : _O_RDWR);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), flags);
    if (fd < 0) {
        throw PrivateFileError(SystemErrorMessage(EMFILE), EMFILE);
    }
    file.Release();
    // The file already exists by now, even for CreateNew, so "r+b" serves both writing cases; it
    // does not truncate, and an Existing file keeps its content until the caller overwrites it.
    const char* mode = access == PrivateAccess::Read     ? "rb"
                       : access == PrivateAccess::Append ? "ab"
                                                         : "r+b";
    std::FILE* stream = ::_fdopen(fd, mode);
    if (!stream) {
        ::_close(fd);
        throw PrivateFileError(SystemErrorMessage(EMFILE), EMFILE);
    }
    return stream;
}

void ClosePrivateFile(NativeFileHandle handle) {
    if (handle != NoFileHandle) {
        ::CloseHandle(handle);
    }
}

// False also when the attributes cannot be read, so it does not prove that the name is free;
// NameTaken has the same limit.
bool FileExists(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Zero stands for an empty file, a missing one, a folder or a failed query; callers cannot tell
// them apart. Only attribute access is requested, which does not conflict with a program that
// holds the file without sharing it.
std::int64_t FileSize(const std::string& path) {
    if (!FileExists(path)) {
        return 0;
    }
    Handle file(::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.Valid() || !::GetFileSizeEx(file.Get(), &size)) {
        return 0;
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(path), ec);
    // The final state is the answer, not the error code: a folder that already existed is a
    // success, and a file occupying the name is a failure.
    return DirectoryExists(path);
}

// Having no flags also rules out MOVEFILE_COPY_ALLOWED, so moving a file to another volume fails
// instead of turning into a copy.
bool RenameFile(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
    return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0) != 0;
}

void CopyFileOrThrow(const std::string& source, const std::string& target, bool overwrite) {
    // Identical spellings return at once, even if the file does not exist. Different spellings of
    // one file are caught below by volume and index.
    if (source == target) {
        return;
    }
    const std::wstring from = Widen(source);
    const std::wstring to = Widen(target);
    if (overwrite) {
        // Another name for the same file: copying over it would destroy the source.
        Handle in(::CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // When the target does not exist this handle is invalid and the comparison is skipped, as
        // there is nothing to destroy.
        Handle out(::CreateFileW(to.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (in.Valid() && out.Valid() && SameFile(in.Get(), out.Get())) {
            throw FileError(SystemErrorMessage(EBUSY));
        }
    }
    if (DirectoryExists(source)) {
        throw FileError(SystemErrorMessage(EISDIR));
    }
    // The last argument means "fail if the target exists", the reverse of overwrite.
    if (!::CopyFileW(from.c_str(), to.c_str(), overwrite ? FALSE : TRUE)) {
        ThrowLastError();
    }
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && ::DeleteFileW(Widen(path).c_str()) != 0;
}

bool NameTaken(const std::string& path) {
    // The attributes of a link are its own: a dangling link still takes the name.
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// What a file holds beside its bytes and what a save must keep: its attributes and its access
// list (with whether it inherits from its folder).
class FileDressing {
public:
    // Must be built before the file is replaced, as it reads what is at the path at that moment.
    // Nothing is thrown: a part that could not be read is marked as absent and PutOn skips it.
    explicit FileDressing(const std::wstring& path)
        : attributes_(::GetFileAttributesW(path.c_str())) {
        PACL dacl = nullptr;
        if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr,
                                    &descriptor_) != ERROR_SUCCESS) {
            descriptor_ = nullptr;
        }
        // Points inside descriptor_ and is not freed on its own; it stays valid until the
        // destructor frees the descriptor. That shared block is also why copying is forbidden.
        dacl_ = dacl;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        // Protected means that the list does not inherit from the folder.
        protected_ = descriptor_ != nullptr &&
                     ::GetSecurityDescriptorControl(descriptor_, &control, &revision) &&
                     (control & SE_DACL_PROTECTED) != 0;
    }
    ~FileDressing() {
        if (descriptor_ != nullptr) {
            ::LocalFree(descriptor_);
        }
    }
    FileDressing(const FileDressing&) = delete;
    FileDressing& operator=(const FileDressing&) = delete;

    // Puts them back on the file now at path. Windows' ReplaceFileW keeps them itself; other
    // implementations of it (Wine's) only move the file. Best effort.
    void PutOn(const std::wstring& path) const {
        if (dacl_ != nullptr) {
            // The inheritance state has to be stated along with the list: a protected list stays
            // cut off from the folder's entries, an unprotected one goes on receiving them.
            const SECURITY_INFORMATION what =
                DACL_SECURITY_INFORMATION | (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
            ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, what,
                                    nullptr, nullptr, dacl_, nullptr);
        }
        if (attributes_ != INVALID_FILE_ATTRIBUTES &&
            ::GetFileAttributesW(path.c_str()) != attributes_) {
            ::SetFileAttributesW(path.c_str(), attributes_);
        }
    }

private:
    DWORD attributes_;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PACL dacl_ = nullptr;
    bool protected_ = false;
};

} // namespace

// Throws FileError on failure, after deleting the temporary file if one was made. A new target is
// moved into place; an existing one goes through ReplaceFileW, with its access list and attributes
// put back afterwards.
void WriteFileAtomically(const std::string& path, const std::string& content) {
    // Always throws, and so do failWith and failAndClean: the code after each call relies on not
    // being reached.
    auto fail = [&path](const std::string& reason) {
        throw FileError("Impossible de créer le fichier \"" + path + "\". " + reason);
    };
    auto failWith = [&fail](DWORD error) { fail(WindowsErrorMessage(error)); };
    if (path.empty() || path.back() == PathDelim || path.back() == '/') {
        fail(SystemErrorMessage(EISDIR));
    }
    // Read once, before anything is written; it chooses between the move and the replace at the
    // end.
    const DWORD old = Attributes(path);
    if (old != INVALID_FILE_ATTRIBUTES) {
        if (old & FILE_ATTRIBUTE_DIRECTORY) {
            fail(SystemErrorMessage(EISDIR));
        }
        // The move needs only the folder's right: a file the user made read-only is refused
        // here, never replaced.
        if (old & FILE_ATTRIBUTE_READONLY) {
            failWith(ERROR_ACCESS_DENIED);
        }
    }
    const std::string prefix = TemporaryPrefix(path);
    std::wstring temp;
    Handle file;
    // Only a name already taken is worth another try, up to 100 times. Other errors, such as a
    // missing folder, would repeat and leave the loop at once, with the last error still intact
    // for the message.
    for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
        temp = Widen(prefix + RandomSuffix());
        // CREATE_NEW never reuses somebody else's file, and sharing nothing keeps other programs
        // from opening the half-written content.
        file.Reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid() && ::GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (!file.Valid()) {
        failWith(::GetLastError());
    }
    // The error comes in as a value because the close and the deletion may change the last error.
    // The close comes first: the file was opened without sharing deletion, so it could not be
    // deleted while held.
    auto failAndClean = [&](DWORD error) {
        file.Reset();
        ::DeleteFileW(temp.c_str());
        failWith(error);
    };
    // Flushed before the name changes hands, so that the target does not come to name content that
    // is not yet on disk.
    if (!WriteAll(file.Get(), content.data(), content.size()) || !::FlushFileBuffers(file.Get())) {
        failAndClean(::GetLastError());
    }
    // Checked because a failed close is treated as a failed save, and needed because the
    // still-open temporary file could not be moved.
    if (!file.Close()) {
        failAndClean(::GetLastError());
    }
    const std::wstring target = Widen(path);
    if (old == INVALID_FILE_ATTRIBUTES) {
        // Write-through: the move is on disk when the call returns.
        if (!::MoveFileExW(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            failAndClean(::GetLastError());
        }
        return;
    }
    // The file keeps what the user gave it (its access list, its attributes, hidden for one,
    // its creation time). A program that holds it open for a moment (an anti-virus, a backup,
    // an indexer) is waited for a little.
    const FileDressing dressing(target);
    // The wait grows by 50 ms each time and the tenth failure ends the save: 50 + 100 up to 450
    // makes at most 2.25 seconds of sleep.
    constexpr int kAttempts = 10;
    for (int attempt = 1;; ++attempt) {
        // Whether another program holds the file is asked first: a replace that fails half-way
        // may leave a file of its own behind.
        DWORD probeError = ERROR_SUCCESS;
        {
            // Asks for DELETE because a replace needs it, so a holder that does not share deletion
            // shows up here. The inner scope closes the probe before the replace starts.
            const Handle probe(::CreateFileW(target.c_str(), GENERIC_READ | DELETE, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
            probeError = probe.Valid() ? ERROR_SUCCESS : ::GetLastError();
        }
        // Only a sharing violation skips the replace. After another probe error it is still tried,
        // and its own error is the one that counts.
        if (probeError != ERROR_SHARING_VIOLATION &&
            ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                           nullptr, nullptr)) {
            dressing.PutOn(target);
            return;
        }
        const DWORD error = probeError == ERROR_SHARING_VIOLATION ? probeError : ::GetLastError();
        // These errors may pass once the other program lets go, so they are retried; a lasting
        // refusal just uses up the attempts. With ERROR_UNABLE_TO_REMOVE_REPLACED both files keep
        // their names, so the next attempt starts from the same state.
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
        if (!held || attempt == kAttempts) {
            failAndClean(error);
        }
        ::Sleep(50 * attempt);
    }
}

// The path comes back unchanged, without looking at the disk, and the optional is never empty
// here.
std::optional<std::string> SaveTarget(const std::string& path) {
    return path;
}

// Folders and links are left alone, and neither a missing file nor a failed deletion is reported.
void RemoveIfPlainFile(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::DeleteFileW(Widen(path).c_str());
    }
}

// Reads to the end instead of trusting a size asked beforehand, so a file that grows meanwhile is
// still read. A 100 KiB file typically takes reads of 64 KiB, 36 KiB and 0; an empty one gives an
// empty string, while a failure throws and drops what was read.
std::string ReadWholeFile(const std::string& path) {
    Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        ThrowLastError();
    }
    std::string content;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                        nullptr)) {
            ThrowLastError();
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer.data(), n);
    }
}

} // namespace zr
