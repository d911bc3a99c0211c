#pragma once

#include "control/ControlHandler.h"
#include "control/ControlProtocol.h"
#include "platform/LocalSocket.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace zr {

// The running instance's end of the control socket (ControlProtocol.h). It runs on the owner's
// thread: the owner's event loop watches Handle() and calls OnReadable() when it is readable.
// Each call serves at most one connection, and its reading and its writing each wait at most
// the deadline, so a silent or slow client never holds the scheduler longer; a bad request gets
// an error reply and the server goes on.
class ControlServer {
public:
    static constexpr std::chrono::milliseconds DefaultDeadline{1000};
    // The most history rows one request gets.
    static constexpr std::size_t MaxHistoryRows = 10'000;

    // Listens at socketPath (ControlSocketPath() in the program); raises LocalSocketError.
    ControlServer(const std::string& socketPath, IControlHandler& handler,
                  std::chrono::milliseconds deadline = DefaultDeadline);

    NativeWaitHandle Handle() const { return socket_.Handle(); }
    const std::string& Path() const { return socket_.Path(); }

    // Takes one waiting connection, reads its request, asks the handler and replies. A client
    // of another user (or one that comes when no descriptor is left) is closed at once,
    // without a reply; the first such refusal is logged.
    // ShowWindow() is asked for after the reply is sent, as the very last step: the handler may
    // end the loop (and destroy this server) from inside it. Stop() is asked before, for its
    // answer: the handler ends the loop only after it returns. Never raises.
    void OnReadable();

private:
    // What is asked of the handler once the reply is sent.
    enum class Deferred { Nothing, ShowWindow };

    ControlReply Answer(std::string_view line, Deferred& after);

    LocalSocketServer socket_;
    IControlHandler& handler_;
    std::chrono::milliseconds deadline_;
    bool refusalLogged_ = false;
};

} // namespace zr
