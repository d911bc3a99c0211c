// The parts of the process interface that are the same on every system; each backend
// (posix/, win32/) starts, waits for and stops the processes.
#include "platform/Process.h"
#include "platform/Files.h"

#include <utility>

namespace zr {

namespace {

// The first word of a shell's line as the shell reads it, quotes and backslashes removed; it
// ends at a blank or at one of the shell's operators. Enough to find a program's folder: a
// word made of expansions ($HOME/x) is no path from "/" and gives the home folder.
std::string FirstShellWord(const std::string& line) {
    std::string word;
    std::size_t i = line.find_first_not_of(" \t\n");
    for (; i != std::string::npos && i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' ||
            c == '>' || c == '(' || c == ')') {
            break;
        }
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            word += line.substr(i + 1, end == std::string::npos ? end : end - i - 1);
            i = end == std::string::npos ? line.size() : end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    return word;
}

} // namespace

std::string ShellLineDirectory(const std::string& commandLine) {
    const std::string word = FirstShellWord(commandLine);
    const std::string home = HomeDirectory();
    if (word.starts_with("/")) {
        return ExtractFilePath(word);
    }
    if (word.starts_with("~/") && !home.empty()) {
        return ExtractFilePath(home + word.substr(1));
    }
    return home;
}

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
        inArgument = true;
        if (c == '\\') {
            std::size_t count = 0;
            while (i < size && commandLine[i] == '\\') {
                ++count;
                ++i;
            }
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

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), native_(std::exchange(other.native_, NoProcessHandle)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)),
      signal_(std::exchange(other.signal_, std::nullopt)), startedMs_(other.startedMs_),
      captureFailure_(std::move(other.captureFailure_)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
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
    exitCode_ = exitCode;
    signal_ = signal;
}

} // namespace zr
