// The control pipe on Windows: a client talks only to a server of its own user.
#include "platform/LocalSocket.h"

#include "PipeOwner.h"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace zr {
namespace {

using namespace std::chrono_literals;

// The check the client makes before its first byte, run on a real pipe with the server's user
// and with another one expected (Wine gives every process the same identity, so the other
// account is the expected side).
TEST(WindowsLocalSocket, ClientTalksOnlyToAServerOfItsOwnUser) {
    const std::string path =
        "\\\\.\\pipe\\zirorori-test-" + std::to_string(::GetCurrentProcessId()) + "-control";
    const LocalSocketServer server(path);
    LocalConnectResult connected = ConnectLocal(path, 1s);
    ASSERT_EQ(connected.Outcome, LocalConnectResult::Status::Connected) << connected.Failure;

    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    char buffer[256];
    DWORD size = sizeof buffer;
    const bool read = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    ASSERT_TRUE(read);
    const PSID self = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    EXPECT_EQ(win32::PipeServerUserProblem(connected.Connection.Handle(), self), "");

    BYTE other[SECURITY_MAX_SID_SIZE];
    size = sizeof other;
    ASSERT_TRUE(::CreateWellKnownSid(WinLocalServiceSid, nullptr, other, &size));
    const std::string problem = win32::PipeServerUserProblem(connected.Connection.Handle(), other);
    EXPECT_EQ(problem.rfind("serveur d'un autre utilisateur (SID S-1-", 0), 0u) << problem;
    EXPECT_EQ(win32::PipeServerUserProblem(connected.Connection.Handle(), nullptr),
              "identité du serveur inconnue");
}

} // namespace
} // namespace zr
