#include "platform/OutputCapture.h"
#include "platform/NoDestroy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// What the drainer holds of one capture: the pipe it reads, the file it keeps, and the file's size.
struct Capture {
    int in;
    int file;
    std::int64_t size;
};

// The most captures one drainer holds at a time; a capture beyond them is refused (two
// descriptors each stay well within the usual limit of open files). The table and the poll
// array are part of the program's image, as the buffers above.
constexpr int kMaxCaptures = 4096;
Capture g_captures[kMaxCaptures];
pollfd g_polls[kMaxCaptures + 1];

// What the drainer answers to each capture handed over.
constexpr char kTaken = 'y';
constexpr char kRefused = 'n';

// Reads once from a capture's pipe, known to be ready, and keeps the file bounded. False once
// every writer has closed the pipe.
bool Pump(Capture& capture) {
    const ssize_t got = ::read(capture.in, g_piece, sizeof g_piece);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (got <= 0) {
        return false;
    }
    if (capture.size + got <= kCaptureMaxBytes) {
        capture.size = WriteAt(capture.file, g_piece, got, capture.size)
                           ? capture.size + got
                           : SizeOf(capture.file, capture.size);
    } else {
        capture.size = KeepLast(capture.file, capture.size, g_piece, got);
    }
    return true;
}

// A capture whose output has ended: its file cut to its last kCaptureKeptBytes, then let go.
void Finish(const Capture& capture) {
    if (capture.size > kCaptureKeptBytes) {
        KeepLast(capture.file, capture.size, g_piece, 0);
    }
    ::close(capture.in);
    ::close(capture.file);
}

// Takes the next capture from the program (a message carrying its pipe's read end and its
// file) and answers whether it is held. Gives back the socket, or -1 once the program has
// closed its end.
int Receive(int socket, int& count) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return socket;
    }
    if (got <= 0) {
        ::close(socket);
        return -1;
    }
    int fds[2] = {-1, -1};
    int received = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (received < 2) {
                fds[received] = fd;
            } else {
                ::close(fd);
            }
            ++received;
        }
    }
    const bool taken =
        received == 2 && (message.msg_flags & MSG_CTRUNC) == 0 && count < kMaxCaptures;
    if (taken) {
        // A capture taken over from a drainer that was killed goes on where its file stands.
        g_captures[count++] = Capture{fds[0], fds[1], SizeOf(fds[1], 0)};
    } else {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    const char answer = taken ? kTaken : kRefused;
    while (::send(socket, &answer, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    return socket;
}

// Drains every capture handed over on socket, each within its bounds, until the program has
// closed its end and every capture's output has ended; then ends.
[[noreturn]] void Serve(int socket) {
    int count = 0;
    while (socket >= 0 || count > 0) {
        nfds_t watched = 0;
        if (socket >= 0) {
            g_polls[watched++] = pollfd{socket, POLLIN, 0};
        }
        const nfds_t first = watched;
        for (int i = 0; i < count; ++i) {
            g_polls[watched++] = pollfd{g_captures[i].in, POLLIN, 0};
        }
        if (::poll(g_polls, watched, -1) <= 0) {
            continue;
        }
        // From the last, so that an ended capture can take the place of the table's last.
        for (int i = count - 1; i >= 0; --i) {
            if (g_polls[first + static_cast<nfds_t>(i)].revents != 0 && !Pump(g_captures[i])) {
                Finish(g_captures[i]);
                g_captures[i] = g_captures[--count];
            }
        }
        if (first > 0 && g_polls[0].revents != 0) {
            socket = Receive(socket, count);
        }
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

// In the child of fork(): becomes the drainer served on socket and never returns.
[[noreturn]] void BecomeDrainer(int socket) {
    // Nothing of the program stays open in the drainer, from the first moment: no lock (a
    // restarted program must find the task file's lock free), no write end of any capture (a
    // pipe ends only once every write end is closed).
    CloseRange(0, socket - 1);
    CloseRange(socket + 1, INT_MAX);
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
    // ignored: the drainer ends by itself once the program and the writers are gone, and a
    // writer that is still running is better served by a drainer than by SIGPIPE.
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
    Serve(socket);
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

// Starts a drainer, not this program's child, and gives back this program's end of its socket
// (close-on-exec: a started program never inherits it); -1 with error set when it cannot.
int StartDrainer(int& error) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errno;
        return -1;
    }
    Fd ours(ends[0]);
    const Fd theirs(ends[1]);
    // No fork handlers: this runs with the connection's mutex held (see Connection), and the
    // child calls nothing they would make safe.
    const pid_t middle = ::_Fork();
    if (middle == 0) {
        BecomeDrainer(theirs.Get());
    }
    const int forkError = errno;
    int status = 0;
    pid_t waited = middle;
    if (middle > 0) {
        while ((waited = ::waitpid(middle, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    // Reaped elsewhere (ECHILD): the drainer most likely runs; a failed hand-over tells.
    const bool started =
        middle > 0 && (waited < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    if (!started) {
        error = middle < 0 ? forkError : EAGAIN;
        return -1;
    }
    return ours.Release();
}

// Hands the pipe's read end and the file to the drainer behind connection, which answers
// whether it holds them; 0 when it does, else why not (EMFILE: it holds all it can).
int HandOver(int connection, int in, int file) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {in, file};
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ssize_t sent = 0;
    while ((sent = ::sendmsg(connection, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent < 0) {
        return errno;
    }
    char answer = 0;
    ssize_t got = 0;
    while ((got = ::recv(connection, &answer, 1, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) {
        return errno;
    }
    if (got == 0) {
        return EPIPE; // the drainer ended before it answered
    }
    return answer == kTaken ? 0 : EMFILE;
}

// A capture the program holds as well while its output may still come: a copy of its pipe's
// read end and of its file. Should the drainer be killed, the pipe keeps a reader, so a writer
// waits a moment instead of dying by SIGPIPE, and a fresh drainer takes the capture over where
// its file stands. The copies go once every writer has closed the pipe.
struct HeldCapture {
    int in;
    int file;
};

// This process's connection to its drainer, made at the first capture. A copy of the program
// made by fork() starts a drainer of its own, so that each drainer sees the end of the one
// program it serves.
struct DrainerConnection {
    std::mutex mutex;
    int socket = -1;
    pid_t owner = 0;
    unsigned drainers = 0; // drainers started: tells a socket from a later one of the same number
    std::vector<HeldCapture> held;
    bool watching = false; // a thread watches the drainer and the held captures
};

DrainerConnection& Connection() {
    static NoDestroy<DrainerConnection> connection;
    // A copy made by fork() while the watching thread held the mutex would find it locked for
    // ever: a fork waits for the mutex, and both copies let it go.
    static const bool forkSafe = [] {
        const auto lock = [] { connection.Get().mutex.lock(); };
        const auto unlock = [] { connection.Get().mutex.unlock(); };
        return ::pthread_atfork(lock, unlock, unlock) == 0;
    }();
    (void)forkSafe;
    return connection.Get();
}

void Release(const HeldCapture& capture) {
    ::close(capture.in);
    ::close(capture.file);
}

// The most captures held at once: a quarter of the descriptors this program may open, so that
// holding them never stops a start.
std::size_t HeldLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return static_cast<std::size_t>(limit.rlim_cur / 8);
}

// With the connection's mutex held: starts a drainer when there is none and hands it every
// capture held. False, with error set, when none could be started or it did not take them.
bool EnsureDrainer(DrainerConnection& connection, int& error) {
    if (connection.socket >= 0) {
        return true;
    }
    connection.socket = StartDrainer(error);
    if (connection.socket < 0) {
        return false;
    }
    connection.owner = ::getpid();
    ++connection.drainers;
    for (std::size_t i = connection.held.size(); i-- > 0;) {
        const HeldCapture capture = connection.held[i];
        error = HandOver(connection.socket, capture.in, capture.file);
        if (error == EMFILE) {
            // Beyond what a drainer holds: nobody can keep this one.
            Release(capture);
            connection.held.erase(connection.held.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (error != 0) {
            ::close(connection.socket);
            connection.socket = -1;
            return false;
        }
    }
    return true;
}

// The watching thread: while captures are held, a killed drainer is replaced at once (the
// hang-up of its socket), and the copies of a capture whose writers are all gone are closed.
// Ends when nothing is held.
void WatchHeldCaptures() {
    DrainerConnection& connection = Connection();
    std::vector<pollfd> polls;
    unsigned drainer = 0;
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(connection.mutex);
            if (connection.held.empty()) {
                connection.watching = false;
                return;
            }
            // No event asked for: a hang-up or an error is always told.
            polls.assign(1, pollfd{connection.socket, 0, 0});
            drainer = connection.drainers;
            for (const HeldCapture& capture : connection.held) {
                polls.push_back(pollfd{capture.in, 0, 0});
            }
        }
        // Captures held since are looked at after a second at most.
        ::poll(polls.data(), polls.size(), 1000);
        const std::lock_guard<std::mutex> lock(connection.mutex);
        if (polls[0].revents != 0 && drainer == connection.drainers && connection.socket >= 0) {
            ::close(connection.socket);
            connection.socket = -1;
        }
        int error = 0;
        EnsureDrainer(connection, error); // tried again a second later when it fails
        // New captures go at the end; one removed meanwhile (no drainer could take it) shifts
        // the others, which are then looked at again next time.
        for (std::size_t i = polls.size() - 1; i > 0; --i) {
            if (polls[i].revents != 0 && i - 1 < connection.held.size() &&
                connection.held[i - 1].in == polls[i].fd) {
                Release(connection.held[i - 1]);
                connection.held.erase(connection.held.begin() + static_cast<std::ptrdiff_t>(i - 1));
            }
        }
    }
}

// Keeps a copy of a capture just handed to the drainer (see HeldCapture), within HeldLimit.
void Hold(DrainerConnection& connection, int in, int file) {
    if (connection.held.size() >= HeldLimit()) {
        return;
    }
    const int heldIn = ::fcntl(in, F_DUPFD_CLOEXEC, 0);
    const int heldFile = heldIn < 0 ? -1 : ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (heldFile < 0) {
        if (heldIn >= 0) {
            ::close(heldIn);
        }
        return;
    }
    connection.held.push_back({heldIn, heldFile});
    if (!connection.watching) {
        try {
            std::thread(WatchHeldCaptures).detach();
            connection.watching = true;
        } catch (const std::system_error&) {
            // No watcher: a killed drainer is then replaced at the next capture.
        }
    }
}

// Hands a capture to this process's drainer, starting one when there is none yet or when the
// last one is gone (then once only); 0, or why the capture cannot be drained.
int Drain(int in, int file) {
    DrainerConnection& connection = Connection();
    const std::lock_guard<std::mutex> lock(connection.mutex);
    if (connection.owner != 0 && connection.owner != ::getpid()) {
        // A copy of the program: what it holds of its parent's captures is not its own.
        if (connection.socket >= 0) {
            ::close(connection.socket);
        }
        connection.socket = -1;
        for (const HeldCapture& capture : connection.held) {
            Release(capture);
        }
        connection.held.clear();
        connection.watching = false;
        connection.owner = ::getpid();
    }
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!EnsureDrainer(connection, error)) {
            return error;
        }
        error = HandOver(connection.socket, in, file);
        if (error == 0) {
            Hold(connection, in, file);
        }
        if (error == 0 || error == EMFILE) {
            return error;
        }
        // The drainer was killed: a fresh one takes over.
        ::close(connection.socket);
        connection.socket = -1;
    }
    return error;
}

} // namespace

OutputCapture::OutputCapture(const std::string& path) {
    // A new file only: whatever already has the name (a file, a link, a FIFO) is left alone.
    const Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0600));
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
    const int error = Drain(readEnd.Get(), file.Get());
    if (error != 0) {
        failure_ = Why("impossible de lancer le lecteur de sortie pour", path, error);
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
