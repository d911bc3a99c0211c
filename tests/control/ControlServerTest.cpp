#include "control/ControlServer.h"
#include "control/ControlClient.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/LocalSocket.h"

#include "control/ControlTestSupport.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include "support/ChildProcess.h"
#include "support/DescriptorLimit.h"
#include "support/ScopedEnv.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#endif

namespace zr {
namespace {

using namespace std::chrono_literals;
using test::RecordingHandler;
using test::ServerLoop;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A short deadline keeps the silent client's case quick; nothing is timed against it.
constexpr auto TestDeadline = 300ms;

#ifdef _WIN32
// Opens the pipe as any program could, writes data as it is, and reads everything the server
// sends until it closes.
std::string RawExchange(const std::string& path, const std::string& data) {
    const std::wstring name(path.begin(), path.end());
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY) {
            ::WaitNamedPipeW(name.c_str(), 10'000);
        }
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        return "(connect: error " + std::to_string(::GetLastError()) + ")";
    }
    DWORD n = 0;
    if (!data.empty()) {
        ::WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    }
    std::string reply;
    char buffer[4096];
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        reply.append(buffer, n);
    }
    ::CloseHandle(pipe);
    return reply;
}

// The SID of the user running the tests, as the process token gives it.
std::vector<char> ProcessTokenUser() {
    HANDLE token = nullptr;
    std::vector<char> buffer(256);
    DWORD size = 0;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (!::GetTokenInformation(token, TokenUser, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), &size)) {
            buffer.clear();
        }
        ::CloseHandle(token);
    }
    return buffer;
}

PSID UserSid(const std::vector<char>& tokenUser) {
    return reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid;
}

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) {
        return "(unknown SID)";
    }
    const std::wstring wide(text);
    ::LocalFree(text);
    return std::string(wide.begin(), wide.end()); // digits, dashes and S only
}

// Whether a handle passes to started processes.
bool Inherited(void* handle) {
    DWORD flags = 0;
    return !::GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) != 0;
}
#else
// Connects with a plain socket, writes data as it is, and reads everything the server sends
// until it closes (or 10 s pass).
std::string RawExchange(const std::string& path, const std::string& data) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "(connect: " + std::string(std::strerror(errno)) + ")";
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}
#endif

class ControlServerTest : public ::testing::Test {
protected:
    ControlServerTest() {
        TaskSummary save;
        save.Name = "Sauvegarde du soir";
        save.CommandLine = "/bin/true";
        save.Active = true;
        save.Times = {"22:00"};
        save.NextStart = 46'373.916'666'666'666'664;
        handler.tasks = {save};
        RunRow run;
        run.Id = 3;
        run.TaskName = save.Name;
        run.Started = 46'372.916'666'666'666'664;
        run.Ended = 46'372.917;
        run.ExitCode = 0;
        handler.runs = {run};
        handler.outputs[3] = "ligne 1\nligne 2\n";
    }

    TempDir dir;
    const std::string path = test::ControlPath(dir);
    RecordingHandler handler;
    ControlServer server{path, handler, TestDeadline};
    ControlClient client{path};
};

TEST_F(ControlServerTest, EachCallOfTheClientReachesTheHandlerAndComesBack) {
    // The loop ends before the calls are read: show comes after its reply, stop before it (its
    // answer is the reply).
    std::optional<ServerLoop> loop(std::in_place, server);

    const std::vector<TaskSummary> tasks = client.Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Name, "Sauvegarde du soir");
    EXPECT_EQ(tasks[0].NextStart, handler.tasks[0].NextStart);

    ASSERT_EQ(client.History(20, "Sauvegarde du soir").size(), 1u);
    EXPECT_TRUE(client.History(20, "autre").empty());
    const std::optional<RunRow> row = client.Run(3);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->ResultText(), "OK");
    EXPECT_EQ(client.Output(*row), "ligne 1\nligne 2\n");
    EXPECT_FALSE(client.Run(4).has_value());

    EXPECT_TRUE(client.RunTask("Sauvegarde du soir").Done);
    handler.running = {"Sauvegarde du soir"};
    const ActionResult busy = client.RunTask("Sauvegarde du soir");
    EXPECT_FALSE(busy.Done);
    EXPECT_EQ(busy.Message, "Tâche déjà en cours : Sauvegarde du soir");
    EXPECT_EQ(client.RunTask("Inconnue").Message, "Tâche inconnue : Inconnue");
    EXPECT_TRUE(client.Reload().Done);
    client.ShowWindow();
    EXPECT_TRUE(client.Stop().Done);
    loop.reset();

    EXPECT_THAT(handler.Calls(),
                ElementsAre("list", "history 20 Sauvegarde du soir", "history 20 autre", "row 3",
                            "row 3", "output 3", "row 4", "run Sauvegarde du soir",
                            "run Sauvegarde du soir", "run Inconnue", "reload", "show", "stop"));
}

TEST_F(ControlServerTest, BadRequestsGetAnErrorReplyAndTheServerGoesOn) {
    ServerLoop loop(server);
    const struct {
        const char* name;
        std::string data;
        std::string reply;
    } cases[] = {
        {"garbage", "\x01\x02 n'importe quoi\n", "ZIRORORI/1 ERROR Requête%20invalide\nEND\n"},
        {"wrong version", "ZIRORORI/9 list\n", "ZIRORORI/1 ERROR Version"},
        {"unknown verb", "ZIRORORI/1 fly\n", "ZIRORORI/1 ERROR Commande%20inconnue%20:%20fly\n"},
        {"oversized line", std::string(10'000, 'x'),
         "ZIRORORI/1 ERROR Requête%20trop%20longue%20(plus%20de%204096%20octets)\nEND\n"},
        {"oversized line ended", "ZIRORORI/1 run " + std::string(5000, 'x') + "\n",
         "ZIRORORI/1 ERROR Requête%20trop%20longue%20(plus%20de%204096%20octets)\nEND\n"},
        {"silent client", "", "ZIRORORI/1 ERROR Délai%20dépassé%20:%20requête%20incomplète\nEND\n"},
        {"line never ended", "ZIRORORI/1 li",
         "ZIRORORI/1 ERROR Délai%20dépassé%20:%20requête%20incomplète\nEND\n"},
        {"bad number", "ZIRORORI/1 row -1\n", "ZIRORORI/1 ERROR Nombre%20invalide"},
        {"handler failure", "ZIRORORI/1 history 5 boom\n",
         "ZIRORORI/1 ERROR Journal%20illisible\nEND\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(RawExchange(path, c.data), StartsWith(c.reply));
        // Still answering.
        EXPECT_EQ(client.Tasks().size(), 1u);
    }
    // Bytes after the request line are never read as a request of their own.
    EXPECT_EQ(RawExchange(path, "ZIRORORI/1 reload\nZIRORORI/1 stop\n"), "ZIRORORI/1 OK\nEND\n");
    const std::vector<std::string> calls = handler.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 0);
}

// Fifty clients that connect and say nothing hold neither the owner's loop nor another client:
// the loop, woken as often as it likes, never waits for them; a real request is answered while
// they hang; they are still unanswered then, and the server's end lets them go at once.
TEST(ControlServerClients, FiftySilentClientsHoldNeitherTheLoopNorAnotherClient) {
    TempDir dir;
    const std::string path = test::ControlPath(dir);
    RecordingHandler handler;
    // Longer than the test: the silent clients never reach it.
    std::optional<ControlServer> server(std::in_place, path, handler, 10min);
    std::vector<LocalConnection> silent;
    for (int i = 0; i < 50; ++i) {
        LocalConnectResult connected = ConnectLocal(path, 5s);
        ASSERT_EQ(connected.Outcome, LocalConnectResult::Status::Connected) << connected.Failure;
        silent.push_back(std::move(connected.Connection));
    }
    for (int i = 0; i < 50; ++i) {
        server->OnReadable();
    }
    {
        ServerLoop loop(*server);
        EXPECT_TRUE(ControlClient(path).Tasks().empty());
    }
    EXPECT_THAT(handler.Calls(), ElementsAre("list"));
    std::string line;
    for (LocalConnection& connection : silent) {
        EXPECT_EQ(connection.ReadLine(line, 100, std::chrono::steady_clock::now()),
                  LocalConnection::ReadStatus::TimedOut);
    }
    server.reset();
    for (LocalConnection& connection : silent) {
        EXPECT_EQ(connection.ReadLine(line, 100, std::chrono::steady_clock::now() + 10s),
                  LocalConnection::ReadStatus::Closed);
    }
}

#ifdef _WIN32
// Only the user may open the pipe: its DACL, read back from the system, holds one entry, the
// user's SID, and inherits none (an account with no entry is denied, so another user's client
// is refused by the system before the server's own check). Started processes never inherit
// the server's event nor a client's connection.
TEST_F(ControlServerTest, ThePipeGrantsTheUserAloneAndNoProcessInheritsIt) {
    LocalConnectResult connected = ConnectLocal(path, 1s);
    ASSERT_EQ(connected.Outcome, LocalConnectResult::Status::Connected) << connected.Failure;
    EXPECT_FALSE(Inherited(server.Handle()));
    EXPECT_FALSE(Inherited(connected.Connection.Handle()));

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(connected.Connection.Handle(), SE_KERNEL_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<char> user = ProcessTokenUser();
    ASSERT_FALSE(user.empty());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID granted = const_cast<DWORD*>(&allowed->SidStart);
    EXPECT_TRUE(::EqualSid(granted, UserSid(user)))
        << SidText(granted) << " instead of " << SidText(UserSid(user));
    ::LocalFree(descriptor);

    // The connection works: the check of the client's token let the user's own process in.
    ServerLoop loop(server);
    EXPECT_EQ(client.Tasks().size(), 1u);
}

TEST(ControlPipe, NobodyElseTakesTheNameAndItGoesWithTheServer) {
    TempDir dir;
    const std::string path = test::ControlPath(dir);
    const std::wstring name(path.begin(), path.end());
    RecordingHandler handler;
    EXPECT_THROW(ControlClient(path).Tasks(), NoRunningInstance);
    {
        ControlServer server(path, handler, TestDeadline);
        ServerLoop loop(server);
        EXPECT_TRUE(ControlClient(path).Tasks().empty());
        // The first instance claimed the name: a second server is refused while it listens.
        EXPECT_THROW(ControlServer(path, handler), LocalSocketError);
        EXPECT_TRUE(ControlClient(path).Tasks().empty());
    }
    // The pipe went with the server.
    EXPECT_THROW(ControlClient(path).Tasks(), NoRunningInstance);

    // A pipe of that name that another program made first is not ours: left alone, refused.
    HANDLE other =
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    try {
        ControlServer refused(path, handler);
        ADD_FAILURE() << "the pipe of another program was taken";
    } catch (const LocalSocketError& e) {
        EXPECT_THAT(e.what(), HasSubstr("existe déjà"));
    }
    ::CloseHandle(other);
}

TEST(ControlSocketPlace, APipeOfTheUsersLogonSession) {
    const std::string path = ControlSocketPath();
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    EXPECT_EQ(path, "\\\\.\\pipe\\zirorori-" + SidText(UserSid(ProcessTokenUser())) + "-" +
                        std::to_string(session) + "-control");
    RecordingHandler handler;
    ControlServer server(path, handler);
    ServerLoop loop(server);
    EXPECT_TRUE(ControlClient(path).Tasks().empty());
}
#else
TEST_F(ControlServerTest, TheSocketIsTheUsersOnlyAndGoesWithTheServer) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // Started processes never inherit the listening socket nor a client's connection.
    EXPECT_NE(::fcntl(server.Handle(), F_GETFD) & FD_CLOEXEC, 0);
    LocalConnectResult connected = ConnectLocal(path, 1s);
    ASSERT_EQ(connected.Outcome, LocalConnectResult::Status::Connected);
    EXPECT_NE(::fcntl(connected.Connection.Handle(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ControlSocketFile, AtTheLimitOfOpenFilesAWaitingClientIsStillTakenAway) {
    TempDir dir;
    const std::string path = dir / "control";
    // In a child of its own: the whole process runs out of descriptors.
    const test::ChildResult child = test::RunInChild([&](std::string& report) {
        RecordingHandler handler;
        ControlServer server(path, handler);
        // A plain socket, made while descriptors are left; it connects once none is.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        bool closed = false;
        {
            test::NoDescriptorLeft full;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                report = "no connection";
                return 1;
            }
            // The server's spare descriptor takes the connection away.
            pollfd entry{fd, POLLIN, 0};
            char byte = 0;
            closed = ::poll(&entry, 1, 10'000) == 1 && ::read(fd, &byte, 1) == 0;
        }
        ::close(fd);
        report = closed ? "" : "the client was not closed";
        // The server goes on.
        ServerLoop loop(server);
        ControlClient(path).Tasks();
        return handler.Calls() == std::vector<std::string>{"list"} ? 0 : 2;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, "");
}

TEST(ControlSocketFile, AStaleSocketIsReplacedAndAnythingElseLeftAlone) {
    TempDir dir;
    const std::string path = dir / "control";
    RecordingHandler handler;
    // An instance that was killed leaves its socket file: nobody listens there any more.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_THROW(ControlClient(path).Tasks(), NoRunningInstance);
    {
        ControlServer server(path, handler, TestDeadline);
        ServerLoop loop(server);
        EXPECT_TRUE(ControlClient(path).Tasks().empty());
    }
    // The server took its socket file away.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_THROW(ControlClient(path).Tasks(), NoRunningInstance);

    // A file that is not a socket is not ours to remove.
    { std::ofstream(path) << "notes"; }
    EXPECT_THROW(ControlServer(path, handler), LocalSocketError);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ControlSocketPlace, ThePrivateRuntimeFolderElseTheDataFolder) {
    TempDir dir;
    const std::string runtime = dir / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.c_str());
    test::ScopedEnv dataEnv("XDG_DATA_HOME", (dir / "data").c_str());

    EXPECT_EQ(ControlSocketPath(), runtime + "/zirorori/control");
    struct stat st {};
    ASSERT_EQ(::lstat((runtime + "/zirorori").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A runtime folder that others may write to is not used.
    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    EXPECT_EQ(ControlSocketPath(), dir / "data/zirorori/control");

    // No socket address holds a path this long: refused, in words.
    const std::string deep = dir / std::string(120, 'r');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    test::ScopedEnv deepEnv("XDG_RUNTIME_DIR", deep.c_str());
    try {
        ControlSocketPath();
        ADD_FAILURE() << "a path too long was accepted";
    } catch (const LocalSocketError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Chemin trop long pour le socket de contrôle"));
    }
    RecordingHandler handler;
    EXPECT_THROW(ControlServer(deep + "/control", handler), LocalSocketError);
}

TEST_F(ControlServerTest, AnotherUsersClientGetsNoAnswerAndIsLoggedOnce) {
    Logger = std::make_unique<TLogger>(nullptr, dir / "log.txt", 6);
    ServerLoop loop(server);
    // Only the peer check stands in the way now.
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
            report = RawExchange(path, "ZIRORORI/1 stop\n");
            return 0;
        });
        EXPECT_EQ(child.status, 0) << child.report;
        EXPECT_EQ(child.report, "");
    }
    EXPECT_EQ(client.Tasks().size(), 1u);
    EXPECT_THAT(handler.Calls(), ElementsAre("list"));

    int refusals = 0;
    for (const std::string& line : Logger->Buffer) {
        if (line.find("Connexion refusée sur le socket de contrôle : client d'un autre "
                      "utilisateur (uid 65534)") != std::string::npos) {
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, 1);
    Logger.reset();
}

#endif

} // namespace
} // namespace zr
