// A second process for the command-line tests on Windows, where a test cannot fork: runs the
// command line against the control pipe named by its first argument, with the arguments after
// it, writes what it printed (its results, then its messages) and ends with its exit code.

#include "cli/CommandLine.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <shellapi.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back(); // the terminating zero
    return result;
}

} // namespace

int main() {
    // The arguments as the system holds them, in UTF-16: task names are not ASCII.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(Utf8(wide[i]));
    }
    ::LocalFree(wide);
    if (arguments.empty()) {
        return 99;
    }
    const std::string pipe = arguments.front();
    arguments.erase(arguments.begin());

    std::ostringstream out;
    std::ostringstream err;
    const std::optional<int> code = zr::RunCommandLine(arguments, {pipe, nullptr, out, err});
    // Bytes as they are: no line feed becomes a carriage return and a line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    std::cout << out.str() << err.str() << std::flush;
    return code.value_or(99);
}
