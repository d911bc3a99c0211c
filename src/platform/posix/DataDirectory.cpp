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

// The user's data folder, held, when it may hold the program's files; else problem says why.
TrustedFolder OpenUserFolder(const std::string& user, std::string& problem) {
    if (user.empty()) {
        problem = "ni XDG_DATA_HOME ni dossier personnel ne sont définis";
        return {};
    }
    if (!DirectoryExists(user)) {
        problem = "le dossier \"" + user + "\" n'existe pas et ne peut être créé";
        return {};
    }
    TrustedFolder folder = OpenTrustedFolder(user, problem);
    if (folder.IsOpen() && ::access(folder.Path().c_str(), W_OK) != 0) {
        problem = "le dossier \"" + user + "\" n'est pas modifiable";
        return {};
    }
    return folder;
}

} // namespace

std::string UserDataDirectory() {
    std::string base;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else if (const std::string home = HomeDirectory(); !home.empty()) {
        base = WithSeparator(home) + ".local/share";
    } else {
        return {};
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

DataFolderChoice DataDirectory(const std::string& programDirectory) {
    DataFolderChoice choice;
    std::string programProblem = "il n'est pas modifiable";
    if (!programDirectory.empty() && ::access(programDirectory.c_str(), W_OK) == 0) {
        choice.Folder = OpenTrustedFolder(programDirectory, programProblem);
        if (choice.Folder.IsOpen()) {
            choice.Directory = choice.Folder.Path();
            return choice;
        }
        choice.ProgramFolderRefusal = programProblem;
    }

    const std::string user = UserDataDirectory();
    std::string userProblem;
    choice.Folder = OpenUserFolder(user, userProblem);
    if (choice.Folder.IsOpen()) {
        choice.Directory = choice.Folder.Path();
        return choice;
    }
    choice.Failure = "Aucun dossier de données utilisable. Dossier du programme \"" +
                     programDirectory + "\" : " + programProblem +
                     ". Dossier de l'utilisateur : " + userProblem + ".";
    return choice;
}

} // namespace zr
