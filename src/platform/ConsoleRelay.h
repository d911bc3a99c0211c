#pragma once

#include <string>

namespace zr {

// Windows only: the console companion of the desktop program. Runs the program named
// programFile, from this program's own folder, with this process's command line after its
// program word, passed untouched; waits for it and returns its exit code (1 when it cannot be
// started, with Windows' reason on standard error). Its output reaches a console as text the
// console shows whatever its code page (which is left as it was); a file or pipe gets the
// program's UTF-8 bytes as they are. The program shares the console: a Ctrl+C, a Ctrl+Break
// or the console's close is its to answer, and this process waits for its end all the same.
int RunBesideInConsole(const std::string& programFile);

} // namespace zr
