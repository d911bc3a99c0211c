#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr {

namespace {

// The folder for the lock file: $XDG_RUNTIME_DIR when it is an absolute path to a directory
// of ours, else a private directory in /tmp that only we can write to. Empty when neither
// can be trusted.
std::string LockDirectory() {
    const uid_t uid = ::getuid();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) {
            return runtime;
        }
    }
    const std::string fallback = "/tmp/zirorori-" + std::to_string(uid);
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // Someone else may have made the name first: only a real directory of ours that nobody
    // else can write to is used.
    struct stat st {};
    if (::lstat(fallback.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    return fallback;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    // Without a trustworthy lock file the start goes on.
    acquired_ = true;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return;
    }
    const std::string directory = LockDirectory();
    if (directory.empty()) {
        return;
    }
    path_ = directory + "/" + name;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return;
    }
    int rc = 0;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        acquired_ = false;
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace zr
