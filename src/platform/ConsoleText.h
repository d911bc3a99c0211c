#pragma once

#include <string>

namespace zr {

// The text of a run's captured output, as UTF-8. On Windows a console program writes in the
// console's OEM code page (850 for a French system, for "dir", "copy", "echo"...), not in
// UTF-8: output that is not valid UTF-8 is read in that code page. Output that is valid UTF-8
// (the program's own children, most tools of today) and all output on POSIX is kept as it is.
// A capture cut to its last bytes (startCut) may start inside a UTF-8 character, and an output
// still running may end inside one: neither makes it invalid.
std::string ConsoleOutputText(std::string bytes, bool startCut = false);

} // namespace zr
