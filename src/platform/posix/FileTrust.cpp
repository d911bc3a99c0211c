#include "platform/FileTrust.h"

#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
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

// The path with every link, "." and ".." resolved; "" with errno set when it cannot be.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return {};
    }
    return resolved;
}

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == PathDelim) {
        path.pop_back();
    }
    return path;
}

// Each parent of real (a resolved path), up to "/": owned by the superuser or the user, and
// written by nobody else unless it is sticky.
std::string ParentsProblem(const std::string& real) {
    std::string parent = real;
    while (parent.size() > 1) {
        const std::size_t slash = parent.rfind(PathDelim);
        parent = slash == 0 ? std::string(1, PathDelim) : parent.substr(0, slash);
        const std::string what = "le dossier parent \"" + parent + "\"";
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0) {
            return what + " est inaccessible. " + SystemErrorMessage(errno);
        }
        if (st.st_uid != 0) {
            if (std::string problem = OwnerProblem(st, what); !problem.empty()) {
                return problem;
            }
        }
        if ((st.st_mode & S_ISVTX) == 0) {
            if (std::string problem = WriterProblem(st, what); !problem.empty()) {
                return problem;
            }
        }
    }
    return {};
}

// The folder rule on a resolved folder; what names it as the user gave it.
std::string RealFolderProblem(const std::string& real, const std::string& what) {
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) {
        return what + " est inaccessible. " + SystemErrorMessage(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return what + " n'est pas un dossier";
    }
    if (std::string problem = OwnerProblem(st, what); !problem.empty()) {
        return problem;
    }
    if (std::string problem = WriterProblem(st, what); !problem.empty()) {
        return problem;
    }
    return ParentsProblem(real);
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

std::string FolderTrustProblem(const std::string& path) {
    const std::string given = WithoutTrailingSeparators(path);
    const std::string real = RealPath(given);
    if (real.empty()) {
        const int error = errno;
        if (error == ENOENT) {
            return "le dossier \"" + given + "\" n'existe pas";
        }
        return "le dossier \"" + given + "\" est inaccessible. " + SystemErrorMessage(error);
    }
    return RealFolderProblem(real, Described("le dossier", given, real));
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
    const std::string real = RealPath(path);
    if (real.empty()) {
        const int error = errno;
        if (error == ENOENT) {
            return "le fichier \"" + path + "\" est un lien vers un fichier absent";
        }
        return "le fichier \"" + path + "\" est inaccessible. " + SystemErrorMessage(error);
    }
    const std::string what = Described("le fichier", path, real);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) {
        return what + " est inaccessible. " + SystemErrorMessage(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return what + " n'est pas un fichier ordinaire";
    }
    if (std::string problem = OwnerProblem(st, what); !problem.empty()) {
        return problem;
    }
    if (std::string problem = WriterProblem(st, what); !problem.empty()) {
        return problem;
    }
    const std::string folder = ExtractFilePath(real);
    return RealFolderProblem(WithoutTrailingSeparators(folder),
                             "le dossier \"" + WithoutTrailingSeparators(folder) + "\"");
}

} // namespace zr
