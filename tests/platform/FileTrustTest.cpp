// Whose folders and files the program trusts: the user's own, written by nobody else, in
// folders nobody else can rearrange. Each case is checked by a child that is an ordinary user,
// so that the owners and modes apply to it.
#include "platform/FileTrust.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::OrdinaryUid;
using test::TempDir;

// As the superuser, path becomes the ordinary user's (the child's); as an ordinary user it is
// already the runner's own.
void MakeOwn(const fs::path& path) {
    ::lchown(path.c_str(), OrdinaryUid, OrdinaryUid);
}

// Gives only the last folder of path its owner and mode: for "theirs/x", a "theirs" created on the
// way keeps the runner as owner and the default mode. The explicit chmod is needed because the
// umask would otherwise strip bits such as the write bits of 0777.
void MakeFolder(const fs::path& path, mode_t mode, bool own) {
    fs::create_directories(path);
    if (own) {
        MakeOwn(path);
    }
    ::chmod(path.c_str(), mode);
}

void MakeFile(const fs::path& path, mode_t mode, bool own) {
    // The temporary stream is closed at the end of this statement, so the file exists with its
    // content before its owner and mode change.
    std::ofstream(path) << "x";
    if (own) {
        MakeOwn(path);
    }
    ::chmod(path.c_str(), mode);
}

struct TrustCase {
    const char* name;
    // Builds the case under root; the checked path is root / "x".
    std::function<void(const fs::path& root)> make;
    // Selects the check: true asks FileTrustProblem, false FolderTrustProblem. The two differ on a
    // missing path, which is accepted for a file and refused for a folder.
    bool file;
    // "" when trusted; else a part of the reason.
    const char* refusal;
    // The case needs a second account's folder: only the superuser can make one.
    bool needsSuperuser = false;
};

// Returns the refusal's text, empty when the path is accepted. It runs inside the child, so the
// checks see the ordinary user's identity and not the runner's.
std::string Check(const TrustCase& c, const fs::path& root) {
    const std::string path = (root / "x").string();
    return c.file ? FileTrustProblem(path) : FolderTrustProblem(path);
}

class Trust : public ::testing::TestWithParam<TrustCase> {};

// The runner builds the case with its own rights, then a child under the ordinary user's identity
// checks root / "x" and sends the reason back as its report.
TEST_P(Trust, OnlyTheUsersOwnIsTrusted) {
    const TrustCase& c = GetParam();
    // The builders ignore the results of chown and lchown. Without this skip, an ordinary runner
    // would keep owning the supposedly foreign folder and the case would test something else.
    if (c.needsSuperuser && ::geteuid() != 0) {
        GTEST_SKIP() << "making another account's folder needs the superuser";
    }
    TempDir dir;
    // The test's folder is the superuser's (or the runner's), written by nobody else.
    ::chmod(dir.Path().c_str(), 0755);
    const fs::path root = dir.Path() / "case";
    // The case's root is the user's own and writable by nobody else, so a refusal comes from what
    // c.make adds beneath it.
    MakeFolder(root, 0755, true);
    c.make(root);

    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        report = Check(c, root);
        return 0;
    });
    // The status only tells that the child ran to its end; the verdict is in the report.
    ASSERT_EQ(child.status, 0) << child.report;
    // An accepted case needs an exact comparison: searching for "" succeeds at position 0 of every
    // report, so the find below would let an unexpected refusal pass.
    if (std::string(c.refusal).empty()) {
        EXPECT_EQ(child.report, "");
    } else {
        EXPECT_NE(child.report.find(c.refusal), std::string::npos) << child.report;
    }
}

// An account's name ("" when unknown): the reasons name owners and groups.
std::string GroupOf(gid_t gid) {
    // The entry belongs to the C library and may be overwritten by a later lookup, so the name is
    // returned as a string of its own.
    const group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : "";
}

const std::string OrdinaryGroup = GroupOf(OrdinaryUid);
// TrustCase stores only a pointer to its reason, so this text lives at namespace scope and
// outlasts the cases that take its c_str().
const std::string SharedGroupReason = "est modifiable par le groupe « " + OrdinaryGroup + " »";

INSTANTIATE_TEST_SUITE_P(
    Folders, Trust,
    ::testing::Values(
        TrustCase{"own", [](const fs::path& r) { MakeFolder(r / "x", 0700, true); }, false, ""},
        TrustCase{"own_readable", [](const fs::path& r) { MakeFolder(r / "x", 0755, true); }, false,
                  ""},
        TrustCase{"writable_by_a_shared_group",
                  [](const fs::path& r) { MakeFolder(r / "x", 0770, true); }, false,
                  SharedGroupReason.c_str()},
        TrustCase{"writable_by_all", [](const fs::path& r) { MakeFolder(r / "x", 0777, true); },
                  false, "\" est modifiable par tous"},
        TrustCase{"sticky_shared_folder_itself",
                  [](const fs::path& r) { MakeFolder(r / "x", 01777, true); }, false,
                  "est modifiable par tous"},
        TrustCase{"another_accounts", [](const fs::path& r) { MakeFolder(r / "x", 0755, false); },
                  false, "appartient à un autre utilisateur", true},
        TrustCase{"missing", [](const fs::path&) {}, false, "\" n'existe pas"},
        TrustCase{"a_file", [](const fs::path& r) { MakeFile(r / "x", 0600, true); }, false,
                  "n'est pas un dossier"},
        TrustCase{"link_to_own_folder",
                  [](const fs::path& r) {
                      MakeFolder(r / "real", 0700, true);
                      fs::create_symlink(r / "real", r / "x");
                      // The link itself changes owner, not its target. With both belonging to the
                      // user, nothing on the way gives a reason to refuse.
                      MakeOwn(r / "x");
                  },
                  false, ""},
        TrustCase{"link_to_another_accounts_folder",
                  [](const fs::path& r) {
                      // The link is the user's own, but the folder it leads to is not. The
                      // expected text is the part of the message that adds the real path to the
                      // one that was given.
                      MakeFolder(r / "theirs", 0755, false);
                      fs::create_symlink(r / "theirs", r / "x");
                      MakeOwn(r / "x");
                  },
                  false, "(en réalité \"", true},
        TrustCase{"own_folder_in_another_accounts_folder",
                  [](const fs::path& r) {
                      // Only x becomes the user's; its parent is then handed to account 1. The
                      // folder itself would pass, so the refusal has to come from looking at the
                      // parent.
                      MakeFolder(r / "theirs/x", 0700, true);
                      ::chown((r / "theirs").c_str(), 1, 1);
                      fs::create_symlink(r / "theirs/x", r / "x");
                  },
                  false, "le dossier parent \"", true},
        TrustCase{"own_folder_in_a_folder_all_may_write",
                  [](const fs::path& r) {
                      // Mode 0777 without the sticky bit lets anyone rename x and put another
                      // folder in its place, so x's own 0700 is not enough.
                      MakeFolder(r / "open/x", 0700, true);
                      ::chmod((r / "open").c_str(), 0777);
                      fs::create_symlink(r / "open/x", r / "x");
                  },
                  false, "/open\" est modifiable par tous", true},
        // A link of another account may be turned elsewhere at any moment: refused even when
        // it leads to the user's own folder, and wherever it stands in the path.
        TrustCase{"through_a_link_of_another_account",
                  [](const fs::path& r) {
                      MakeFolder(r / "mine", 0700, true);
                      fs::create_symlink(r / "mine", r / "x");
                      ::lchown((r / "x").c_str(), 1, 1);
                  },
                  false, "passe par un lien de ", true},
        TrustCase{"a_parent_through_a_link_of_another_account",
                  [](const fs::path& r) {
                      // The path goes x, then via/x, then mine/x. Both x and the final folder are
                      // the user's; only the link in the middle belongs to account 1, so looking
                      // at the first link and the final target alone would miss it.
                      MakeFolder(r / "mine/x", 0700, true);
                      fs::create_symlink(r / "mine", r / "via");
                      ::lchown((r / "via").c_str(), 1, 1);
                      fs::create_symlink(r / "via/x", r / "x");
                      MakeOwn(r / "x");
                  },
                  false, "passe par un lien de ", true},
        TrustCase{"own_folder_in_a_sticky_shared_folder",
                  [](const fs::path& r) {
                      // Differs from the "open" case by the sticky bit alone: in a 01777 folder,
                      // other ordinary accounts cannot rename or remove an entry they don't own.
                      // The parent and the link x are the superuser's here, and both are accepted.
                      MakeFolder(r / "tmp/x", 0700, true);
                      ::chmod((r / "tmp").c_str(), 01777);
                      fs::create_symlink(r / "tmp/x", r / "x");
                  },
                  false, "", true}),
    [](const ::testing::TestParamInfo<TrustCase>& row) { return row.param.name; });

// Runs the same test body on files. Names such as "own" and "missing" can recur because the
// instantiation's prefix, Folders or Files, is part of the full test name.
INSTANTIATE_TEST_SUITE_P(
    Files, Trust,
    ::testing::Values(
        TrustCase{"own", [](const fs::path& r) { MakeFile(r / "x", 0600, true); }, true, ""},
        TrustCase{"own_readable", [](const fs::path& r) { MakeFile(r / "x", 0644, true); }, true,
                  ""},
        TrustCase{"missing", [](const fs::path&) {}, true, ""},
        TrustCase{"writable_by_a_shared_group",
                  [](const fs::path& r) { MakeFile(r / "x", 0660, true); }, true,
                  SharedGroupReason.c_str()},
        TrustCase{"writable_by_all", [](const fs::path& r) { MakeFile(r / "x", 0666, true); }, true,
                  "est modifiable par tous"},
        TrustCase{"another_accounts", [](const fs::path& r) { MakeFile(r / "x", 0644, false); },
                  true, "appartient à un autre utilisateur", true},
        TrustCase{"a_folder", [](const fs::path& r) { MakeFolder(r / "x", 0700, true); }, true,
                  "n'est pas un fichier ordinaire"},
        TrustCase{"link_to_own_file",
                  [](const fs::path& r) {
                      MakeFile(r / "real", 0600, true);
                      fs::create_symlink(r / "real", r / "x");
                  },
                  true, ""},
        TrustCase{"link_to_another_accounts_file",
                  [](const fs::path& r) {
                      MakeFile(r / "theirs", 0644, false);
                      fs::create_symlink(r / "theirs", r / "x");
                  },
                  true, "appartient à un autre utilisateur", true},
        TrustCase{"link_to_own_file_in_another_accounts_folder",
                  [](const fs::path& r) {
                      // The file is the user's with mode 0600, yet its folder is the superuser's
                      // and that is enough to refuse it. The folder directly holding a file must
                      // be the user's own, whereas a folder's parent may be the superuser's, as
                      // the sticky case shows.
                      MakeFolder(r / "theirs", 0755, false);
                      MakeFile(r / "theirs/real", 0600, true);
                      fs::create_symlink(r / "theirs/real", r / "x");
                  },
                  true, "/theirs\" appartient à un autre utilisateur", true},
        TrustCase{"link_of_another_account_to_own_file",
                  [](const fs::path& r) {
                      // The target alone would pass, as in "link_to_own_file"; the link's owner
                      // makes the difference.
                      MakeFile(r / "real", 0600, true);
                      fs::create_symlink(r / "real", r / "x");
                      ::lchown((r / "x").c_str(), 1, 1);
                  },
                  true, "passe par un lien de ", true},
        TrustCase{"link_to_nothing",
                  [](const fs::path& r) { fs::create_symlink(r / "nowhere", r / "x"); }, true,
                  "est un lien vers un fichier absent"}),
    [](const ::testing::TestParamInfo<TrustCase>& row) { return row.param.name; });

// An account whose primary group is its own private group (named like it, no other member,
// nobody else's primary group), read from the account files themselves; 0 when none is found.
uid_t AccountWithPrivateGroup(gid_t& gid) {
    std::map<std::string, std::pair<uid_t, gid_t>> accounts;
    // Counts the accounts that have each group as their primary one. The group file doesn't list
    // such users among its members, so an empty member list alone doesn't prove a group private.
    std::map<gid_t, int> primaryUsers;
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
        std::stringstream fields(line);
        std::string name, password, uid, group;
        // Takes the first four fields of name:password:uid:gid and ignores the rest; a line with
        // fewer is skipped. For example, "user:x:1000:1000:..." stores {1000, 1000} under "user"
        // and adds one to the count of group 1000.
        if (std::getline(fields, name, ':') && std::getline(fields, password, ':') &&
            std::getline(fields, uid, ':') && std::getline(fields, group, ':')) {
            accounts[name] = {static_cast<uid_t>(std::stoul(uid)),
                              static_cast<gid_t>(std::stoul(group))};
            ++primaryUsers[static_cast<gid_t>(std::stoul(group))];
        }
    }
    std::ifstream groups("/etc/group");
    for (std::string line; std::getline(groups, line);) {
        std::stringstream fields(line);
        std::string name, password, id, members;
        std::getline(fields, name, ':');
        std::getline(fields, password, ':');
        std::getline(fields, id, ':');
        // With no delimiter given, this takes the rest of the line, commas included. For
        // "user:x:1000:" nothing is left and members stays empty.
        std::getline(fields, members);
        const auto account = accounts.find(name);
        // Looks for an account named like the group whose primary group has this id. The superuser
        // is left out, as 0 means none found. If two accounts had 1000 as their primary group, the
        // count would be 2 and the group would be rejected as shared.
        if (account != accounts.end() && account->second.first != 0 &&
            account->second.first != OrdinaryUid && !id.empty() &&
            account->second.second == static_cast<gid_t>(std::stoul(id)) &&
            (members.empty() || members == name) && primaryUsers[account->second.second] == 1) {
            // Written only on success, so the caller's gid keeps its value when 0 is returned.
            gid = account->second.second;
            return account->second.first;
        }
    }
    return 0;
}

// A group write bit is fine when the group is the user's private group (a mask of 002).
TEST(Trust, TheUsersPrivateGroupMayWrite) {
    gid_t gid = 0;
    // An ordinary runner gets 0 without a search, since it could neither give files away nor
    // become another account.
    const uid_t uid = ::geteuid() == 0 ? AccountWithPrivateGroup(gid) : 0;
    if (uid == 0) {
        GTEST_SKIP() << "needs the superuser and an account with a private group";
    }
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const fs::path folder = dir.Path() / "data";
    fs::create_directories(folder);
    std::ofstream(folder / "Zirorori.xml") << "x";
    for (const fs::path& path : {folder, folder / "Zirorori.xml"}) {
        ::chown(path.c_str(), uid, gid);
        ::chmod(path.c_str(), fs::is_directory(path) ? 0770 : 0660);
    }
    // The identity to take on is the account just found, not the fixed ordinary user, so the child
    // changes it itself.
    const test::ChildResult child = test::RunInChild([&](std::string& report) {
        // The order matters: once setuid has given up the superuser's rights, the groups can no
        // longer be changed. Clearing the supplementary groups first leaves the child with the
        // private group alone. A failed step returns 98, which the status check reports.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            report = "cannot become the account";
            return 98;
        }
        // The two reasons are joined, so an empty report means that both the 0770 folder and the
        // 0660 file were accepted.
        report = FolderTrustProblem(folder.string()) + FileTrustProblem(folder / "Zirorori.xml");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.report, "");
}

} // namespace
} // namespace zr
