// Where the program keeps its files: beside the executable when the user may write there and it
// is the user's own, otherwise in the user's data folder, made private to the user; nowhere,
// with the reason, when neither may be used.
#include "platform/DataDirectory.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::OrdinaryUid;
using test::ScopedEnv;
using test::TempDir;

struct FolderCase {
    const char* name;
    // The program folder's mode; it is the user's own unless foreign.
    mode_t programMode;
    bool dataHomeSet;
    // Expected folder, relative to the test's folder ("" = the program folder).
    const char* expected;
    // A part of the reason the program folder was refused ("" = not refused).
    const char* programRefusal = "";
    bool foreign = false;
};

class DataFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolder, IsTheProgramFolderWhenWritableElseThePrivateUserFolder) {
    const FolderCase& c = GetParam();
    TempDir dir;
    const fs::path root = dir.Path();
    const fs::path program = root / "bin";
    fs::create_directories(program);
    if (!c.foreign) {
        ::chown(program.c_str(), OrdinaryUid, OrdinaryUid);
    }
    ::chmod(program.c_str(), c.programMode);
    fs::create_directories(root / "home");
    ::chown((root / "home").c_str(), OrdinaryUid, OrdinaryUid);
    ScopedEnv home("HOME", (root / "home").c_str());
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHomeSet ? (root / "home" / "data").c_str() : nullptr);

    std::string refusal;
    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        const DataFolderChoice choice = DataDirectory(program.string());
        report = choice.Directory + "\n" + choice.ProgramFolderRefusal;
        return choice.Failure.empty() ? 0 : 1;
    });
    ASSERT_EQ(child.status, 0) << child.report;
    refusal = child.report.substr(child.report.find('\n') + 1);
    const std::string folder = child.report.substr(0, child.report.find('\n'));
    if (std::string(c.programRefusal).empty()) {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_NE(refusal.find(c.programRefusal), std::string::npos) << refusal;
    }
    if (std::string(c.expected).empty()) {
        EXPECT_EQ(folder, program.string() + "/");
        EXPECT_FALSE(fs::exists(root / "home" / ".local"));
        return;
    }
    const fs::path expected = root / c.expected;
    EXPECT_EQ(folder, expected.string() + "/");
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? OrdinaryUid : ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolder,
    ::testing::Values(
        FolderCase{"writable", 0755, false, ""},
        FolderCase{"writable_with_data_home", 0700, true, ""},
        FolderCase{"read_only_default", 0555, false, "home/.local/share/zirorori"},
        FolderCase{"read_only_data_home", 0555, true, "home/data/zirorori"},
        // A copy of the program in a folder that others may fill: their tasks are not loaded.
        FolderCase{"shared_by_all", 0777, false, "home/.local/share/zirorori",
                   "est modifiable par tous"},
        FolderCase{"shared_sticky", 01777, true, "home/data/zirorori", "est modifiable par tous"},
        FolderCase{"shared_group", 0775, false, "home/.local/share/zirorori",
                   "est modifiable par le groupe"},
        FolderCase{"another_accounts_writable_by_all", 0777, false, "home/.local/share/zirorori",
                   "appartient à un autre utilisateur", true}),
    [](const ::testing::TestParamInfo<FolderCase>& row) { return row.param.name; });

TEST(DataFolder, ARelativeDataHomeIsIgnoredAndAnExistingFolderIsKept) {
    TempDir dir;
    const fs::path root = dir.Path();
    ScopedEnv home("HOME", root.c_str());
    ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(UserDataDirectory(), (root / ".local/share/zirorori").string() + "/");
    EXPECT_FALSE(fs::exists("relative"));
    // Asked again, the same folder, with what it holds.
    std::ofstream(root / ".local/share/zirorori/Zirorori.xml") << "x";
    EXPECT_EQ(UserDataDirectory(), (root / ".local/share/zirorori").string() + "/");
    EXPECT_TRUE(fs::exists(root / ".local/share/zirorori/Zirorori.xml"));
}

// The folder is resolved once: what the program opens afterwards goes by its real path, never
// through the link it was given, and the folder stays held.
TEST(DataFolder, IsTheRealFolderHeldOpen) {
    TempDir dir;
    const fs::path real = dir.Path() / "real";
    fs::create_directories(real);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(real.c_str(), 0700);
    fs::create_symlink(real, dir.Path() / "link");
    const DataFolderChoice choice = DataDirectory((dir.Path() / "link").string());
    EXPECT_EQ(choice.Directory, real.string() + "/");
    ASSERT_TRUE(choice.Folder.IsOpen());
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(::fstat(choice.Folder.Handle(), &held), 0);
    ASSERT_EQ(::stat(real.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
}

struct NoFolderCase {
    const char* name;
    // Builds the case under the test's folder, the home being root/"home" (the user's own) and
    // XDG_DATA_HOME set by the case itself.
    std::function<void(const fs::path& root)> make;
    // XDG_DATA_HOME relative to the test's folder; nullptr = unset; "-" = HOME unset as well.
    const char* dataHome;
    // A part of the message.
    const char* reason;
};

class NoDataFolder : public ::testing::TestWithParam<NoFolderCase> {};

// With the program folder not writable and no usable user folder, no folder is chosen and the
// message says why for both; nothing is loaded from a folder somebody else made first.
TEST_P(NoDataFolder, IsAFailureThatSaysWhy) {
    const NoFolderCase& c = GetParam();
    TempDir dir;
    const fs::path root = dir.Path();
    ::chmod(root.c_str(), 0755);
    const fs::path program = root / "bin";
    fs::create_directories(program);
    ::chmod(program.c_str(), 0555);
    fs::create_directories(root / "home");
    ::chown((root / "home").c_str(), OrdinaryUid, OrdinaryUid);
    c.make(root);
    const bool noHome = c.dataHome && std::string(c.dataHome) == "-";
    ScopedEnv home("HOME", noHome ? nullptr : (root / "home").c_str());
    ScopedEnv dataHome("XDG_DATA_HOME",
                       c.dataHome && !noHome ? (root / c.dataHome).c_str() : nullptr);

    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        const DataFolderChoice choice = DataDirectory(program.string());
        report = choice.Directory + "|" + choice.Failure;
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.report.rfind("|Aucun dossier de données utilisable. Dossier du programme \"" +
                                     program.string() +
                                     "\" : il n'est pas modifiable. Dossier "
                                     "de l'utilisateur : ",
                                 0),
              0u)
        << child.report;
    EXPECT_NE(child.report.find(c.reason), std::string::npos) << child.report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDataFolder,
    ::testing::Values(
        NoFolderCase{"data_home_names_a_file",
                     [](const fs::path& r) { std::ofstream(r / "home/file") << "x"; }, "home/file",
                     "n'existe pas et ne peut être créé"},
        // The account's home ("/nonexistent" for the ordinary user) cannot hold it.
        NoFolderCase{"no_home", [](const fs::path&) {}, "-", "n'existe pas et ne peut être créé"},
        NoFolderCase{"made_first_by_another_account",
                     [](const fs::path& r) {
                         fs::create_directories(r / "shared/zirorori");
                         ::chmod((r / "shared").c_str(), 01777);
                     },
                     "shared", "appartient à un autre utilisateur"},
        NoFolderCase{"linked_to_another_accounts_folder",
                     [](const fs::path& r) {
                         fs::create_directories(r / "theirs");
                         fs::create_directories(r / "home/.local/share");
                         fs::create_symlink(r / "theirs", r / "home/.local/share/zirorori");
                         for (const char* own : {"home/.local", "home/.local/share"}) {
                             ::chown((r / own).c_str(), OrdinaryUid, OrdinaryUid);
                         }
                     },
                     nullptr, "(en réalité \""},
        NoFolderCase{"own_but_not_writable",
                     [](const fs::path& r) {
                         fs::create_directories(r / "home/data/zirorori");
                         for (const char* own : {"home/data", "home/data/zirorori"}) {
                             ::chown((r / own).c_str(), OrdinaryUid, OrdinaryUid);
                         }
                         ::chmod((r / "home/data/zirorori").c_str(), 0500);
                     },
                     "home/data", "zirorori/\" n'est pas modifiable"}),
    [](const ::testing::TestParamInfo<NoFolderCase>& row) { return row.param.name; });

} // namespace
} // namespace zr
