#include "platform/Files.h"

#include "platform/FileTrust.h"
#include "platform/SaveFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zr {

namespace {

// Closes a descriptor on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }
    // Closes and reports the error of close itself.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies what is left of in to out: 0, else the errno of the read or write that failed.
int CopyContent(int in, int out) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            return errno;
        }
    }
}

// Gives the new file fd the owner of the file old it replaces when the process may give it
// (the owner first: changing it clears the set-id bits).
void TakeOwnerOf(int fd, const struct stat& old) {
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not allowed to give the file away: at least its group, when the user belongs to it.
        [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
}

// The process's file creation mask, read without changing it.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
        }
    }
    return 022;
}

// The file that path finally names: symbolic links are followed, a relative link from the
// folder that holds it; a dangling link gives the name it points to. nullopt with errno set
// when a link cannot be read or links go round in a loop.
std::optional<std::string> FollowLinks(const std::string& path) {
    constexpr int MaxLinks = 40;
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        if (links == MaxLinks) {
            errno = ELOOP;
            return std::nullopt;
        }
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) == buffer.size()) {
            errno = ENAMETOOLONG; // the link changed while it was read
            return std::nullopt;
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        current = link.front() == PathDelim ? link : ExtractFilePath(current) + link;
    }
}

} // namespace

std::string ProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::string SystemErrorMessage(int error) {
    char buffer[256];
    // GNU strerror_r: returns the message, which may or may not live in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(st.st_size);
}

NativeFileHandle OpenPrivateFile(const std::string& path, PrivateAccess access) {
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    switch (access) {
    case PrivateAccess::Read:
        flags |= O_RDONLY;
        break;
    case PrivateAccess::Append:
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
    case PrivateAccess::CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    case PrivateAccess::Existing:
        flags |= O_RDWR;
        break;
    }
    Fd fd(::open(path.c_str(), flags, 0600));
    if (!fd.Valid()) {
        const int error = errno;
        // Say what stands in the way rather than the system's words for it (ELOOP, ENXIO).
        struct stat st {};
        if (error != ENOENT && error != EEXIST && ::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                throw PrivateFileError("C'est un lien symbolique", error);
            }
            if (!S_ISREG(st.st_mode)) {
                throw PrivateFileError("Ce n'est pas un fichier ordinaire", error);
            }
        }
        throw PrivateFileError(SystemErrorMessage(error), error);
    }
    if (std::string problem = OpenedFileProblem(fd.Get(), "Le fichier"); !problem.empty()) {
        throw PrivateFileError(problem, EPERM);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && (st.st_mode & 077) != 0) {
        // Made by an earlier version with the usual mode: the user's alone from now on.
        ::fchmod(fd.Get(), st.st_mode & 07700);
    }
    // A regular file never blocks; the flag would only surprise a later reader.
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd.Release();
}

std::FILE* OpenPrivateCFile(const std::string& path, PrivateAccess access) {
    const char* mode = access == PrivateAccess::Read       ? "rb"
                       : access == PrivateAccess::Append   ? "ab"
                       : access == PrivateAccess::Existing ? "r+b"
                                                           : "w+b";
    Fd fd(OpenPrivateFile(path, access));
    std::FILE* file = ::fdopen(fd.Get(), mode);
    if (file == nullptr) {
        throw PrivateFileError(SystemErrorMessage(errno), errno);
    }
    fd.Release();
    return file;
}

void ClosePrivateFile(NativeFileHandle handle) {
    if (handle >= 0) {
        ::close(handle);
    }
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return DirectoryExists(path);
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
    // The file system cannot rename without replacing: a hard link fails on an existing
    // target, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

void CopyFileOrThrow(const std::string& source, const std::string& target, bool overwrite) {
    if (source == target) {
        return;
    }
    auto fail = [](int error) { throw FileError(SystemErrorMessage(error)); };
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat srcStat {};
    if (!in.Valid() || ::fstat(in.Get(), &srcStat) != 0) {
        fail(errno);
    }
    if (S_ISDIR(srcStat.st_mode)) {
        fail(EISDIR);
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? 0 : O_EXCL);
    Fd out(::open(target.c_str(), flags, srcStat.st_mode & 0777));
    if (!out.Valid()) {
        fail(errno);
    }
    const bool created = !overwrite;
    struct stat dstStat {};
    if (::fstat(out.Get(), &dstStat) != 0) {
        fail(errno);
    }
    // Another name for the same file: truncating it would destroy the source.
    if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
        fail(EBUSY);
    }
    auto failAndClean = [&](int error) {
        out.Reset();
        if (created) {
            ::unlink(target.c_str());
        }
        fail(error);
    };
    if (::ftruncate(out.Get(), 0) != 0) {
        failAndClean(errno);
    }
    if (const int error = CopyContent(in.Get(), out.Get()); error != 0) {
        failAndClean(error);
    }
    if (out.Close() != 0) {
        const int error = errno;
        if (created) {
            ::unlink(target.c_str());
        }
        fail(error);
    }
}

std::FILE* OpenCFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool NameTaken(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

void WriteFileAtomically(const std::string& path, const std::string& content) {
    auto fail = [&path](int error) {
        throw FileError("Impossible de créer le fichier \"" + path + "\". " +
                        SystemErrorMessage(error));
    };
    if (path.empty() || path.back() == PathDelim) {
        fail(EISDIR);
    }
    // A link stays a link: the file it leads to is the one replaced.
    const std::optional<std::string> resolved = FollowLinks(path);
    if (!resolved) {
        fail(errno);
    }
    const std::string& target = *resolved;
    struct stat old {};
    const bool replacing = ::lstat(target.c_str(), &old) == 0;
    if (replacing) {
        if (S_ISDIR(old.st_mode)) {
            fail(EISDIR);
        }
        // The rename needs only the folder's right: the file's own right is asked here, so
        // that a file the user made read-only is never replaced.
        if (::access(target.c_str(), W_OK) != 0) {
            fail(errno);
        }
    }
    const std::string directory = ExtractFilePath(target);
    std::string temp = TemporaryPrefix(target) + "XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        fail(errno);
    }
    auto failAndClean = [&](int error) {
        fd.Reset();
        ::unlink(temp.c_str());
        fail(error);
    };
    // The new file gets the old one's owner, then its mode; a new file gets the usual mode.
    if (replacing) {
        TakeOwnerOf(fd.Get(), old);
    }
    const mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (!WriteAll(fd.Get(), content.data(), content.size()) || ::fchmod(fd.Get(), mode) != 0 ||
        ::fsync(fd.Get()) != 0) {
        failAndClean(errno);
    }
    if (fd.Close() != 0) {
        failAndClean(errno);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        failAndClean(errno);
    }
    // Makes the rename itself durable; a file system that cannot sync a directory is no error.
    Fd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        ::fsync(dir.Get());
    }
}

std::optional<std::string> SaveTarget(const std::string& path) {
    return FollowLinks(path);
}

void RemoveIfPlainFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(path.c_str());
    }
}

std::string ReadWholeFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        throw FileError(SystemErrorMessage(errno));
    }
    std::string content;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError(SystemErrorMessage(errno));
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

} // namespace zr
