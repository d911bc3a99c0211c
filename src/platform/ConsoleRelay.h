#pragma once

#include <string>

namespace zr {

// Windows only: the console companion of the desktop program. Runs the program named
// programFile, from this program's own folder, with this process's command line after its
// program word, passed untouched; waits for it and returns its exit code (1 when it cannot be
// started, with Windows' reason on standard error). Its output reaches a console as text the
// console shows whatever its code page (which is left as it was); a file or pipe gets the
// program's UTF-8 bytes as they are.
int RunBesideInConsole(const std::string& programFile);

} // namespace zr
