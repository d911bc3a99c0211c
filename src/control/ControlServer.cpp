#include "control/ControlServer.h"

#include "log/Log.h"

#include <charconv>
#include <exception>

namespace zr {

namespace {

// A number argument: the journal's ids and the history's row count.
std::int64_t NumberArgument(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0) {
        throw ControlProtocolError("Nombre invalide : " + EscapeField(text));
    }
    return value;
}

ControlReply ActionReply(const ActionResult& result) {
    return {result.Done ? ReplyStatus::Ok : ReplyStatus::Refused, result.Message, {}};
}

} // namespace

ControlServer::ControlServer(const std::string& socketPath, IControlHandler& handler,
                             std::chrono::milliseconds deadline)
    : socket_(socketPath), handler_(handler), deadline_(deadline) {}

void ControlServer::OnReadable() {
    LocalSocketServer::Accepted accepted = socket_.Accept();
    if (!accepted.Refusal.empty()) {
        // Once: another user could otherwise fill the log.
        if (!refusalLogged_) {
            refusalLogged_ = true;
            WriteLog("Connexion refusée sur le socket de contrôle : " + accepted.Refusal);
        }
        return;
    }
    LocalConnection& connection = accepted.Connection;
    if (!connection.IsOpen()) {
        return;
    }
    std::string line;
    ControlReply reply;
    Deferred after = Deferred::Nothing;
    switch (connection.ReadLine(line, control::MaxRequestBytes,
                                std::chrono::steady_clock::now() + deadline_)) {
    case LocalConnection::ReadStatus::Line:
        reply = Answer(line, after);
        break;
    case LocalConnection::ReadStatus::TooLong:
        reply = {ReplyStatus::Error,
                 "Requête trop longue (plus de " + std::to_string(control::MaxRequestBytes) +
                     " octets)",
                 {}};
        break;
    case LocalConnection::ReadStatus::TimedOut:
        reply = {ReplyStatus::Error, "Délai dépassé : requête incomplète", {}};
        break;
    case LocalConnection::ReadStatus::Closed:
    case LocalConnection::ReadStatus::Failed:
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    if (connection.WriteAll(EncodeReply(reply), deadline)) {
        connection.FinishAndDrain(deadline);
    }
    connection.Close();
    // Nothing of this object is touched after this call.
    if (after == Deferred::ShowWindow) {
        handler_.ShowWindow();
    }
}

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
            for (const RunRow& row : handler_.History(std::min(limit, MaxHistoryRows), task)) {
                reply.Records.push_back(RunRecord(row));
            }
        } else if (verb == control::VerbRow || verb == control::VerbOutput) {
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
