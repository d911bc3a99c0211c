#pragma once

#include <exception>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr::test {

// What a forked child reported: its exit status (-1 when it did not exit normally) and the
// text it wrote (an error message, a value to check).
struct ChildResult {
    int status = -1;
    std::string report;
};

// Runs body(report) in a forked child; the child ends with the status body returns and hands
// its report to the parent through a pipe. An exception in body gives status 99.
template <class Body> ChildResult RunInChild(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        int code = 99;
        try {
            code = body(report);
        } catch (const std::exception& e) {
            report = std::string("unexpected: ") + e.what();
        }
        const char* data = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], data, left);
            if (n <= 0) {
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        result.report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

// The unprivileged account a test child becomes, so that file modes apply to it.
constexpr uid_t OrdinaryUid = 65534;

// In a child: leaves the superuser for OrdinaryUid (nothing to do for an ordinary user).
// False when that fails.
inline bool BecomeOrdinaryUser() {
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(OrdinaryUid) == 0 &&
                                ::setuid(OrdinaryUid) == 0);
}

// Runs body(report) in a forked child that is an ordinary user (see BecomeOrdinaryUser);
// status 98 when the child could not leave the superuser.
template <class Body> ChildResult RunAsOrdinaryUser(Body body) {
    return RunInChild([&body](std::string& report) {
        if (!BecomeOrdinaryUser()) {
            report = "cannot leave the superuser";
            return 98;
        }
        return body(report);
    });
}

} // namespace zr::test
