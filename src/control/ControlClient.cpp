/*
 * Asks a running instance over a local socket and turns its replies into typed results. The calls
 * go through Exchange, which opens a new connection, sends one request and reads a status line,
 * then records up to the end line; the callers check or convert those records. Protocol errors
 * leave as ControlError, while a refused action comes back as an ActionResult. The object keeps
 * only the path and two timeouts, so nothing carries over from one call to the next.
 */
#include "control/ControlClient.h"

#include "platform/LocalSocket.h"

#include <charconv>
#include <utility>

namespace zr {

namespace {

// The longest reply line read (a run's output, escaped) and the most bytes of a whole reply.
constexpr std::size_t MaxReplyLineBytes = 8 * 1024 * 1024;
// Bounds the sum of many lines that each pass the line limit: seven lines of 8388608 bytes fit,
// and an eighth brings the count to 67108872, over 67108864.
constexpr std::size_t MaxReplyBytes = 64 * 1024 * 1024;

// Exchange has already thrown for an Error status, so a status other than Ok here is a refusal
// whose message goes to the user.
ActionResult ActionFrom(const ControlReply& reply) {
    return {reply.Status == ReplyStatus::Ok, reply.Message};
}

} // namespace

ControlClient::ControlClient(std::string socketPath, std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds replyTimeout)
    : path_(std::move(socketPath)), connectTimeout_(connectTimeout), replyTimeout_(replyTimeout) {}

ControlReply ControlClient::Exchange(const ControlRequest& request) {
    LocalConnectResult connected = ConnectLocal(path_, connectTimeout_);
    // This exception is not a ControlError, so a handler for ControlError does not catch it;
    // UntrustedInstance is one, and must be caught before it to be told apart.
    if (connected.Outcome == LocalConnectResult::Status::NoListener) {
        throw NoRunningInstance();
    }
    if (connected.Outcome == LocalConnectResult::Status::Untrusted) {
        throw UntrustedInstance(connected.Failure);
    }
    if (connected.Outcome == LocalConnectResult::Status::Failed) {
        throw ControlError(connected.Failure);
    }
    LocalConnection& connection = connected.Connection;
    // One deadline covers the write and all the reads, so a slow trickle of lines cannot extend
    // the wait. With 15 seconds, a write that takes 5 leaves 10 for the reply; connecting has its
    // own timeout.
    const auto deadline = std::chrono::steady_clock::now() + replyTimeout_;
    if (!connection.WriteAll(EncodeRequest(request), deadline)) {
        throw ControlError("Impossible d'envoyer la demande à l'instance de Zirorori");
    }
    ControlReply reply;
    std::string line;
    std::size_t total = 0;
    bool statusRead = false;
    while (true) {
        switch (connection.ReadLine(line, MaxReplyLineBytes, deadline)) {
        case LocalConnection::ReadStatus::Line:
            // Leaves the switch only; the line is then handled below.
            break;
        case LocalConnection::ReadStatus::TimedOut:
            throw ControlError("L'instance de Zirorori ne répond pas");
        case LocalConnection::ReadStatus::TooLong:
            throw ControlError("Réponse trop longue de l'instance de Zirorori");
        case LocalConnection::ReadStatus::Closed:
        case LocalConnection::ReadStatus::Failed:
            throw ControlError("L'instance de Zirorori a fermé la connexion sans répondre");
        }
        // The extra one per line makes empty lines count too, so an endless run of them still
        // reaches the limit.
        total += line.size() + 1;
        if (total > MaxReplyBytes) {
            throw ControlError("Réponse trop longue de l'instance de Zirorori");
        }
        try {
            if (!statusRead) {
                ParseStatusLine(line, reply);
                statusRead = true;
            } else if (line == control::EndLine) {
                // Here break ends the while loop, the only normal way out. A connection closed
                // before the end line raises instead, so a partial list is never returned as
                // complete.
                break;
            } else {
                reply.Records.push_back(ParseRecordLine(line));
            }
        } catch (const ControlProtocolError& e) {
            throw ControlError(e.what());
        }
    }
    if (reply.Status == ReplyStatus::Error) {
        throw ControlError("L'instance de Zirorori a refusé la demande : " + reply.Message);
    }
    return reply;
}

std::vector<TaskSummary> ControlClient::Tasks() {
    std::vector<TaskSummary> tasks;
    try {
        // The loop's hidden reference to the data member Records keeps the whole temporary reply
        // alive; an accessor returning a reference would not give that guarantee.
        for (const auto& record : Exchange({std::string(control::VerbList), {}}).Records) {
            tasks.push_back(TaskFromRecord(record));
        }
    } catch (const ControlProtocolError& e) {
        throw ControlError(e.what());
    }
    return tasks;
}

std::vector<RunRow> ControlClient::History(std::size_t limit, const std::string& taskName) {
    std::vector<RunRow> rows;
    try {
        // The limit travels as decimal text, and an empty task name is still sent as the second
        // argument, so the argument count stays two.
        const ControlRequest request{std::string(control::VerbHistory),
                                     {std::to_string(limit), taskName}};
        for (const auto& record : Exchange(request).Records) {
            rows.push_back(RunFromRecord(record));
        }
    } catch (const ControlProtocolError& e) {
        throw ControlError(e.what());
    }
    return rows;
}

std::optional<RunRow> ControlClient::Run(std::int64_t runId) {
    try {
        const ControlReply reply =
            Exchange({std::string(control::VerbRow), {std::to_string(runId)}});
        if (reply.Records.empty()) {
            return std::nullopt;
        }
        return RunFromRecord(reply.Records.front());
    } catch (const ControlProtocolError& e) {
        throw ControlError(e.what());
    }
}

std::string ControlClient::Output(const RunRow& row) {
    const ControlReply reply =
        Exchange({std::string(control::VerbOutput), {std::to_string(row.Id)}});
    // No record gives the same empty string as a record whose output is empty; callers cannot tell
    // them apart.
    if (reply.Records.empty()) {
        return {};
    }
    const std::vector<std::string>& record = reply.Records.front();
    // The size is tested first, so a short record is refused before its elements are read.
    if (record.size() != 2 || record[0] != control::KindOutput) {
        throw ControlError("Réponse invalide de l'instance : sortie attendue");
    }
    return record[1];
}

std::vector<std::string> ControlClient::HistoryTaskNames() {
    std::vector<std::string> names;
    for (const auto& record : Exchange({std::string(control::VerbNames), {}}).Records) {
        // One malformed record raises and drops the names gathered so far.
        if (record.size() != 2 || record[0] != control::KindName) {
            throw ControlError("Réponse invalide de l'instance : nom de tâche attendu");
        }
        names.push_back(record[1]);
    }
    return names;
}

std::vector<std::int64_t> ControlClient::RunningRuns() {
    std::vector<std::int64_t> ids;
    for (const auto& record : Exchange({std::string(control::VerbRunning), {}}).Records) {
        std::int64_t id = 0;
        const std::string* text = record.size() == 2 ? &record[1] : nullptr;
        // The null test comes first because it also stands for a wrong field count, which protects
        // record[0] and the dereferences after it. Text without a leading number, or a number too
        // large for 64 bits, is refused.
        if (text == nullptr || record[0] != control::KindRunning ||
            std::from_chars(text->data(), text->data() + text->size(), id).ec != std::errc{}) {
            throw ControlError("Réponse invalide de l'instance : numéro d'exécution attendu");
        }
        ids.push_back(id);
    }
    return ids;
}

ActionResult ControlClient::RunTask(const std::string& name) {
    return ActionFrom(Exchange({std::string(control::VerbRun), {name}}));
}

ActionResult ControlClient::StopRun(std::int64_t runId) {
    return ActionFrom(Exchange({std::string(control::VerbStopRun), {std::to_string(runId)}}));
}

ActionResult ControlClient::Reload() {
    return ActionFrom(Exchange({std::string(control::VerbReload), {}}));
}

bool ControlClient::StartsWithSession() {
    const ControlReply reply = Exchange({std::string(control::VerbStartup), {}});
    // Without an argument the verb asks for the state; SetStartWithSession sends the same verb
    // with "1" or "0" to change it. Exactly one record of two fields is accepted.
    if (reply.Records.size() != 1 || reply.Records[0].size() != 2 ||
        reply.Records[0][0] != control::KindStartup) {
        throw ControlError("Réponse invalide de l'instance : état du lancement attendu");
    }
    return reply.Records[0][1] == "1";
}

ActionResult ControlClient::SetStartWithSession(bool enable) {
    return ActionFrom(Exchange({std::string(control::VerbStartup), {enable ? "1" : "0"}}));
}

void ControlClient::ShowWindow() {
    // The reply's content is dropped, but the call still waits for it and lets the exceptions of
    // Exchange through.
    Exchange({std::string(control::VerbShow), {}});
}

ActionResult ControlClient::Stop() {
    return ActionFrom(Exchange({std::string(control::VerbStop), {}}));
}

} // namespace zr
