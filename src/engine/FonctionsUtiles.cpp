#include "engine/FonctionsUtiles.h"

#include "platform/Autostart.h"
#include "platform/ConsoleText.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace zr {

namespace {

const char* const kCaptureFileName = "_OutPut_.txt";

// Reads the capture file as a string list does: lines end with CR LF or LF, and a final line
// end does not make an extra empty line. False when the file cannot be read.
bool LoadLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        return false;
    }
    // A Windows console program writes in the console's code page.
    const std::string text = ConsoleOutputText(content.str());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) {
            end = text.size();
        }
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        lines.emplace_back(text, start, stop - start);
        start = last ? end : end + 1;
    }
    return true;
}

// Creates (or empties) the capture file before the start, so that a start that fails still
// leaves a file to read back.
void CreateCaptureFile(const std::string& path) {
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
}

} // namespace

std::uint32_t LaunchProcess(const std::string& commandLine, std::vector<std::string>* output,
                            bool wait, bool show, const std::string& currentDirectory,
                            const std::function<void()>& processMessages,
                            const std::string& outputDirectory) {
    (void)show; // a started program opens its own windows here; there is no show mode to pass
    std::string captureFile;
    if (output != nullptr) {
        captureFile = JoinPath(outputDirectory.empty() ? ProgramDirectory() : outputDirectory,
                               kCaptureFileName);
        CreateCaptureFile(captureFile);
    }
    std::optional<std::uint32_t> exitCode;

    // Runs whatever happened: hands the captured lines and the exit code to the caller.
    auto collectOutput = [&]() {
        if (output == nullptr) {
            return;
        }
        std::vector<std::string> lines;
        if (LoadLines(captureFile, lines)) {
            RemoveFile(captureFile);
            lines.push_back("Exit Code =" + (exitCode ? std::to_string(*exitCode) : std::string()));
        } else {
            lines.assign(1, "Impossible de charger le fichier de sortie" + captureFile);
        }
        output->insert(output->end(), lines.begin(), lines.end());
    };

    std::uint32_t result = 0;
    try {
        ProcessHandle process =
            StartProcess(commandLine, ProcessOptions{currentDirectory, captureFile});
        if (wait) {
            while (!process.WaitFor(200)) {
                if (processMessages) {
                    processMessages();
                }
            }
            exitCode = process.ExitCode();
            result = exitCode.value_or(0);
        } else {
            // Without waiting the caller gets the child's process id; the child is reaped later.
            result = static_cast<std::uint32_t>(process.Pid());
        }
    } catch (...) {
        collectOutput();
        throw;
    }
    collectOutput();
    return result;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    if (name.empty()) {
        return directory;
    }
    if (directory.back() == PathDelim) {
        return directory + name;
    }
    return directory + PathDelim + name;
}

int IsoDayOfWeek(TDateTime date) {
    return IsoWeekday(date);
}

void AddToRunKey(const std::string& name, const std::string& data) {
    WriteAutostartEntry(name, data);
}

void RemoveFromRunKey(const std::string& name) noexcept {
    RemoveAutostartEntry(name);
}

// The registration of this very program, as the system will honour it at log-on.
bool IsInRunKey(const std::string& name) {
    return AutostartStartsProgram(name, ProgramPath());
}

} // namespace zr
