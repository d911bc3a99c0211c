#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zr {

// Raised when a process cannot be started: "Impossible de lancer le process " + command line.
class ProcessStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by SplitCommandLine for a line it cannot split (unbalanced quotes, empty line).
class CommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Splits a command line into arguments, without a shell: blanks separate arguments, double
// quotes group, backslashes are literal except before a double quote (2n backslashes + quote:
// n backslashes and a quote that toggles; 2n+1: n backslashes and a literal quote).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

struct ProcessOptions {
    // Working directory of the child; empty means the caller's.
    std::string workingDirectory;
    // When not empty, standard output and error go to this file (created anew).
    std::string outputFile;
};

// A started child. Destroying the handle without waiting leaves the child running; it is
// reaped later by ReapChildren, so no zombie accumulates.
class ProcessHandle {
public:
    ProcessHandle() = default;
    explicit ProcessHandle(ProcessId pid) : pid_(pid) {}
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    ProcessId Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !exitCode_; }

    // Waits up to timeoutMs (a negative value: without limit) for the child to end; true when
    // it has ended.
    bool WaitFor(int timeoutMs);
    // Exit status once ended (128 + signal number when killed by a signal).
    std::optional<std::uint32_t> ExitCode() const { return exitCode_; }

private:
    void Release();
    ProcessId pid_ = -1;
    std::optional<std::uint32_t> exitCode_;
};

// Starts the command line as a child process (no shell; the program is searched in PATH).
// Raises ProcessStartError("Impossible de lancer le process " + commandLine) when the line
// cannot be split or the program cannot be started (missing, not executable, bad directory).
ProcessHandle StartProcess(const std::string& commandLine, const ProcessOptions& options = {});

// Reaps every finished child that was left running by a ProcessHandle. Called by StartProcess
// and by the scheduler's pass; cheap when there is nothing to reap.
void ReapChildren();

// Number of children left running by a ProcessHandle and not yet reaped (for tests).
std::size_t PendingChildren();

// Opens a document or program the way the desktop does (xdg-open), detached. The outcome is
// not examined.
void ShellOpen(const std::string& target);

} // namespace zr
