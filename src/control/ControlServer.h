#pragma once

#include "control/ControlHandler.h"
#include "control/ControlProtocol.h"
#include "platform/LocalSocket.h"
#include "platform/WakeEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zr {

// The running instance's end of the control socket (ControlProtocol.h). The connections are
// taken and read on threads of the server's own, so that no client ever holds the owner's
// loop: a thread waits for connections, and each connection gets a thread that reads its
// request line (at most the deadline), hands it to the owner, then writes the reply (at most
// the deadline again). The handler is only ever asked on the owner's thread: the owner's event
// loop watches Handle() and calls OnReadable() when it is ready. A bad request gets an error
// reply and the server goes on.
class ControlServer {
public:
    static constexpr std::chrono::milliseconds DefaultDeadline{1000};
    // The most history rows one request gets.
    static constexpr std::size_t MaxHistoryRows = 10'000;
    // The most connections served at once; the next ones wait in the system's queue until one
    // ends.
    static constexpr std::size_t MaxClients = 64;

    // Listens at socketPath (ControlSocketPath() in the program); raises LocalSocketError (no
    // thread to wait for the connections included), or std::runtime_error when the system
    // gives no wake handle.
    ControlServer(const std::string& socketPath, IControlHandler& handler,
                  std::chrono::milliseconds deadline = DefaultDeadline);
    // Stops taking connections and ends every connection's thread: a request not answered
    // yet gets no reply; a reply being written is given at most the deadline.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Ready while a request waits for the handler (or a refusal for the log).
    NativeWaitHandle Handle() const { return requestsWaiting_.Handle(); }
    const std::string& Path() const { return socket_.Path(); }

    // Answers the requests read so far, on the owner's thread, without ever waiting for a
    // client. A client of another user (or one that comes when no descriptor is left) was
    // closed at once, without a reply; the first such refusal is logged here.
    // ShowWindow() is asked for after its reply is handed over, as the very last step: the
    // handler may end the loop (and destroy this server) from inside it; the requests still
    // waiting keep Handle() ready. Stop() is asked before, for its answer: the handler ends the
    // loop only after it returns. Never raises.
    void OnReadable();

    // True while a "stop" request has been read and waits for OnReadable: a long piece of work
    // of the owner asks between two of its steps, so that the stop is served within a second.
    // Any thread may ask.
    bool StopWaiting() const { return stopsWaiting_ > 0; }

private:
    // What is asked of the handler once the reply is handed over; Stop() is asked
    // before, for its answer, and the handler ends the loop only after it returns.
    enum class Deferred { Nothing, ShowWindow };
    // One connection and the thread that serves it.
    struct Client;

    ControlReply Answer(std::string_view line, Deferred& after);
    // The thread that takes the connections.
    void TakeConnections();
    void TakeOne();
    // A connection's thread.
    void Serve(Client& client);
    // Hands a request to the owner and waits for the reply; empty when the server stops first.
    std::string AskOwner(Client& client, const std::string& line);
    bool Stopping();

    LocalSocketServer socket_;
    IControlHandler& handler_;
    std::chrono::milliseconds deadline_;
    // Set by the threads when a request (or a refusal) waits for the owner.
    WakeEvent requestsWaiting_;
    // Wakes the taking thread: the server stops, or a connection ended (room for the next).
    WakeEvent takerWake_;
    std::atomic<int> stopsWaiting_{0};

    // What the threads share, under mutex_.
    std::mutex mutex_;
    std::condition_variable replied_;
    bool stopping_ = false;
    std::list<std::unique_ptr<Client>> clients_;
    std::deque<Client*> requests_;
    // The first refusal, for the owner to log.
    std::string refusal_;
    bool refusalTold_ = false;

    // Started last, once everything it uses is there.
    std::thread taker_;
};

} // namespace zr
