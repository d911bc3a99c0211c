#include "platform/FileLock.h"

#include "platform/Files.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr {

namespace {

// How long a lock held elsewhere is tried again: 50 times 20 ms.
constexpr int kBusyAttempts = 50;
constexpr int kBusyPauseMs = 20;

} // namespace

ExclusiveFileLock::ExclusiveFileLock(std::string path) : path_(std::move(path)) {
    // Non-blocking: a FIFO or a device in its place is refused below, never waited on.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EACCES || errno == EROFS)) {
        // A lock file left in a folder that became read-only still excludes the others.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ < 0) {
        failure_ = "impossible d'ouvrir le fichier de verrou \"" + path_ + "\". " +
                   SystemErrorMessage(errno);
        return;
    }
    // A lock file of somebody else's would let them hold us off, or be held off by us.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        failure_ = "le fichier de verrou \"" + path_ +
                   "\" n'est pas un fichier ordinaire appartenant à l'utilisateur";
        return;
    }
    // A lock held elsewhere is tried again for a moment: a program killed just before may
    // leave a process it was forking (a capture drainer) holding the descriptor for a few
    // milliseconds more.
    int rc = 0;
    for (int attempt = 0;; ++attempt) {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
        if (rc == 0 || (errno != EINTR && (errno != EWOULDBLOCK || attempt >= kBusyAttempts))) {
            break;
        }
        if (errno == EWOULDBLOCK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
        }
    }
    if (rc == 0) {
        state_ = Outcome::Held;
    } else if (errno == EWOULDBLOCK) {
        state_ = Outcome::HeldElsewhere;
    } else {
        failure_ =
            "impossible de verrouiller le fichier \"" + path_ + "\". " + SystemErrorMessage(errno);
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace zr
