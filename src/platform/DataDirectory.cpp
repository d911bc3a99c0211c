// The choice of the data folder, the same on every system; each backend gives the user's own
// folder and whether a folder may be written (DataDirectory.h).
#include "platform/DataDirectory.h"

#include "platform/FileTrust.h"
#include "platform/Files.h"

namespace zr {

namespace {

// The user's data folder, held, when it may hold the program's files; else problem says why.
// A look (create false) at a folder that does not exist yet holds nothing and finds no problem.
TrustedFolder OpenUserFolder(const std::string& user, bool create, std::string& problem) {
    if (user.empty()) {
        problem = UnknownUserFolderReason();
        return {};
    }
    if (!DirectoryExists(user)) {
        if (create) {
            problem = "le dossier \"" + user + "\" n'existe pas et ne peut être créé";
        }
        return {};
    }
    TrustedFolder folder = OpenTrustedFolder(user, problem);
    // A look only reads there.
    if (create && folder.IsOpen() && !CanWriteIn(folder.Path())) {
        problem = "le dossier \"" + user + "\" n'est pas modifiable";
        return {};
    }
    return folder;
}

} // namespace

DataFolderChoice DataDirectory(const std::string& programDirectory, bool create) {
    DataFolderChoice choice;
    std::string programProblem = "il n'est pas modifiable";
    if (!programDirectory.empty() && CanWriteIn(programDirectory)) {
        choice.Folder = OpenTrustedFolder(programDirectory, programProblem);
        if (choice.Folder.IsOpen()) {
            choice.Directory = choice.Folder.Path();
            return choice;
        }
        choice.ProgramFolderRefusal = programProblem;
    }

    const std::string user = UserDataDirectory(create);
    std::string userProblem;
    choice.Folder = OpenUserFolder(user, create, userProblem);
    if (choice.Folder.IsOpen()) {
        choice.Directory = choice.Folder.Path();
        return choice;
    }
    if (!user.empty() && userProblem.empty()) {
        choice.Directory = user; // a look at a folder not made yet
        return choice;
    }
    choice.Failure = "Aucun dossier de données utilisable. Dossier du programme \"" +
                     programDirectory + "\" : " + programProblem +
                     ". Dossier de l'utilisateur : " + userProblem + ".";
    return choice;
}

} // namespace zr
