/*
 * Serves the control socket with three kinds of threads. The taking thread accepts connections and
 * joins the threads of those that ended; each connection's thread reads one line, queues its
 * Client and sleeps on replied_; the owner's thread, woken through requestsWaiting_, takes the
 * queue in OnReadable, asks the handler and stores the reply in the Client, and the connection's
 * thread then writes it. mutex_ guards the client list, the queue, the replies and the stopping
 * flag, and is held neither during socket reads and writes nor during calls to the handler.
 */
#include "control/ControlServer.h"

#include "log/Log.h"
#include "platform/EventWait.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace zr {

namespace {

// A number argument: the journal's ids and the history's row count.
std::int64_t NumberArgument(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Negative numbers are refused here, which lets Answer convert the history limit to an
    // unsigned size: "-1" gets an error instead of becoming a huge count.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0) {
        throw ControlProtocolError("Nombre invalide : " + EscapeField(text));
    }
    return value;
}

ControlReply ActionReply(const ActionResult& result) {
    // An action the handler turned down is REFUSED, with its message; ERROR is kept for
    // exceptions, which Answer catches.
    return {result.Done ? ReplyStatus::Ok : ReplyStatus::Refused, result.Message, {}};
}

// How often a connection's thread looks whether the server stops while its client is silent.
constexpr std::chrono::milliseconds StopCheck{100};

// Whether a request line asks the instance to stop (a line that cannot be read does not).
bool IsStopRequest(std::string_view line) {
    try {
        // The connection's thread parses the line just to learn the verb. Answer parses it again
        // on the owner's thread, and the error reply for a bad line comes from there.
        return ParseRequest(line).Verb == control::VerbStop;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// Held through a unique_ptr in clients_, so its address stays the same while the list changes; the
// queue and the serving thread both refer to it. It must outlive its thread, so it is destroyed
// after the join.
struct ControlServer::Client {
    LocalConnection connection;
    std::thread thread;
    std::string request;
    // A "stop" request: counted in stopsWaiting_ until it is answered.
    bool stop = false;
    // Handed over by the owner's thread.
    std::optional<std::string> reply;
    // The thread has nothing left to do: it may be joined.
    bool ended = false;
};

ControlServer::ControlServer(const std::string& socketPath, IControlHandler& handler,
                             std::chrono::milliseconds deadline)
    : socket_(socketPath), handler_(handler), deadline_(deadline) {
    try {
        // If the thread cannot start, the constructor raises and the destructor does not run, so
        // there is no taker_ to join.
        taker_ = std::thread([this] { TakeConnections(); });
    } catch (const std::system_error&) {
        throw LocalSocketError("Impossible de lancer le fil qui attend les connexions");
    }
}

ControlServer::~ControlServer() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex so that a thread in AskOwner cannot test the flag, miss the change
        // and then sleep through the notification.
        stopping_ = true;
    }
    replied_.notify_all();
    takerWake_.Set();
    // Joined before the connections' threads: until it ends, it can still add clients to the list
    // or remove them.
    taker_.join();
    // The taking thread is gone: the list no longer changes.
    for (const std::unique_ptr<Client>& client : clients_) {
        // mutex_ must not be held here: each of these threads locks it to mark its client ended,
        // and the join would wait forever.
        client->thread.join();
    }
}

bool ControlServer::Stopping() {
    // The mutex is not recursive, so a caller must not already hold it.
    const std::lock_guard lock(mutex_);
    return stopping_;
}

void ControlServer::TakeConnections() {
    while (true) {
        // Reset before the shared state is read: a Set that comes later leaves the event ready and
        // the wait below returns at once. Reset after the reading, it could erase the news of a
        // stop or of an ended connection.
        takerWake_.Reset();
        std::list<std::unique_ptr<Client>> ended;
        bool full = false;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            for (auto it = clients_.begin(); it != clients_.end();) {
                // Taken before the splice, which moves the node to the other list; stepping from
                // it afterwards would walk the wrong list.
                const auto next = std::next(it);
                if ((*it)->ended) {
                    ended.splice(ended.end(), clients_, it);
                }
                it = next;
            }
            // Counted once the ended clients are out, so their places are free again in this same
            // round.
            full = clients_.size() >= MaxClients;
        }
        for (const std::unique_ptr<Client>& client : ended) {
            // Joined outside the lock, and quickly: a thread marks itself ended as its last piece
            // of work.
            client->thread.join();
        }
        // At the limit, the next clients wait in the system's queue until a connection ends.
        std::vector<NativeWaitHandle> handles{takerWake_.Handle()};
        if (!full) {
            handles.push_back(socket_.Handle());
        }
        const std::vector<std::size_t> ready = WaitForHandles(handles, -1);
        // Index 1 is the listening socket, present only when there is room. Index 0, the wake
        // event, needs nothing here: the next round looks at the stop and at the ended clients.
        if (std::find(ready.begin(), ready.end(), 1u) != ready.end()) {
            TakeOne();
        }
    }
}

void ControlServer::TakeOne() {
    // Accepted before the lock is taken, so the other threads are not held up by the socket.
    LocalSocketServer::Accepted accepted = socket_.Accept();
    const std::lock_guard lock(mutex_);
    if (!accepted.Refusal.empty()) {
        // Once: another user could otherwise fill the log.
        if (!refusalTold_) {
            refusalTold_ = true;
            refusal_ = accepted.Refusal;
            requestsWaiting_.Set();
        }
        return;
    }
    // Neither a refusal nor a connection: the taking thread goes back to its wait.
    if (!accepted.Connection.IsOpen()) {
        return;
    }
    auto client = std::make_unique<Client>();
    client->connection = std::move(accepted.Connection);
    // The reference stays good after the move on the next line, which hands over the pointer and
    // not the object.
    Client& served = *client;
    clients_.push_back(std::move(client));
    try {
        // mutex_ is still held while the handle is stored, and Serve needs it to mark the client
        // ended, so no client can be ended before its thread member is set.
        served.thread = std::thread([this, &served] { Serve(served); });
    } catch (const std::system_error&) {
        // No thread to serve it: the client is closed at once, as at the limit of open files.
        clients_.pop_back();
    }
}

void ControlServer::Serve(Client& client) {
    LocalConnection& connection = client.connection;
    using Clock = std::chrono::steady_clock;
    // Read in short waits: a silent client never holds the server's stop.
    const Clock::time_point readUntil = Clock::now() + deadline_;
    std::string line;
    LocalConnection::ReadStatus status = LocalConnection::ReadStatus::TimedOut;
    do {
        // Each wait ends at the nearer of the deadline and 100 ms from now: with a deadline of
        // 1000 ms, a silent client is waited for in about ten steps, with a look at the stop
        // between them.
        status = connection.ReadLine(line, control::MaxRequestBytes,
                                     std::min(readUntil, Clock::now() + StopCheck));
    } while (status == LocalConnection::ReadStatus::TimedOut && Clock::now() < readUntil &&
             !Stopping());
    std::string reply;
    switch (status) {
    case LocalConnection::ReadStatus::Line:
        reply = AskOwner(client, line);
        break;
    case LocalConnection::ReadStatus::TooLong:
        reply = EncodeReply({ReplyStatus::Error,
                             "Requête trop longue (plus de " +
                                 std::to_string(control::MaxRequestBytes) + " octets)",
                             {}});
        break;
    case LocalConnection::ReadStatus::TimedOut:
        // The loop also leaves with TimedOut when the server stops; the client then gets no reply,
        // as its time was not up.
        if (!Stopping()) {
            reply = EncodeReply({ReplyStatus::Error, "Délai dépassé : requête incomplète", {}});
        }
        break;
    case LocalConnection::ReadStatus::Closed:
    case LocalConnection::ReadStatus::Failed:
        break;
    }
    // Empty means that nothing is to be sent: the client is gone or the server stops. An encoded
    // reply has at least its status and end lines.
    if (!reply.empty()) {
        // One time limit covers both the writing and the draining, so a slow client gets one
        // deadline for the two together.
        const Clock::time_point writeUntil = Clock::now() + deadline_;
        if (connection.WriteAll(reply, writeUntil)) {
            connection.FinishAndDrain(writeUntil);
        }
    }
    connection.Close();
    const std::lock_guard lock(mutex_);
    // The last use of the client: once this is seen, the taking thread joins this thread and
    // destroys the object.
    client.ended = true;
    takerWake_.Set();
}

std::string ControlServer::AskOwner(Client& client, const std::string& line) {
    const bool stop = IsStopRequest(line);
    std::unique_lock lock(mutex_);
    if (stopping_) {
        return {};
    }
    // Counted before the request is queued, so StopWaiting() turns true even while the owner is
    // busy with other work.
    if (stop) {
        ++stopsWaiting_;
    }
    client.stop = stop;
    client.request = line;
    // The stop flag and the line are written before the pointer is queued. The owner can then read
    // them without the lock, since this thread leaves them alone while it waits.
    requests_.push_back(&client);
    requestsWaiting_.Set();
    replied_.wait(lock, [&] { return client.reply.has_value() || stopping_; });
    // A reply already stored is returned even if the server stops meanwhile; without one, the text
    // is empty.
    return client.reply.value_or(std::string());
}

void ControlServer::OnReadable() {
    // Reset before the queue is emptied: a request queued after the last look sets the event
    // again, so it is not forgotten.
    requestsWaiting_.Reset();
    std::string refusal;
    {
        const std::lock_guard lock(mutex_);
        // Moved out under the lock and logged after it, so that writing the log does not hold up
        // the other threads.
        refusal = std::exchange(refusal_, std::string());
    }
    if (!refusal.empty()) {
        WriteLog("Connexion refusée sur le socket de contrôle : " + refusal);
    }
    while (true) {
        Client* client = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (requests_.empty()) {
                return;
            }
            client = requests_.front();
            requests_.pop_front();
        }
        Deferred after = Deferred::Nothing;
        // The handler may take long, so it is asked without the lock; other threads can queue
        // requests meanwhile, and the loop picks them up.
        std::string reply = EncodeReply(Answer(client->request, after));
        // Read before the reply is handed over: after that, the connection's thread may finish and
        // the Client may be destroyed, so client is not used below the next block.
        if (client->stop) {
            --stopsWaiting_;
        }
        bool more = false;
        {
            const std::lock_guard lock(mutex_);
            client->reply = std::move(reply);
            more = !requests_.empty();
        }
        // All the connections' threads sleep on the same condition, so waking a single one could
        // wake one whose reply is not there yet.
        replied_.notify_all();
        if (after == Deferred::ShowWindow) {
            // The event was reset at the top and this call returns with requests still queued, so
            // it must be set again or nobody would come back for them.
            if (more) {
                requestsWaiting_.Set();
            }
            // Nothing of this object is touched after this call.
            handler_.ShowWindow();
            return;
        }
    }
}

// Runs on the owner's thread. ParseRequest has checked the number of arguments, so arguments[0]
// exists for the verbs that need one. Exceptions from the parsing or from the handler become an
// ERROR reply and do not reach the owner's loop.
ControlReply ControlServer::Answer(std::string_view line, Deferred& after) {
    try {
        const ControlRequest request = ParseRequest(line);
        const std::string& verb = request.Verb;
        const std::vector<std::string>& arguments = request.Arguments;
        ControlReply reply;
        if (verb == control::VerbList) {
            for (const TaskSummary& task : handler_.Tasks()) {
                reply.Records.push_back(TaskRecord(task));
            }
        } else if (verb == control::VerbHistory) {
            const auto limit = static_cast<std::size_t>(NumberArgument(arguments[0]));
            const std::string task = arguments.size() > 1 ? arguments[1] : std::string();
            // A request for 50000 rows is cut to MaxHistoryRows, 10000, without an error; the task
            // is the empty text when the client named none.
            for (const RunRow& row : handler_.History(std::min(limit, MaxHistoryRows), task)) {
                reply.Records.push_back(RunRecord(row));
            }
        } else if (verb == control::VerbRow || verb == control::VerbOutput) {
            // An unknown id is not an error: the reply is OK without data lines.
            if (const std::optional<RunRow> row = handler_.Run(NumberArgument(arguments[0]))) {
                reply.Records.push_back(
                    verb == control::VerbRow
                        ? RunRecord(*row)
                        : std::vector<std::string>{std::string(control::KindOutput),
                                                   handler_.Output(*row)});
            }
        } else if (verb == control::VerbNames) {
            for (const std::string& name : handler_.HistoryTaskNames()) {
                reply.Records.push_back({std::string(control::KindName), name});
            }
        } else if (verb == control::VerbRunning) {
            for (const std::int64_t id : handler_.RunningRuns()) {
                reply.Records.push_back({std::string(control::KindRunning), std::to_string(id)});
            }
        } else if (verb == control::VerbRun) {
            reply = ActionReply(handler_.RunTask(arguments[0]));
        } else if (verb == control::VerbStopRun) {
            reply = ActionReply(handler_.StopRun(NumberArgument(arguments[0])));
        } else if (verb == control::VerbStartup) {
            if (arguments.empty()) {
                reply.Records.push_back(
                    {std::string(control::KindStartup), handler_.StartsWithSession() ? "1" : "0"});
            } else if (arguments[0] == "0" || arguments[0] == "1") {
                reply = ActionReply(handler_.SetStartWithSession(arguments[0] == "1"));
            } else {
                throw ControlProtocolError("Valeur invalide : " + EscapeField(arguments[0]));
            }
        } else if (verb == control::VerbReload) {
            reply = ActionReply(handler_.Reload());
        } else if (verb == control::VerbShow) {
            // Just noted here: the reply stays a plain OK, and OnReadable calls the handler once
            // that reply is handed over.
            after = Deferred::ShowWindow;
        } else if (verb == control::VerbStop) {
            // Its answer is the reply; the loop ends only once this call has returned.
            reply = ActionReply(handler_.Stop());
        }
        return reply;
    } catch (const std::exception& e) {
        // A bad request, or a failure inside the handler: the scheduler goes on.
        return {ReplyStatus::Error, e.what(), {}};
    }
}

} // namespace zr
