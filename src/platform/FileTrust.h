#pragma once

#include <string>

namespace zr {

// Whose files the program trusts. The tasks it loads are run as the user, so a folder or file
// that somebody else could have written is never used (as ssh treats its own files).
//
// The rule, for a folder:
//  - it resolves (every symbolic link followed) to a real folder owned by the user;
//  - nobody else may write to that real folder: no write bit for others, and a group write bit
//    only when the group is the user's private group (below);
//  - every parent of the real folder, up to "/", is owned by the superuser or by the user and
//    cannot be written by others either, except a sticky folder such as /tmp: there nobody can
//    move or remove another account's entries, so it is fine as a parent (never as the folder
//    itself, where anybody may add files).
// For a file: it resolves to a regular file owned by the user, written by nobody else (same
// group rule), and the real folder holding it passes the folder rule. A link that leads nowhere
// is refused: a save would create its target wherever it points.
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

} // namespace zr
