#pragma once

#include "PlatformTypes.h"

#include <string>

namespace zr {

// Whose files the program trusts. The tasks it loads are run as the user, so a folder or file
// that somebody else could have written is never used (as ssh treats its own files).
//
// The rule, for a folder:
//  - the path given may pass through symbolic links of the user's or the superuser's only: a
//    link of another account could be turned elsewhere at any moment ("passe par un lien de");
//  - it resolves (every link followed) to a real folder owned by the user;
//  - nobody else may write to that real folder: no write bit for others, and a group write bit
//    only when the group is the user's private group (below);
//  - every parent of the real folder, up to "/", is owned by the superuser or by the user and
//    cannot be written by others either, except a sticky folder such as /tmp: there nobody can
//    move or remove another account's entries, so it is fine as a parent (never as the folder
//    itself, where anybody may add files).
// The real folder is judged by what is opened, one folder at a time from "/", never following a
// link (openat, O_NOFOLLOW, fstat): once judged, nobody but the user and the superuser can change
// what its real path names.
// For a file: the same rule on links, then a regular file owned by the user, written by nobody
// else (same group rule), in a real folder that passes the folder rule. A link that leads
// nowhere is refused: a save would create its target wherever it points.
//
// The user's private group: the user's primary group, named like the user, with no other
// member listed and no other account having it as primary group (the default of distributions
// whose mask is 002).
//
// Each function returns "" when path may be trusted, otherwise the French reason, naming the
// folder or file at fault.

// A folder; a missing folder is refused ("n'existe pas").
std::string FolderTrustProblem(const std::string& path);

// A file; a missing file (and no link of that name) is no problem: there is nothing to read.
std::string FileTrustProblem(const std::string& path);

// A folder that passed the folder rule, held open for as long as the object lives, so that
// the folder judged stays the folder used.
class TrustedFolder {
public:
    TrustedFolder() = default;
    TrustedFolder(NativeFileHandle handle, std::string path) : handle_(handle), path_(path) {}
    TrustedFolder(TrustedFolder&& other) noexcept;
    TrustedFolder& operator=(TrustedFolder&& other) noexcept;
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;
    ~TrustedFolder();

    bool IsOpen() const { return handle_ != NoFileHandle; }
    // The folder (a descriptor that opens files relative to it; a handle on Windows).
    NativeFileHandle Handle() const { return handle_; }
    // Its real path (every link resolved), with a trailing separator.
    const std::string& Path() const { return path_; }

private:
    NativeFileHandle handle_ = NoFileHandle;
    std::string path_;
};

// Holds the folder at path when it passes the folder rule; otherwise a closed TrustedFolder
// and problem set to the reason.
TrustedFolder OpenTrustedFolder(const std::string& path, std::string& problem);

// A folder of the program's own for the user's private files (the runs' outputs), inside a
// trusted folder: created with mode 0700 when missing, held when it is a real folder (not a
// link) of the user's that nobody else may write to, its rights for the group and others taken
// away; otherwise closed, and problem says why.
TrustedFolder OpenPrivateFolder(const std::string& path, std::string& problem);

// The user's account name, for messages ("uid N" when the account has no name).
std::string CurrentUserName();

// "" when the file open at handle may hold the user's private data: a regular file of the
// user's, written by nobody else (the group rule above), with no other name (a hard link would
// let whoever made it read it). Otherwise the reason, what naming the file.
std::string OpenedFileProblem(NativeFileHandle handle, const std::string& what);

} // namespace zr
