#pragma once

#include "PlatformTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zr {

// Raised when a local socket cannot be set up or used; the message is French.
class LocalSocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using SocketDeadline = std::chrono::steady_clock::time_point;

// Where the running instance listens for its command line: "zirorori/control" in
// $XDG_RUNTIME_DIR when that is an absolute path to a private folder of the user's (the
// "zirorori" folder is created there with mode 0700), else "control" in the user's data folder
// (UserDataDirectory). Raises LocalSocketError when neither can be used or the path is too long
// for a socket address. On Windows the name of a pipe of the user's logon session,
// "\\.\pipe\zirorori-<user's SID>-<session id>-control". Both the server and its clients take
// the place from here. With create false (a client's look), no folder is created: a client
// finds no instance where there is no folder.
std::string ControlSocketPath(bool create = true);

// One end of a connection on a local stream socket (a Unix domain socket here, a named pipe on
// Windows). Reads and writes wait at most until the deadline they are given; the handle is
// never inherited by started processes. On Windows the handle is the pipe's own, not an event
// to give an event loop.
class LocalConnection {
public:
    enum class ReadStatus {
        Line,     // a whole line, its line feed taken off
        Closed,   // the peer closed before a line feed (what came before it is dropped)
        TooLong,  // more than maxBytes came without a line feed
        TimedOut, // the deadline passed first
        Failed,   // the system refused the read
    };

    LocalConnection() = default;
    explicit LocalConnection(NativeWaitHandle handle) : handle_(handle) {}
    ~LocalConnection();
    LocalConnection(LocalConnection&& other) noexcept;
    LocalConnection& operator=(LocalConnection&& other) noexcept;
    LocalConnection(const LocalConnection&) = delete;
    LocalConnection& operator=(const LocalConnection&) = delete;

    bool IsOpen() const { return handle_ != NoWaitHandle; }
    NativeWaitHandle Handle() const { return handle_; }

    // Reads up to the next line feed; a line longer than maxBytes (line feed excluded) is
    // TooLong. Bytes after the line stay for the next call.
    ReadStatus ReadLine(std::string& line, std::size_t maxBytes, SocketDeadline deadline);
    // Writes every byte; false when the deadline passed first or the peer went away.
    bool WriteAll(std::string_view data, SocketDeadline deadline);
    // Says that nothing more will be written, then reads and drops what the peer still sends
    // until it closes or the deadline passes, so that closing never discards our reply. (A pipe
    // keeps our reply for the peer after we close: nothing is done on Windows.)
    void FinishAndDrain(SocketDeadline deadline);
    void Close();

private:
    // Adds what the system has to pending_, waiting for it up to the deadline; the reason when
    // nothing came.
    std::optional<ReadStatus> ReadMore(SocketDeadline deadline);

    NativeWaitHandle handle_ = NoWaitHandle;
    std::string pending_;
};

// What a connection attempt gave.
struct LocalConnectResult {
    enum class Status {
        Connected,
        NoListener, // nobody listens at the path (no socket file, or a stale one)
        Failed,     // any other failure: Failure says why, in French
    };
    Status Outcome = Status::Failed;
    LocalConnection Connection;
    std::string Failure;
};

// Connects to the socket at path, waiting at most timeout.
LocalConnectResult ConnectLocal(const std::string& path, std::chrono::milliseconds timeout);

// A listening local socket, readable by the user only (mode 0600), that takes connections of
// the same user only: any other peer is closed at once, before a byte is read or written. On
// Windows a named pipe that only the user may open (its DACL), refusing remote clients, whose
// first instance claims the name; a client whose process token is another user's is refused.
class LocalSocketServer {
public:
    // Listens at path. A socket file already there is a stale one of ours (the caller holds the
    // single-instance lock) and is replaced; anything else there is left alone and refused. (A
    // pipe goes with its last holder: one that exists is never ours, and is refused.)
    // Raises LocalSocketError.
    explicit LocalSocketServer(const std::string& path);
    // Stops listening and removes the socket file when it is still ours.
    ~LocalSocketServer();
    LocalSocketServer(const LocalSocketServer&) = delete;
    LocalSocketServer& operator=(const LocalSocketServer&) = delete;

    const std::string& Path() const { return path_; }
    // Readable (signalled, on Windows) when a connection waits: the owner's event loop watches
    // it.
    NativeWaitHandle Handle() const { return handle_; }

    // What Accept found.
    struct Accepted {
        // Open for a peer of the same user; closed when nothing waited or the peer was refused.
        LocalConnection Connection;
        // Why a waiting peer was closed at once (another user, credentials unknown, no
        // descriptor left to take it), in French; empty otherwise.
        std::string Refusal;
    };
    // Takes one waiting connection without blocking. At the limit of open files, the waiting
    // connection is still taken (and closed at once), so the handle never stays readable.
    Accepted Accept();

private:
    std::string path_;
    NativeWaitHandle handle_ = NoWaitHandle;
    // Held in reserve for taking a connection when no other descriptor is left.
    NativeFileHandle spare_ = NoFileHandle;
    // Identity of the socket file we made, so that the one we remove is ours.
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    // Windows: the pipe instance that waits for the next client (a listening socket queues its
    // clients itself: none on POSIX).
    struct WaitingPipe;
    std::unique_ptr<WaitingPipe> waiting_;
};

} // namespace zr
