#include "platform/DataDirectory.h"

#include "platform/Files.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zr {

namespace {

std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != PathDelim) {
        path += PathDelim;
    }
    return path;
}

} // namespace

std::string UserDataDirectory() {
    std::string base;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else {
        base = WithSeparator(HomeDirectory()) + ".local/share";
    }
    const std::string directory = WithSeparator(base) + "zirorori";
    if (!DirectoryExists(directory)) {
        ForceDirectories(base);
        // Only the user may look at the tasks and the log; the mask may not loosen that.
        if (::mkdir(directory.c_str(), 0700) == 0) {
            ::chmod(directory.c_str(), 0700);
        }
    }
    return WithSeparator(directory);
}

std::string DataDirectory(const std::string& programDirectory) {
    if (!programDirectory.empty() && ::access(programDirectory.c_str(), W_OK) == 0) {
        return WithSeparator(programDirectory);
    }
    return UserDataDirectory();
}

} // namespace zr
