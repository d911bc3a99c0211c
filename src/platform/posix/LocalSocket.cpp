#include "platform/LocalSocket.h"

#include "platform/DataDirectory.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zr {

namespace {

#ifdef MSG_NOSIGNAL
// A peer that went away must give EPIPE, never a SIGPIPE that ends the program.
constexpr int SendFlags = MSG_NOSIGNAL;
#else
constexpr int SendFlags = 0;
#endif

// The longest path a socket address holds (its last byte is the terminating zero).
constexpr std::size_t MaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

void CheckPathLength(const std::string& path) {
    if (path.size() > MaxSocketPath) {
        throw LocalSocketError("Chemin trop long pour le socket de contrôle (" +
                               std::to_string(path.size()) + " octets, au plus " +
                               std::to_string(MaxSocketPath) + ") : \"" + path + "\"");
    }
}

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A Unix stream socket that started processes never inherit.
int NewSocket(bool nonBlocking) {
#ifdef SOCK_CLOEXEC
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
#endif
    if (fd >= 0 && nonBlocking) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

// A non-blocking call that has nothing to do yet (EWOULDBLOCK may be another value than
// EAGAIN).
bool WouldBlock(int error) {
#if EWOULDBLOCK != EAGAIN
    if (error == EWOULDBLOCK) {
        return true;
    }
#endif
    return error == EAGAIN;
}

// A waiting connection, non-blocking and never inherited by started processes; -1 with errno
// set when none could be taken.
int AcceptConnection(int listening) {
#if defined(SOCK_CLOEXEC) && defined(__linux__)
    return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
    const int fd = ::accept(listening, nullptr, nullptr);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
#endif
}

// Milliseconds left until deadline, for poll (0 once it has passed).
int MillisecondsLeft(SocketDeadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Waits until fd is ready for events; false when the deadline passed first.
bool WaitFor(int fd, short events, SocketDeadline deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A folder in which nobody but the user can make or replace a file: a real directory (not a
// link) owned by the user that neither the group nor others may write to.
bool IsPrivateDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// "$XDG_RUNTIME_DIR/zirorori", made 0700 when missing; "" when there is no private runtime
// folder of the user's.
std::string RuntimeFolder(bool create) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/' || !IsPrivateDirectory(runtime)) {
        return {};
    }
    std::string folder = runtime;
    if (folder.back() != PathDelim) {
        folder += PathDelim;
    }
    folder += "zirorori";
    if (!create && !DirectoryExists(folder)) {
        return folder; // no instance has made it: none listens there
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw LocalSocketError("Impossible de créer le dossier \"" + folder + "\". " +
                               SystemErrorMessage(errno));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw LocalSocketError("Le dossier \"" + folder +
                               "\" n'est pas un dossier de l'utilisateur : le socket de "
                               "contrôle n'y est pas créé");
    }
    if ((st.st_mode & 077) != 0) {
        ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

} // namespace

std::string ControlSocketPath(bool create) {
    std::string folder = RuntimeFolder(create);
    if (folder.empty()) {
        folder = UserDataDirectory(create);
        if (folder.empty()) {
            throw LocalSocketError("Pas de dossier pour le socket de contrôle : ni "
                                   "XDG_RUNTIME_DIR ni dossier personnel ne sont définis");
        }
        folder.pop_back();
        if (std::string problem = FolderTrustProblem(folder); !problem.empty()) {
            throw LocalSocketError("Pas de dossier pour le socket de contrôle : " + problem);
        }
    }
    std::string path = folder + PathDelim + "control";
    CheckPathLength(path);
    return path;
}

void LocalConnection::Close() {
    if (handle_ != NoWaitHandle) {
        ::close(handle_);
        handle_ = NoWaitHandle;
    }
    pending_.clear();
}

std::optional<LocalConnection::ReadStatus> LocalConnection::ReadMore(SocketDeadline deadline) {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(handle_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            return std::nullopt;
        }
        if (n == 0) {
            return ReadStatus::Closed;
        }
        if (WouldBlock(errno)) {
            if (!WaitFor(handle_, POLLIN, deadline)) {
                return ReadStatus::TimedOut;
            }
        } else if (errno != EINTR) {
            return ReadStatus::Failed;
        }
    }
}

bool LocalConnection::WriteAll(std::string_view data, SocketDeadline deadline) {
    while (!data.empty()) {
        const ssize_t n = ::send(handle_, data.data(), data.size(), SendFlags);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && WouldBlock(errno)) {
            if (!WaitFor(handle_, POLLOUT, deadline)) {
                return false;
            }
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void LocalConnection::FinishAndDrain(SocketDeadline deadline) {
    ::shutdown(handle_, SHUT_WR);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::read(handle_, buffer, sizeof buffer);
        if (n == 0) {
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && !WouldBlock(errno)) {
            return;
        }
        if (n < 0 && !WaitFor(handle_, POLLIN, deadline)) {
            return;
        }
    }
}

LocalConnectResult ConnectLocal(const std::string& path, std::chrono::milliseconds timeout) {
    LocalConnectResult result;
    auto failed = [&](const std::string& why) {
        result.Outcome = LocalConnectResult::Status::Failed;
        result.Failure =
            "Impossible de se connecter au socket de contrôle \"" + path + "\" : " + why;
        return std::move(result);
    };
    if (path.size() > MaxSocketPath) {
        return failed("chemin trop long");
    }
    LocalConnection connection(NewSocket(false));
    if (!connection.IsOpen()) {
        return failed(SystemErrorMessage(errno));
    }
    // A Unix socket's connect waits only while the listener's queue is full; the send timeout
    // bounds that wait.
    const auto ms = std::max<std::int64_t>(timeout.count(), 1);
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    ::setsockopt(connection.Handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_un address = SocketAddress(path);
    int rc = 0;
    do {
        rc = ::connect(connection.Handle(), reinterpret_cast<const sockaddr*>(&address),
                       sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR) {
            result.Outcome = LocalConnectResult::Status::NoListener;
            return result;
        }
        if (error == EAGAIN || error == EINPROGRESS || error == ETIMEDOUT) {
            return failed("l'instance ne répond pas");
        }
        return failed(SystemErrorMessage(error));
    }
    ::fcntl(connection.Handle(), F_SETFL, ::fcntl(connection.Handle(), F_GETFL) | O_NONBLOCK);
    result.Outcome = LocalConnectResult::Status::Connected;
    result.Connection = std::move(connection);
    return result;
}

// Never made here: the listening socket queues its clients itself.
struct LocalSocketServer::WaitingPipe {};

LocalSocketServer::LocalSocketServer(const std::string& path) : path_(path) {
    CheckPathLength(path);
    auto fail = [&](const std::string& what, int error) {
        const std::string message = "Impossible " + what + " le socket de contrôle \"" + path +
                                    "\". " + SystemErrorMessage(error);
        if (handle_ != NoWaitHandle) {
            ::close(handle_);
        }
        throw LocalSocketError(message);
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // Left by an instance that was killed: the caller holds the single-instance lock, so
        // no live instance listens there.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
            throw LocalSocketError("Le fichier \"" + path +
                                   "\" n'est pas un socket de contrôle de l'utilisateur : il "
                                   "est laissé en place");
        }
        if (::unlink(path.c_str()) != 0) {
            fail("de remplacer", errno);
        }
    }
    handle_ = NewSocket(true);
    if (handle_ < 0) {
        fail("de créer", errno);
    }
    const sockaddr_un address = SocketAddress(path);
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("de créer", errno);
    }
    // Nobody can connect before listen(): the mode is right before anyone may.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fail("de protéger", error);
    }
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    if (::listen(handle_, 16) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fail("d'écouter sur", error);
    }
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

LocalSocketServer::~LocalSocketServer() {
    ::close(handle_);
    if (spare_ != NoFileHandle) {
        ::close(spare_);
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
        static_cast<std::uint64_t>(st.st_ino) == inode_) {
        ::unlink(path_.c_str());
    }
}

LocalSocketServer::Accepted LocalSocketServer::Accept() {
    Accepted accepted;
    const int fd = AcceptConnection(handle_);
    if (fd < 0) {
        // Left waiting, the connection would keep the handle readable and the owner's loop
        // busy: the spare descriptor makes room to take it and close it.
        if ((errno == EMFILE || errno == ENFILE) && spare_ != NoFileHandle) {
            ::close(spare_);
            if (const int dropped = AcceptConnection(handle_); dropped >= 0) {
                ::close(dropped);
                accepted.Refusal = "plus aucun descripteur de fichier libre";
            }
            spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        return accepted;
    }
    LocalConnection connection(fd);
#ifdef SO_PEERCRED
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    const uid_t peerUid = peer.uid;
#else
    uid_t peerUid = 0;
    gid_t peerGid = 0;
    const bool known = ::getpeereid(fd, &peerUid, &peerGid) == 0;
#endif
    if (!known) {
        accepted.Refusal = "identité du client inconnue";
    } else if (peerUid != ::getuid()) {
        accepted.Refusal = "client d'un autre utilisateur (uid " + std::to_string(peerUid) + ")";
    } else {
        accepted.Connection = std::move(connection);
    }
    return accepted;
}

} // namespace zr
