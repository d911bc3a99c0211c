#pragma once

#include "control/ControlHandler.h"
#include "control/ControlProtocol.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace zr {

// Raised when no instance listens on the control socket.
class NoRunningInstance : public std::runtime_error {
public:
    NoRunningInstance() : std::runtime_error("Aucune instance de Zirorori n'est lancée") {}
};

// Raised when the running instance cannot be asked: no answer in time, a connection cut, a
// reply that cannot be read, a request it turned down as bad. The message is French.
class ControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when what listens on the control socket is not the user's own instance (the socket,
// its folder or the peer belongs to someone else): nothing was sent to it.
class UntrustedInstance : public ControlError {
public:
    using ControlError::ControlError;
};

// The command line's end of the control socket: each call is one connection to the running
// instance. Raises NoRunningInstance when none listens, ControlError when it cannot be asked;
// a refused action (RunTask, StopRun, Reload, Stop, ...) is an ActionResult, not an exception.
class ControlClient : public IControlHandler {
public:
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{2000};
    // The instance answers between two pieces of its own work: a pass may come first.
    static constexpr std::chrono::milliseconds DefaultReplyTimeout{15000};

    explicit ControlClient(std::string socketPath,
                           std::chrono::milliseconds connectTimeout = DefaultConnectTimeout,
                           std::chrono::milliseconds replyTimeout = DefaultReplyTimeout);

    std::vector<TaskSummary> Tasks() override;
    std::vector<RunRow> History(std::size_t limit, const std::string& taskName) override;
    std::optional<RunRow> Run(std::int64_t runId) override;
    std::string Output(const RunRow& row) override;
    std::vector<std::string> HistoryTaskNames() override;
    std::vector<std::int64_t> RunningRuns() override;
    ActionResult RunTask(const std::string& name) override;
    ActionResult StopRun(std::int64_t runId) override;
    ActionResult Reload() override;
    bool StartsWithSession() override;
    ActionResult SetStartWithSession(bool enable) override;
    void ShowWindow() override;
    ActionResult Stop() override;

    // Sends one request and reads its whole reply; an ERROR reply raises ControlError.
    ControlReply Exchange(const ControlRequest& request);

private:
    std::string path_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds replyTimeout_;
};

} // namespace zr
