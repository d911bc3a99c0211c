#pragma once

#include "PlatformTypes.h"
#include "platform/OutputCapture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zr {

// The one failure of a start (StartProcess, ShellOpen): "Impossible de lancer le process <line>:
// <reason>", where line is what was started and reason the system's own (SystemErrorText), or
// why the line could not be read.
class ProcessStartError : public std::runtime_error {
public:
    ProcessStartError(const std::string& commandLine, const std::string& reason);
    const std::string& CommandLine() const { return commandLine_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string commandLine_;
    std::string reason_;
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
    // Makes outputFile a bounded capture (OutputCapture): it never holds more than
    // kCaptureMaxBytes and keeps the last kCaptureKeptBytes once the output has ended. A
    // capture that cannot be made never stops the start: the output then goes to the null
    // device and the handle's CaptureFailure() says why.
    bool boundedOutput = false;
    // Starts the child as the leader of a process group of its own (on Windows: in a job
    // object of its own, named by the child's pid), so that a stop reaches what it starts in
    // turn (SignalProcessGroup), and a signal sent to the caller's group (Ctrl+C in a
    // terminal) leaves it alone. A bounded capture's drainer stays outside it.
    bool ownProcessGroup = false;
};

// A started child. Destroying the handle without waiting leaves the child running; it is
// reaped later by ReapChildren, so no zombie (nor open process handle) accumulates.
class ProcessHandle {
public:
    ProcessHandle() = default;
    explicit ProcessHandle(ProcessId pid, NativeProcessHandle native = NoProcessHandle)
        : pid_(pid), native_(native) {}
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    ProcessId Pid() const { return pid_; }
    // The system's handle on the child (Windows), NoProcessHandle where the pid serves.
    NativeProcessHandle Native() const { return native_; }
    // Monotonic milliseconds taken just before the start (for durations); 0 when unknown.
    std::int64_t StartedMs() const { return startedMs_; }
    void SetStartedMs(std::int64_t value) { startedMs_ = value; }
    bool Running() const { return pid_ > 0 && !exitCode_; }

    // Waits up to timeoutMs (a negative value: without limit) for the child to end; true when
    // it has ended.
    bool WaitFor(int timeoutMs);
    // Exit status once ended (128 + signal number when killed by a signal; on Windows the
    // process's exit code, an exception's status included).
    std::optional<std::uint32_t> ExitCode() const { return exitCode_; }
    // The signal that ended the child; none when it exited (or has not ended). On Windows, the
    // POSIX number of the stop that SignalProcessGroup made: 15 for a stop, 9 for a kill.
    std::optional<int> Signal() const { return signal_; }

    // Records how a child reaped by its owner (ChildWatcher) ended.
    void SetEnded(std::uint32_t exitCode, std::optional<int> signal);

    // Why a bounded capture asked for could not be made (the output went to the null device), in
    // French; empty when the output is where it was asked to go.
    const std::string& CaptureFailure() const { return captureFailure_; }
    void SetCaptureFailure(std::string why) { captureFailure_ = std::move(why); }

private:
    void Release();
    ProcessId pid_ = -1;
    NativeProcessHandle native_ = NoProcessHandle;
    std::optional<std::uint32_t> exitCode_;
    std::optional<int> signal_;
    std::int64_t startedMs_ = 0;
    std::string captureFailure_;
};

// Starts the command line as a child process (no shell; the program is searched in PATH).
// Raises ProcessStartError when the line cannot be split or the program cannot be started
// (missing, not executable, a folder, bad directory), with the reason.
ProcessHandle StartProcess(const std::string& commandLine, const ProcessOptions& options = {});

// Reaps every finished child that was left running by a ProcessHandle. Called by StartProcess
// and by the scheduler's pass; cheap when there is nothing to reap.
void ReapChildren();

// Number of children left running by a ProcessHandle and not yet reaped (for tests).
std::size_t PendingChildren();

// Sends a signal to every process of the group led by group (ownProcessGroup): SIGTERM, or
// SIGKILL when kill. Windows has no signal a program may catch: either ends every process of
// the group's job at once. False when the group has no process left (or cannot be signalled).
bool SignalProcessGroup(ProcessId group, bool kill);
// True while some process of that group still exists.
bool ProcessGroupExists(ProcessId group);

// This program's own process id.
ProcessId CurrentProcessId();

// Opens a document or program the way the desktop does (xdg-open; on Windows ShellExecuteEx
// of the line's first argument with the rest as its parameters), the opener leading a process
// group of its own (see ProcessOptions::ownProcessGroup). Raises ProcessStartError, as
// StartProcess does, when the opener could not be started (the line named is "xdg-open
// <target>" on POSIX, the target on Windows). Its exit code is the opener's own (on Windows
// the opened program's, a ".bat" file's for instance).
ProcessHandle ShellOpen(const std::string& target);

// Tells as soon as a watched child ends, through one handle that becomes ready then (POSIX: a
// descriptor, readable, a pidfd per child in an epoll set; Windows: an event, signalled by a
// thread-pool wait per child): an event loop watches it, a windowless run calls TakeEnded at
// each pass. Ended children are reaped at once. Destroying the watcher leaves the children
// running (they are reaped by ReapChildren if they end while the program still runs).
class ChildWatcher {
public:
    struct Ended {
        std::uint64_t tag = 0;
        ProcessHandle process; // ended: ExitCode() / Signal() tell how
        std::int64_t durationMs = 0;
    };

    ChildWatcher();
    ~ChildWatcher();
    ChildWatcher(const ChildWatcher&) = delete;
    ChildWatcher& operator=(const ChildWatcher&) = delete;

    // Ready while an ended child waits for TakeEnded; NoWaitHandle when the system gives none
    // (then only TakeEnded finds the ends).
    NativeWaitHandle Descriptor() const { return wake_; }
    // Watches a started child; tag comes back with its end. An empty handle is ignored.
    void Watch(ProcessHandle process, std::uint64_t tag);
    // The children that have ended since the last call, reaped; never blocks.
    std::vector<Ended> TakeEnded();
    // Children watched and still running.
    std::size_t Count() const { return children_.size(); }

private:
    struct Child {
        ProcessHandle process;
        std::uint64_t tag = 0;
        // What tells of this child's end: its pidfd (POSIX), its thread-pool wait (Windows).
        NativeWaitHandle watch = NoWaitHandle;
        std::int64_t startMs = 0;
    };
    std::vector<Child> children_;
    // The epoll set (POSIX), the event (Windows).
    NativeWaitHandle wake_ = NoWaitHandle;
};

} // namespace zr
