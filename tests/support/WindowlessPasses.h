#pragma once

#include "log/Log.h"
#include "platform/ResourceLimits.h"
#include "session/Session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace zr::test {

// The windowless start-up and `passes` passes in one call: betweenPasses is called before each
// pass (a test advances its clock there). No log is created: a test that wants one creates the
// shared logger first. False, with no pass run, when the scheduler may not run
// (SchedulerRefused, told on errors and the log) or the start-up stopped early.
inline bool RunWindowlessPasses(const std::string& dataDirectory, std::int64_t passes,
                                const std::function<void()>& betweenPasses, std::ostream& errors) {
    RaiseOpenFileLimit();
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(dataDirectory);
    } catch (const SchedulerRefused& e) {
        errors << e.what() << std::endl;
        WriteLog(e.what(), false, 1);
        return false;
    }
    const StartupReport report = session->StartUp(nullptr, false);
    for (const std::string& refusal : report.Refusals) {
        errors << refusal << std::endl;
    }
    if (!report.Started()) {
        errors << report.Failure << std::endl;
        return false;
    }
    for (std::int64_t i = 0; i < passes; ++i) {
        if (betweenPasses) {
            betweenPasses();
        }
        session->Pass();
    }
    return true;
}

} // namespace zr::test
