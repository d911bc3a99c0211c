/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so that a loop can wait for them as for
 * any descriptor. The first TerminationSignalHandle call makes the pipe and installs the handler;
 * until then ReadTerminationSignal gives 0 and TerminationPending false. The handler writes the
 * signal's number as one byte, TerminationPending only looks for it, and ReadTerminationSignal
 * takes it out.
 */
#include "platform/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

namespace zr {

namespace {

int pipeFds[2] = {-1, -1};

// Async-signal-safe: only write(2), and errno is restored for the interrupted code.
void OnTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (pipeFds[1] >= 0) {
        [[maybe_unused]] const ssize_t written = write(pipeFds[1], &byte, 1);
    }
    errno = savedErrno;
}

// Non-blocking matters at both ends: a full pipe cannot stall the handler, and reading an empty
// one returns at once. Close-on-exec keeps the pipe out of programs started by exec.
bool SetFlags(int fd) {
    const int fdFlags = fcntl(fd, F_GETFD);
    const int statusFlags = fcntl(fd, F_GETFL);
    return fdFlags >= 0 && statusFlags >= 0 && fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) == 0 &&
           fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0;
}

int Install() {
    if (pipe(pipeFds) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return -1;
    }
    if (!SetFlags(pipeFds[0]) || !SetFlags(pipeFds[1])) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(signalNumber, &action, nullptr) != 0) {
            return -1;
        }
    }
    return pipeFds[0];
}

} // namespace

NativeWaitHandle TerminationSignalHandle() {
    // The pipe lives until the process ends: a handler may run at any moment.
    static const NativeWaitHandle fd = Install();
    return fd;
}

int ReadTerminationSignal() {
    if (pipeFds[0] < 0) {
        return 0;
    }
    unsigned char byte = 0;
    // One byte per call, so signals queued together come out one by one; 0 means none was waiting.
    return read(pipeFds[0], &byte, 1) == 1 ? byte : 0;
}

bool TerminationPending() {
    if (pipeFds[0] < 0) {
        return false;
    }
    pollfd ready{pipeFds[0], POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

// With SIGPIPE ignored, writing to a pipe nobody reads fails with EPIPE instead of ending the
// process.
void IgnoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace zr
