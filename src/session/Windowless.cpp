#include "session/Windowless.h"

#include "log/Log.h"
#include "platform/EventWait.h"
#include "platform/ResourceLimits.h"
#include "platform/TerminationSignals.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace zr {

namespace {

// A watch's work or a pass that raised: told, and the scheduler goes on (the window shows the
// same message in its error box).
template <typename Work> void Guarded(std::ostream& errors, Work work) {
    try {
        work();
    } catch (const std::exception& e) {
        errors << e.what() << std::endl;
        WriteLog(e.what(), false, 1);
    }
}

// The session's start-up; what the window shows in boxes goes to errors. False when it stopped
// early.
bool StartUp(Session& session, std::ostream& errors, bool withLog) {
    const StartupReport report = session.StartUp(nullptr, withLog);
    for (const std::string& refusal : report.Refusals) {
        errors << refusal << std::endl;
    }
    if (!report.Started()) {
        errors << report.Failure << std::endl;
    }
    return report.Started();
}

} // namespace

int RunWindowless(Session& session, std::ostream& errors) {
    // Installed first: a request that comes during the start-up stops the program after it.
    const NativeWaitHandle termination = TerminationSignalHandle();
    // The log file follows the log: its lines are written at the end of each pass, and
    // LogFlushDelayMs after the first line left waiting (the start-up's first line included).
    std::optional<std::chrono::steady_clock::time_point> flushAt;
    const Subscription logLines = session.Events().LogLinesWaiting.Subscribe([&flushAt] {
        if (!flushAt) {
            flushAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(LogFlushDelayMs);
        }
    });
    if (!StartUp(session, errors, true)) {
        return 1;
    }
    bool stopRequested = false;
    const Subscription stop =
        session.Events().StopRequested.Subscribe([&stopRequested] { stopRequested = true; });

    std::vector<NativeWaitHandle> handles{termination};
    for (const Watch& watch : session.Watches()) {
        handles.push_back(watch.Handle);
    }
    while (!stopRequested) {
        int timeoutMs = session.MsUntilNextPass();
        if (flushAt) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *flushAt - std::chrono::steady_clock::now());
            timeoutMs = std::clamp(static_cast<int>(left.count()), 0, timeoutMs);
        }
        for (const std::size_t ready : WaitForHandles(handles, timeoutMs)) {
            if (ready == 0) {
                while (const int signalNumber = ReadTerminationSignal()) {
                    WriteLog("Arrêt du zirorori : signal " + std::to_string(signalNumber) + " reçu",
                             false, 1);
                    stopRequested = true;
                }
            } else {
                Guarded(errors, session.Watches()[ready - 1].OnReady);
            }
        }
        if (!stopRequested && session.PassDue()) {
            Guarded(errors, [&] { session.Pass(); });
        }
        if (flushAt && std::chrono::steady_clock::now() >= *flushAt) {
            flushAt.reset();
            session.FlushLog();
        }
    }
    return 0;
}

int RunWindowlessProgram(const std::string& dataDirectory, const SessionOptions& options,
                         std::vector<std::string> startupNotices, std::ostream& errors) {
    RaiseOpenFileLimit();
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(dataDirectory, options, std::move(startupNotices));
    } catch (const SchedulerRefused& e) {
        // Raised before the task file is read: nothing was scheduled and no log exists. A
        // service manager or a script sees that this start did nothing.
        errors << e.what() << std::endl;
        return 1;
    }
    session->ServeControl();
    return RunWindowless(*session, errors);
}

} // namespace zr
