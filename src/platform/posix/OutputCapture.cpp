#include "platform/OutputCapture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zr {

namespace {

// The drainer runs in a copy of a program that has other threads: after the fork it calls only
// async-signal-safe functions and allocates nothing. Its two buffers are part of the program's
// image; only drainers touch them, each in its own copy of the memory.
alignas(4096) char g_piece[kCaptureKeptBytes];
alignas(4096) char g_tail[kCaptureKeptBytes];

bool WriteAt(int fd, const char* data, std::int64_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<std::size_t>(size), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool ReadAt(int fd, char* data, std::int64_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, static_cast<std::size_t>(size), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// The file's real size, after a write that failed (a full disk); fallback when unknown.
std::int64_t SizeOf(int fd, std::int64_t fallback) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : fallback;
}

// Rewrites the file, which holds size bytes, as its latest bytes followed by piece, in
// kCaptureKeptBytes at most (piece is never longer). The latest bytes are written over the
// file's head before the cut, so a reader of the file's end sees the old tail, then the new.
std::int64_t KeepLast(int file, std::int64_t size, const char* piece, std::int64_t pieceSize) {
    const std::int64_t fromFile = std::min(size, kCaptureKeptBytes - pieceSize);
    const std::int64_t kept = fromFile + pieceSize;
    if (fromFile > 0 && !ReadAt(file, g_tail, fromFile, size - fromFile)) {
        return SizeOf(file, size);
    }
    if (!WriteAt(file, g_tail, fromFile, 0) || !WriteAt(file, piece, pieceSize, fromFile) ||
        ::ftruncate(file, kept) != 0) {
        return SizeOf(file, size);
    }
    return kept;
}

// Reads the pipe until every writer has closed it, keeping the file bounded; then ends.
[[noreturn]] void Drain(int in, int file) {
    std::int64_t size = 0;
    for (;;) {
        const ssize_t got = ::read(in, g_piece, sizeof g_piece);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (size + got <= kCaptureMaxBytes) {
            size = WriteAt(file, g_piece, got, size) ? size + got : SizeOf(file, size);
        } else {
            size = KeepLast(file, size, g_piece, got);
        }
    }
    if (size > kCaptureKeptBytes) {
        KeepLast(file, size, g_piece, 0);
    }
    ::_exit(0);
}

void CloseRange(int first, int last) {
    if (first > last) {
        return;
    }
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) {
        return;
    }
    // A kernel without close_range: every possible descriptor, one by one.
    rlimit limit{};
    int end = last;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(last)) {
        end = static_cast<int>(limit.rlim_cur) - 1;
    }
    for (int fd = first; fd <= end; ++fd) {
        ::close(fd);
    }
}

// In the child of fork(): becomes the drainer of in into file and never returns.
[[noreturn]] void BecomeDrainer(int in, int file) {
    // Nothing of the program stays open in the drainer, from the first moment: no lock (a
    // restarted program must find the task file's lock free), no write end of this or any
    // other capture (a pipe ends only once every write end is closed).
    const int low = std::min(in, file);
    const int high = std::max(in, file);
    CloseRange(0, low - 1);
    CloseRange(low + 1, high - 1);
    CloseRange(high + 1, INT_MAX);
    // A session of its own, so that no signal to the program's process group (a terminal's
    // Ctrl+C, a stop of the program's group) or to a run's group reaches it. The fork makes it
    // init's child once this process ends, at once: the program never waits for it.
    ::setsid();
    const pid_t drainer = ::_Fork();
    if (drainer != 0) {
        ::_exit(drainer > 0 ? 0 : 1);
    }
    ::chdir("/");
    ::prctl(PR_SET_NAME, "zr-capture", 0, 0, 0);
    // The program's handlers are of no use here. Hang-up, interrupt and termination are
    // ignored: the drainer ends by itself once the writers are gone, and a writer that is still
    // running is better served by a drainer than by SIGPIPE.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        action.sa_handler =
            signal == SIGHUP || signal == SIGINT || signal == SIGTERM ? SIG_IGN : SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    Drain(in, file);
}

// A descriptor closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string Why(const std::string& what, const std::string& path, int error) {
    return what + " \"" + path + "\" (" + std::generic_category().message(error) + ")";
}

} // namespace

OutputCapture::OutputCapture(const std::string& path) {
    const Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Get() < 0) {
        failure_ = Why("impossible de créer le fichier de sortie", path, errno);
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        failure_ = Why("impossible de créer le tube de sortie pour", path, errno);
        ::unlink(path.c_str());
        return;
    }
    const Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    const pid_t middle = ::fork();
    if (middle == 0) {
        BecomeDrainer(readEnd.Get(), file.Get());
    }
    const int forkError = errno;
    int status = 0;
    pid_t waited = middle;
    if (middle > 0) {
        while ((waited = ::waitpid(middle, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    // Reaped elsewhere (ECHILD): the drainer most likely runs; a reader is assumed.
    const bool started =
        middle > 0 && (waited < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    if (!started) {
        failure_ = Why("impossible de lancer le lecteur de sortie pour", path,
                       middle < 0 ? forkError : EAGAIN);
        ::unlink(path.c_str());
        return;
    }
    fd_ = writeEnd.Release();
}

OutputCapture::OutputCapture(OutputCapture&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), failure_(std::move(other.failure_)) {}

OutputCapture& OutputCapture::operator=(OutputCapture&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

OutputCapture::~OutputCapture() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace zr
