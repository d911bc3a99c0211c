#pragma once

#include <string>

namespace zr {

// The user's own folder for the program's files: $XDG_DATA_HOME/zirorori when XDG_DATA_HOME is
// an absolute path, else ~/.local/share/zirorori; with a trailing separator. Created, with its
// missing parents, when it does not exist yet; the folder itself with mode 0700. Returned even
// when it cannot be created (the first use of a file there then reports why); "" when there is
// neither an absolute XDG_DATA_HOME nor a home folder. With create false (a read-only look),
// nothing is created.
std::string UserDataDirectory(bool create = true);

// Where the program keeps its files, and why there.
struct DataFolderChoice {
    // With a trailing separator; "" when no folder may be used.
    std::string Directory;
    // Why the program's own folder, though writable, was not used (it is not the user's own,
    // see FileTrust.h); "" when it was used or is simply not writable (an installed copy).
    std::string ProgramFolderRefusal;
    // When Directory is "": the French message that says why no folder may be used.
    std::string Failure;
};

// Where the program keeps its task file, the legacy settings file, its log file and its run
// journal: programDirectory itself when the user may write there and it is the user's own (a
// copy unpacked in a folder of the user's), otherwise UserDataDirectory() (an installed copy)
// when that is usable and the user's own. The one place that decides it. With create false (a
// read-only look), no folder is created: a user's folder that does not exist yet is chosen all
// the same (there is nothing in it to read).
DataFolderChoice DataDirectory(const std::string& programDirectory, bool create = true);

// --- What each backend (posix/, win32/) gives the choice above, written once in
// DataDirectory.cpp ---
// True when the user may make a file in folder (POSIX: its write right; Windows: a file made
// and removed, the one sure answer there).
bool CanWriteIn(const std::string& folder);
// Why the user's data folder is not known ("ni XDG_DATA_HOME ni dossier personnel ne sont
// définis", LOCALAPPDATA unknown).
std::string UnknownUserFolderReason();

} // namespace zr
