#include "platform/FileTrust.h"

#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zr {

namespace {

constexpr std::size_t AccountBufferSize = 16384;

std::string UserName(uid_t uid) {
    std::vector<char> buffer(AccountBufferSize);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(AccountBufferSize);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->gr_name;
    }
    return "gid " + std::to_string(gid);
}

// The user's private group: the primary group, named like the user, no other member listed,
// no other account with it as primary group. The accounts are walked only when a group write
// bit asks the question, which is rare.
bool IsPrivateGroup(gid_t gid) {
    const uid_t uid = ::getuid();
    std::vector<char> userBuffer(AccountBufferSize);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(uid, &user, userBuffer.data(), userBuffer.size(), &foundUser) != 0 ||
        !foundUser || user.pw_gid != gid) {
        return false;
    }
    const std::string userName = user.pw_name;

    std::vector<char> groupBuffer(AccountBufferSize);
    group entry{};
    group* foundGroup = nullptr;
    if (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 ||
        !foundGroup || userName != entry.gr_name) {
        return false;
    }
    for (char** member = entry.gr_mem; member && *member; ++member) {
        if (userName != *member) {
            return false;
        }
    }

    bool alone = true;
    std::vector<char> buffer(AccountBufferSize);
    passwd other{};
    passwd* next = nullptr;
    ::setpwent();
    while (::getpwent_r(&other, buffer.data(), buffer.size(), &next) == 0 && next) {
        if (other.pw_gid == gid && other.pw_uid != uid) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// "" when st belongs to the user; otherwise why not, what naming the folder or file.
std::string OwnerProblem(const struct stat& st, const std::string& what) {
    if (st.st_uid == ::getuid()) {
        return {};
    }
    return what + " appartient à un autre utilisateur (" + UserName(st.st_uid) + ")";
}

// "" when nobody but the user (or their private group) may write to st.
std::string WriterProblem(const struct stat& st, const std::string& what) {
    if ((st.st_mode & S_IWOTH) != 0) {
        return what + " est modifiable par tous";
    }
    if ((st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid)) {
        return what + " est modifiable par le groupe « " + GroupName(st.st_gid) + " »";
    }
    return {};
}

// Closes a descriptor on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == PathDelim) {
        path.pop_back();
    }
    return path;
}

// The names of a path, in order; "" and "." left out.
std::deque<std::string> NamesOf(const std::string& path) {
    std::deque<std::string> names;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(PathDelim, begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string name = path.substr(begin, end - begin);
        if (!name.empty() && name != ".") {
            names.push_back(std::move(name));
        }
        begin = end + 1;
    }
    return names;
}

// What resolving a path gave: the real path, or why there is none.
struct Resolved {
    std::string real;
    // errno of the failure; 0 when real is set or problem says why.
    int error = 0;
    // A link of another account on the way, in French; "" otherwise.
    std::string problem;
    // A link was followed on the way.
    bool followedLink = false;
};

// Follows every link of path as the kernel would, refusing a link that belongs to neither the
// user nor the superuser: its owner may turn it elsewhere between any check and any use. what
// names the path in the reason.
Resolved ResolveOwnLinks(const std::string& path, const std::string& what) {
    constexpr int MaxLinks = 40;
    Resolved result;
    std::deque<std::string> names = NamesOf(path);
    std::string real = "/";
    if (path.empty() || path.front() != PathDelim) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            result.error = errno;
            return result;
        }
        real = cwd;
    }
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            const std::size_t slash = real.rfind(PathDelim);
            real = slash == 0 ? std::string(1, PathDelim) : real.substr(0, slash);
            continue;
        }
        const std::string next = real == "/" ? real + name : real + PathDelim + name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            result.error = errno;
            return result;
        }
        if (!S_ISLNK(st.st_mode)) {
            real = next;
            continue;
        }
        if (st.st_uid != ::getuid() && st.st_uid != 0) {
            result.problem =
                what + " passe par un lien de " + UserName(st.st_uid) + " (\"" + next + "\")";
            return result;
        }
        if (++links > MaxLinks) {
            result.error = ELOOP;
            return result;
        }
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(next.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) == buffer.size()) {
            result.error = n < 0 ? errno : ENAMETOOLONG;
            return result;
        }
        const std::string target(buffer.data(), static_cast<std::size_t>(n));
        std::deque<std::string> targetNames = NamesOf(target);
        names.insert(names.begin(), targetNames.begin(), targetNames.end());
        if (!target.empty() && target.front() == PathDelim) {
            real = "/";
        }
        result.followedLink = true;
    }
    result.real = real;
    return result;
}

// The parent rule on one opened parent folder.
std::string ParentProblem(const struct stat& st, const std::string& what) {
    if (st.st_uid != 0) {
        if (std::string problem = OwnerProblem(st, what); !problem.empty()) {
            return problem;
        }
    }
    if ((st.st_mode & S_ISVTX) == 0) {
        return WriterProblem(st, what);
    }
    return {};
}

// Opens real (a resolved path) one folder at a time from "/", never through a link, judging
// each opened parent by the parent rule and the folder itself by the folder rule; what names
// the folder. The folder's descriptor (O_PATH: it needs no read right), or -1 with problem
// set.
int OpenJudgedFolder(const std::string& real, const std::string& what, std::string& problem) {
    Fd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string path = "/";
    const std::deque<std::string> names = NamesOf(real);
    int openError = errno;
    for (std::size_t i = 0; i <= names.size(); ++i) {
        const bool last = i == names.size();
        struct stat st {};
        if (current.Get() < 0 || ::fstat(current.Get(), &st) != 0) {
            problem = (last ? what : "le dossier parent \"" + path + "\"") + " est inaccessible. " +
                      SystemErrorMessage(current.Get() < 0 ? openError : errno);
            return -1;
        }
        if (last) {
            if (!S_ISDIR(st.st_mode)) {
                problem = what + " n'est pas un dossier";
            } else if (std::string owner = OwnerProblem(st, what); !owner.empty()) {
                problem = owner;
            } else {
                problem = WriterProblem(st, what);
            }
            return problem.empty() ? current.Release() : -1;
        }
        problem = ParentProblem(st, "le dossier parent \"" + path + "\"");
        if (!problem.empty()) {
            return -1;
        }
        // O_NOFOLLOW: a folder turned into a link since it was resolved is not followed (the
        // last one is opened whatever it is, to say what it is).
        const int directoryOnly = i + 1 < names.size() ? O_DIRECTORY : 0;
        current.Reset(::openat(current.Get(), names[i].c_str(),
                               O_PATH | directoryOnly | O_NOFOLLOW | O_CLOEXEC));
        openError = errno;
        path = path == "/" ? path + names[i] : path + PathDelim + names[i];
    }
    return -1;
}

// How a folder or file is named in a reason: its path, and where it really is when a link
// leads elsewhere.
std::string Described(const char* kind, const std::string& path, const std::string& real) {
    std::string what = std::string(kind) + " \"" + path + "\"";
    if (real != path) {
        what += " (en réalité \"" + real + "\")";
    }
    return what;
}

} // namespace

TrustedFolder OpenTrustedFolder(const std::string& path, std::string& problem) {
    const std::string given = WithoutTrailingSeparators(path);
    const std::string named = "le dossier \"" + given + "\"";
    const Resolved resolved = ResolveOwnLinks(given, named);
    if (!resolved.problem.empty()) {
        problem = resolved.problem;
        return {};
    }
    if (resolved.error == ENOENT) {
        problem = named + " n'existe pas";
        return {};
    }
    if (resolved.error != 0) {
        problem = named + " est inaccessible. " + SystemErrorMessage(resolved.error);
        return {};
    }
    const int fd =
        OpenJudgedFolder(resolved.real, Described("le dossier", given, resolved.real), problem);
    if (fd < 0) {
        return {};
    }
    problem.clear();
    return TrustedFolder(fd, resolved.real == "/" ? resolved.real : resolved.real + PathDelim);
}

std::string FolderTrustProblem(const std::string& path) {
    std::string problem;
    OpenTrustedFolder(path, problem);
    return problem;
}

std::string FileTrustProblem(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return {};
        }
        return "le fichier \"" + path + "\" est inaccessible. " + SystemErrorMessage(error);
    }
    const std::string named = "le fichier \"" + path + "\"";
    const Resolved resolved = ResolveOwnLinks(path, named);
    if (!resolved.problem.empty()) {
        return resolved.problem;
    }
    if (resolved.error == ENOENT) {
        return named + " est un lien vers un fichier absent";
    }
    if (resolved.error != 0) {
        return named + " est inaccessible. " + SystemErrorMessage(resolved.error);
    }
    const std::string& real = resolved.real;
    const std::string folder = WithoutTrailingSeparators(ExtractFilePath(real));
    std::string problem;
    const Fd dir(OpenJudgedFolder(folder, "le dossier \"" + folder + "\"", problem));
    if (dir.Get() < 0) {
        return problem;
    }
    const std::string what = Described("le fichier", path, real);
    struct stat st {};
    if (::fstatat(dir.Get(), ExtractFileName(real).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return what + " est inaccessible. " + SystemErrorMessage(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return what + " n'est pas un fichier ordinaire";
    }
    if (std::string owner = OwnerProblem(st, what); !owner.empty()) {
        return owner;
    }
    return WriterProblem(st, what);
}

TrustedFolder OpenPrivateFolder(const std::string& path, std::string& problem) {
    const std::string given = WithoutTrailingSeparators(path);
    const std::string what = "le dossier \"" + given + "\"";
    if (::mkdir(given.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = what + " ne peut être créé. " + SystemErrorMessage(errno);
        return {};
    }
    // O_PATH with O_NOFOLLOW opens a link itself: it is then refused as not a folder.
    Fd fd(::open(given.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        problem = what + " est inaccessible. " + SystemErrorMessage(errno);
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        problem = what + " est un lien symbolique";
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        problem = what + " n'est pas un dossier";
        return {};
    }
    if (std::string owner = OwnerProblem(st, what); !owner.empty()) {
        problem = owner;
        return {};
    }
    if (std::string writer = WriterProblem(st, what); !writer.empty()) {
        problem = writer;
        return {};
    }
    if ((st.st_mode & 077) != 0) {
        // Through the descriptor's own entry in /proc: what was judged is what is narrowed.
        const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
        ::chmod(self.c_str(), 0700);
    }
    problem.clear();
    return TrustedFolder(fd.Release(), given + PathDelim);
}

std::string CurrentUserName() {
    return UserName(::getuid());
}

std::string OpenedFileProblem(NativeFileHandle handle, const std::string& what) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        return what + " est inaccessible. " + SystemErrorMessage(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return what + " n'est pas un fichier ordinaire";
    }
    if (std::string owner = OwnerProblem(st, what); !owner.empty()) {
        return owner;
    }
    if (std::string writer = WriterProblem(st, what); !writer.empty()) {
        return writer;
    }
    if (st.st_nlink > 1) {
        return what + " a d'autres noms (liens physiques)";
    }
    return {};
}

} // namespace zr
