// Where the program keeps its files: beside the executable when the user may write there,
// otherwise in the user's data folder, made private to the user.
#include "platform/DataDirectory.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    bool programFolderWritable;
    bool dataHomeSet;
    // Expected folder, relative to the test's folder ("" = the program folder).
    const char* expected;
};

class DataFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolder, IsTheProgramFolderWhenWritableElseThePrivateUserFolder) {
    const FolderCase& c = GetParam();
    TempDir dir;
    const fs::path root = dir.Path();
    const fs::path program = root / "bin";
    fs::create_directories(program);
    ::chmod(program.c_str(), c.programFolderWritable ? 0777 : 0555);
    fs::create_directories(root / "home");
    ::chown((root / "home").c_str(), OrdinaryUid, OrdinaryUid);
    ScopedEnv home("HOME", (root / "home").c_str());
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHomeSet ? (root / "home" / "data").c_str() : nullptr);

    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        report = DataDirectory(program.string());
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report;
    if (std::string(c.expected).empty()) {
        EXPECT_EQ(child.report, program.string() + "/");
        EXPECT_FALSE(fs::exists(root / "home" / ".local"));
        return;
    }
    const fs::path expected = root / c.expected;
    EXPECT_EQ(child.report, expected.string() + "/");
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? OrdinaryUid : ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolder,
    ::testing::Values(FolderCase{"writable", true, false, ""},
                      FolderCase{"writable_with_data_home", true, true, ""},
                      FolderCase{"read_only_default", false, false, "home/.local/share/zirorori"},
                      FolderCase{"read_only_data_home", false, true, "home/data/zirorori"}),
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

} // namespace
} // namespace zr
