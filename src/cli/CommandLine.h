#pragma once

#include "control/ControlHandler.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

// Exit codes of the command line.
constexpr int ExitDone = 0;
// Refused: unknown task or option, task already running, files that cannot be read, ...
constexpr int ExitRefused = 1;
// No running instance, for a command that needs one (-run, -stop-run, -reload, -stop, -raise).
constexpr int ExitNoInstance = 2;

// What the command line works with.
struct CommandLineContext {
    // The running instance's control socket (ControlSocketPath()); empty when it has none.
    std::string SocketPath;
    // Opens the task file and the journal without changing any file, for -list, -history and
    // -output when no instance runs; raises with a French message when they cannot be read.
    std::function<std::unique_ptr<IControlHandler>()> OpenFiles;
    std::ostream& Out;
    std::ostream& Err;
};

// The command line of the program (arguments without the program's name). Returns no value
// when the arguments hold none of its options: the program then starts as it always did
// ("-register", "-show", "-nogui" and the toolkit's own options are left to it). Otherwise
// carries the command out, writes its results to Out and its French messages to Err, and
// returns the exit code.
std::optional<int> RunCommandLine(const std::vector<std::string>& arguments,
                                  const CommandLineContext& context);

// Asks the running instance at socketPath to show its window, for a second start of the
// program; false when none answered.
bool ShowRunningInstance(const std::string& socketPath) noexcept;

} // namespace zr
