// The parts of the process interface that are the same on every system; each backend
// (posix/, win32/) starts, waits for and stops the processes.
#include "platform/Process.h"

#include <utility>

namespace zr {

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    const std::size_t size = commandLine.size();
    for (std::size_t i = 0; i < size;) {
        const char c = commandLine[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) {
                args.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        // Set before the character is looked at, so that quotes with nothing between them still
        // count: a "" b gives three arguments, the second empty.
        inArgument = true;
        if (c == '\\') {
            std::size_t count = 0;
            while (i < size && commandLine[i] == '\\') {
                ++count;
                ++i;
            }
            // The run is taken whole, since its meaning depends on what follows. Two backslashes
            // and a quote add one backslash and leave i on the quote, which toggles quoted on the
            // next turn; three add one backslash and a literal quote, and i passes it.
            if (i < size && commandLine[i] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // With an even count the quote is handled as a group quote below.
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (quoted) {
        throw CommandLineError("Guillemets non refermés dans la ligne de commande");
    }
    if (inArgument) {
        // The last argument has no blank after it to push it.
        args.push_back(std::move(current));
    }
    if (args.empty()) {
        throw CommandLineError("Ligne de commande vide");
    }
    return args;
}

ProcessStartError::ProcessStartError(const std::string& commandLine, const std::string& reason)
    : std::runtime_error("Impossible de lancer le process " + commandLine + ": " + reason),
      commandLine_(commandLine), reason_(reason) {}

// Moving an optional leaves its source engaged, hence the exchanges: other ends with pid -1, no
// native handle and no recorded end, so only one handle refers to the child.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), native_(std::exchange(other.native_, NoProcessHandle)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)),
      signal_(std::exchange(other.signal_, std::nullopt)), startedMs_(other.startedMs_),
      captureFailure_(std::move(other.captureFailure_)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        // Gives up the child held so far before its pid is overwritten; the self-check keeps a
        // handle from releasing its own child.
        Release();
        pid_ = std::exchange(other.pid_, -1);
        native_ = std::exchange(other.native_, NoProcessHandle);
        exitCode_ = std::exchange(other.exitCode_, std::nullopt);
        signal_ = std::exchange(other.signal_, std::nullopt);
        startedMs_ = other.startedMs_;
        captureFailure_ = std::move(other.captureFailure_);
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    Release();
}

void ProcessHandle::SetEnded(std::uint32_t exitCode, std::optional<int> signal) {
    // Any exit code, 0 included, turns Running() false, while the pid stays readable.
    exitCode_ = exitCode;
    signal_ = signal;
}

} // namespace zr
