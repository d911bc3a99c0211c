#pragma once

#include "session/Session.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zr {

// The windowless mode ("-nogui"): the session with no window, no tray and no display. Its
// start-up as the window's (the log, the start-up work, "-register", the start), then a pass
// every minute on the minute, the session's watches followed at once, until SIGTERM, SIGINT or
// SIGHUP (TerminationSignals.h) or the session's Stop. What the window would show in a box goes
// to errors. Returns the program's exit code: 0 after a stop, 1 when the start-up failed.
int RunWindowless(Session& session, std::ostream& errors);

// The whole windowless program once the single-instance guard is passed: the session on
// dataDirectory, RunWindowless, and the session let go (the stop recorded in the journal, the
// log's stop line written). A scheduler already running on the task file is told on errors
// ("Application Zirorori déjà active", exit code 0); a lock that cannot be taken gives 1.
int RunWindowlessProgram(const std::string& dataDirectory, const SessionOptions& options,
                         std::vector<std::string> startupNotices, std::ostream& errors);

} // namespace zr
