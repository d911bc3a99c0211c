// Fuzzes the command-line splitter and the helpers that the task start builds on it. An
// argument list that splits must survive quoting and splitting again.

#include "engine/TZirorori.h"
#include "platform/Process.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Quotes one argument so that the splitter gives it back: backslashes are doubled before a
// quote and at the end, quotes are escaped.
std::string Quote(const std::string& argument) {
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            result.append(backslashes * 2 + 1, '\\');
        } else {
            result.append(backslashes, '\\');
        }
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, '\\');
    result += '"';
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    (void)zr::OpensThroughShell(line);
    (void)zr::TaskDirectory(line);
    std::vector<std::string> arguments;
    try {
        arguments = zr::SplitCommandLine(line);
    } catch (const zr::CommandLineError&) {
        return 0;
    }
    if (arguments.empty()) {
        std::abort(); // a line that splits names a program
    }
    std::string quoted;
    for (const auto& argument : arguments) {
        quoted += (quoted.empty() ? "" : " ") + Quote(argument);
    }
    if (zr::SplitCommandLine(quoted) != arguments) {
        std::abort(); // quoting and splitting again changed the arguments
    }
    return 0;
}
