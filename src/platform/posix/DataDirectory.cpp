/*
 * Finds the user's data folder from XDG_DATA_HOME or else the home directory, creating it on
 * request, and tests whether a folder is writable.
 */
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

std::string UserDataDirectory(bool create) {
    std::string base;
    // A relative value is ignored, as the XDG specification requires.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else if (const std::string home = HomeDirectory(); !home.empty()) {
        base = WithSeparator(home) + ".local/share";
    } else {
        return {};
    }
    const std::string directory = WithSeparator(base) + "zirorori";
    if (create && !DirectoryExists(directory)) {
        // mkdir makes one level only, so the parents must exist first.
        ForceDirectories(base);
        // Only the user may look at the tasks and the log; the mask may not loosen that.
        if (::mkdir(directory.c_str(), 0700) == 0) {
            ::chmod(directory.c_str(), 0700);
        }
    }
    // Returned even when creation failed: a non-empty result does not prove the folder exists.
    return WithSeparator(directory);
}

bool CanWriteIn(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

std::string UnknownUserFolderReason() {
    return "ni XDG_DATA_HOME ni dossier personnel ne sont définis";
}

} // namespace zr
