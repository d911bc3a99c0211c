#include "platform/LocalSocket.h"

#include "Handle.h"
#include "WideText.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <windows.h>

#include <sddl.h>

// The control socket on Windows is a named pipe of the user's: only the user may open it
// (a protected DACL with one entry, the user's SID), no other machine may (remote clients are
// rejected), the first instance made claims the name so that nobody can make one before it,
// and each client's process token is checked against the user's SID before a byte is read.

namespace zr {

using win32::Narrow;
using win32::UniqueHandle;
using win32::Widen;
using win32::WindowsErrorMessage;

namespace {

// Each direction's buffer in the pipe: a request fits whole, a reply is written as it is read.
constexpr DWORD PipeBufferBytes = 64 * 1024;

// The TOKEN_USER of a token, in its buffer; empty when it cannot be read.
std::vector<char> TokenUserOf(HANDLE token) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        buffer.clear();
    }
    return buffer;
}

PSID SidIn(const std::vector<char>& tokenUser) {
    return tokenUser.empty() ? nullptr
                             : reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid;
}

// The TOKEN_USER of this process's token; empty when it cannot be read.
std::vector<char> CurrentUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const UniqueHandle closer(token);
    return TokenUserOf(token);
}

// A SID in its text form ("S-1-5-21-..."); empty when it cannot be written.
std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    std::string result = Narrow(text);
    ::LocalFree(text);
    return result;
}

// Milliseconds left until deadline, for a wait (0 once it has passed).
DWORD MillisecondsLeft(SocketDeadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Reads (or writes) once on an overlapped pipe handle, waiting at most until deadline; the
// request is cancelled when the deadline passes first, and is over when this returns either
// way. Returns the system's error (ERROR_OPERATION_ABORTED for the deadline) or ERROR_SUCCESS
// with the byte count in transferred.
DWORD TransferOnce(HANDLE pipe, bool write, char* data, DWORD size, SocketDeadline deadline,
                   DWORD& transferred) {
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) {
        return ::GetLastError();
    }
    OVERLAPPED request{};
    request.hEvent = event.Get();
    const BOOL done = write ? ::WriteFile(pipe, data, size, nullptr, &request)
                            : ::ReadFile(pipe, data, size, nullptr, &request);
    if (!done) {
        if (const DWORD error = ::GetLastError(); error != ERROR_IO_PENDING) {
            return error;
        }
        if (::WaitForSingleObject(event.Get(), MillisecondsLeft(deadline)) != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &request);
        }
    }
    // Waits for the end of the request, cancelled or not: it writes into data until then.
    if (!::GetOverlappedResult(pipe, &request, &transferred, TRUE)) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

// The peer closed its end.
bool PeerGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA;
}

} // namespace

std::string ControlSocketPath(bool /*create*/) {
    const std::string sid = SidText(SidIn(CurrentUser()));
    if (sid.empty()) {
        throw LocalSocketError(
            "Pas de canal de contrôle : l'identité de l'utilisateur est inconnue. " +
            WindowsErrorMessage(::GetLastError()));
    }
    // One per user and logon session, as the single-instance mutex is.
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return "\\\\.\\pipe\\zirorori-" + sid + "-" + std::to_string(session) + "-control";
}

void LocalConnection::Close() {
    if (handle_ != NoWaitHandle) {
        ::CloseHandle(handle_);
        handle_ = NoWaitHandle;
    }
    pending_.clear();
}

std::optional<LocalConnection::ReadStatus> LocalConnection::ReadMore(SocketDeadline deadline) {
    char buffer[4096];
    DWORD n = 0;
    const DWORD error = TransferOnce(handle_, false, buffer, sizeof buffer, deadline, n);
    if (error == ERROR_SUCCESS) {
        pending_.append(buffer, n);
        return std::nullopt;
    }
    if (PeerGone(error)) {
        return ReadStatus::Closed;
    }
    return error == ERROR_OPERATION_ABORTED ? ReadStatus::TimedOut : ReadStatus::Failed;
}

bool LocalConnection::WriteAll(std::string_view data, SocketDeadline deadline) {
    while (!data.empty()) {
        // The system writes a pipe's data in one piece; a view may be longer than a DWORD.
        const auto size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD n = 0;
        // A write only reads the bytes it is given.
        char* bytes = const_cast<char*>(data.data());
        if (TransferOnce(handle_, true, bytes, size, deadline, n) != ERROR_SUCCESS || n == 0) {
            return false;
        }
        data.remove_prefix(n);
    }
    return true;
}

void LocalConnection::FinishAndDrain(SocketDeadline deadline) {
    // A pipe keeps what we wrote for the peer after we close our end, and has no half-close to
    // tell it that nothing more comes: there is nothing to wait for.
    (void)deadline;
}

LocalConnectResult ConnectLocal(const std::string& path, std::chrono::milliseconds timeout) {
    LocalConnectResult result;
    auto failed = [&](const std::string& why) {
        result.Outcome = LocalConnectResult::Status::Failed;
        result.Failure =
            "Impossible de se connecter au canal de contrôle \"" + path + "\" : " + why;
        return std::move(result);
    };
    const std::wstring name = Widen(path);
    const SocketDeadline deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Identification only: the instance may learn who we are, never act as us.
        HANDLE pipe = ::CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            result.Outcome = LocalConnectResult::Status::Connected;
            result.Connection = LocalConnection(pipe);
            return result;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            result.Outcome = LocalConnectResult::Status::NoListener;
            return result;
        }
        if (error != ERROR_PIPE_BUSY) {
            return failed(WindowsErrorMessage(error));
        }
        // Every instance of the pipe serves a client: wait for the next one, as a full queue
        // of a listening socket would make us.
        const DWORD left = MillisecondsLeft(deadline);
        if (left == 0) {
            return failed("l'instance ne répond pas");
        }
        if (!::WaitNamedPipeW(name.c_str(), left) && ::GetLastError() != ERROR_SEM_TIMEOUT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// The pipe instance that waits for the next client, and the request that waits with it.
struct LocalSocketServer::WaitingPipe {
    // Only the user may open the pipe: a protected DACL that grants everything to the user's SID
    // and nothing to anyone else.
    PSECURITY_DESCRIPTOR security = nullptr;
    UniqueHandle pipe;
    OVERLAPPED request{};
    // The request is under way: no client yet when it was made.
    bool pending = false;

    ~WaitingPipe() {
        Stop();
        if (security != nullptr) {
            ::LocalFree(security);
        }
    }

    // Makes a new instance and waits for a client on it; event is signalled once one came. The
    // first instance claims the name: it fails when the pipe exists already. Returns the
    // system's error, ERROR_SUCCESS when the instance waits.
    DWORD Start(const std::wstring& name, HANDLE event, bool first) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
        pipe.Reset(::CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, PipeBufferBytes, PipeBufferBytes, 0, &attributes));
        if (!pipe.Valid()) {
            const DWORD error = ::GetLastError();
            pipe.Reset();
            return error;
        }
        request = OVERLAPPED{};
        request.hEvent = event;
        pending = false;
        ::ResetEvent(event);
        if (::ConnectNamedPipe(pipe.Get(), &request)) {
            ::SetEvent(event);
            return ERROR_SUCCESS;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            pending = true;
        } else if (error == ERROR_PIPE_CONNECTED) {
            // A client came between the two calls: the system does not signal it.
            ::SetEvent(event);
        } else {
            pipe.Reset();
            return error;
        }
        return ERROR_SUCCESS;
    }

    // Cancels the request and closes the instance.
    void Stop() {
        if (pending) {
            ::CancelIoEx(pipe.Get(), &request);
            DWORD unused = 0;
            ::GetOverlappedResult(pipe.Get(), &request, &unused, TRUE);
            pending = false;
        }
        pipe.Reset();
    }
};

LocalSocketServer::LocalSocketServer(const std::string& path)
    : path_(path), waiting_(std::make_unique<WaitingPipe>()) {
    auto fail = [&](const std::string& what, DWORD error) {
        if (handle_ != NoWaitHandle) {
            ::CloseHandle(handle_);
        }
        throw LocalSocketError("Impossible " + what + " le canal de contrôle \"" + path + "\". " +
                               WindowsErrorMessage(error));
    };
    const std::string user = SidText(SidIn(CurrentUser()));
    if (user.empty()) {
        fail("de protéger", ::GetLastError());
    }
    // P: no entry inherited; A;;GA: everything allowed, to the user only.
    const std::wstring descriptor = Widen("D:P(A;;GA;;;" + user + ")");
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                                &waiting_->security, nullptr)) {
        fail("de protéger", ::GetLastError());
    }
    // Manual reset: it stays signalled until Accept takes the client.
    handle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle_ == NoWaitHandle) {
        fail("de créer", ::GetLastError());
    }
    const DWORD error = waiting_->Start(Widen(path), handle_, true);
    // The system refuses a first instance when the pipe exists; where that is not enforced, an
    // instance found beside ours tells the same.
    DWORD instances = 1;
    if (error == ERROR_SUCCESS) {
        ::GetNamedPipeHandleStateW(waiting_->pipe.Get(), nullptr, &instances, nullptr, nullptr,
                                   nullptr, 0);
    }
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY || instances > 1) {
        // A pipe goes with the last process that holds it, so none is ever stale: this one is
        // another program's, or another instance's under other rights.
        waiting_->Stop();
        ::CloseHandle(handle_);
        throw LocalSocketError("Le canal nommé \"" + path +
                               "\" existe déjà : il appartient à un autre programme et est "
                               "laissé en place");
    }
    if (error != ERROR_SUCCESS) {
        fail("de créer", error);
    }
}

LocalSocketServer::~LocalSocketServer() {
    waiting_.reset();
    ::CloseHandle(handle_);
}

LocalSocketServer::Accepted LocalSocketServer::Accept() {
    Accepted accepted;
    WaitingPipe& waiting = *waiting_;
    const std::wstring name = Widen(path_);
    if (waiting.pending) {
        DWORD unused = 0;
        if (!::GetOverlappedResult(waiting.pipe.Get(), &waiting.request, &unused, FALSE)) {
            if (::GetLastError() == ERROR_IO_INCOMPLETE) {
                return accepted; // nobody yet
            }
            // The client went before it was taken: a fresh instance waits for the next one.
            waiting.pending = false;
            if (waiting.Start(name, handle_, false) != ERROR_SUCCESS) {
                ::ResetEvent(handle_);
            }
            return accepted;
        }
        waiting.pending = false;
    }
    if (!waiting.pipe.Valid()) {
        return accepted;
    }
    LocalConnection connection(waiting.pipe.Release());
    // The next client waits on a new instance while this one is served. Without one, clients
    // find no listener until the event loop is given one again: the event must not stay set.
    if (waiting.Start(name, handle_, false) != ERROR_SUCCESS) {
        ::ResetEvent(handle_);
    }

    ULONG clientPid = 0;
    HANDLE token = nullptr;
    UniqueHandle process;
    if (::GetNamedPipeClientProcessId(connection.Handle(), &clientPid)) {
        process.Reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, clientPid));
    }
    if (!process.Valid() || !::OpenProcessToken(process.Get(), TOKEN_QUERY, &token)) {
        accepted.Refusal = "identité du client inconnue";
        return accepted;
    }
    const UniqueHandle tokenCloser(token);
    const std::vector<char> client = TokenUserOf(token);
    const std::vector<char> user = CurrentUser();
    if (SidIn(client) == nullptr || SidIn(user) == nullptr) {
        accepted.Refusal = "identité du client inconnue";
    } else if (!::EqualSid(SidIn(client), SidIn(user))) {
        accepted.Refusal = "client d'un autre utilisateur (SID " + SidText(SidIn(client)) + ")";
    } else {
        accepted.Connection = std::move(connection);
    }
    return accepted;
}

} // namespace zr
