// The choice of the data folder, the same on every system; each backend gives the user's own
// folder and whether a folder may be written (DataDirectory.h).
#include "platform/DataDirectory.h"

#include "platform/FileTrust.h"
#include "platform/Files.h"

namespace zr {

namespace {

std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != PathDelim) {
        path += PathDelim;
    }
    return path;
}

// "" when the user's data folder may hold the program's files, else why not.
std::string UserFolderProblem(const std::string& user, bool create) {
    if (user.empty()) {
        return UnknownUserFolderReason();
    }
    if (!DirectoryExists(user)) {
        if (!create) {
            return {};
        }
        return "le dossier \"" + user + "\" n'existe pas et ne peut être créé";
    }
    if (std::string problem = FolderTrustProblem(user); !problem.empty()) {
        return problem;
    }
    // A look only reads there.
    if (create && !CanWriteIn(user)) {
        return "le dossier \"" + user + "\" n'est pas modifiable";
    }
    return {};
}

} // namespace

DataFolderChoice DataDirectory(const std::string& programDirectory, bool create) {
    DataFolderChoice choice;
    std::string programProblem = "il n'est pas modifiable";
    if (!programDirectory.empty() && CanWriteIn(programDirectory)) {
        programProblem = FolderTrustProblem(programDirectory);
        if (programProblem.empty()) {
            choice.Directory = WithSeparator(programDirectory);
            return choice;
        }
        choice.ProgramFolderRefusal = programProblem;
    }

    const std::string user = UserDataDirectory(create);
    const std::string userProblem = UserFolderProblem(user, create);
    if (userProblem.empty()) {
        choice.Directory = user;
        return choice;
    }
    choice.Failure = "Aucun dossier de données utilisable. Dossier du programme \"" +
                     programDirectory + "\" : " + programProblem +
                     ". Dossier de l'utilisateur : " + userProblem + ".";
    return choice;
}

} // namespace zr
