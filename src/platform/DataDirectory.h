#pragma once

#include <string>

namespace zr {

// The user's own folder for the program's files: $XDG_DATA_HOME/zirorori when XDG_DATA_HOME is
// an absolute path, else ~/.local/share/zirorori; with a trailing separator. Created, with its
// missing parents, when it does not exist yet; the folder itself with mode 0700. Returned even
// when it cannot be created (the first use of a file there then reports why).
std::string UserDataDirectory();

// Where the program keeps its task file, the legacy settings file, its log file and its run
// journal: programDirectory itself when the user may write there (a copy unpacked in a folder
// of the user's), otherwise UserDataDirectory() (an installed copy). With a trailing separator.
std::string DataDirectory(const std::string& programDirectory);

} // namespace zr
