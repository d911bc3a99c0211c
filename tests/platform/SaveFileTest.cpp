// Whole-file saves as an ordinary user would meet them: the file is replaced in one step, a link
// keeps leading to it, its mode stays, and a file or folder the user may not write is left alone
// with the system's reason. Each save runs in a child that is an ordinary user, since the
// superuser ignores file modes.
#include "platform/Files.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::OrdinaryUid;
using test::TempDir;

// The line ends are CR LF and the files are opened in binary mode, so a save that translated them
// would show up as a difference.
const std::string OldContent = "ancien contenu\r\n";
// 4,002 bytes, well above the 1,000-byte limit of the "full disk" row.
const std::string NewContent = std::string(4000, 'n') + "\r\n";

// The mode is set after writing, so a 0444 file can still be filled, and by chmod, so the umask
// has no part in it. Giving the file away works only for the superuser; otherwise the call fails
// without effect and the file stays with the user running the tests.
void WriteText(const fs::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    ::chown(path.c_str(), OrdinaryUid, OrdinaryUid);
}

// A file that cannot be opened gives an empty text, which differs from both contents and so fails
// the comparison.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of the ordinary user's.
fs::path UserFolder(const TempDir& dir, const std::string& name, mode_t mode = 0755) {
    const fs::path folder = fs::path(dir.Path()) / name;
    fs::create_directories(folder);
    ::chown(folder.c_str(), OrdinaryUid, OrdinaryUid);
    ::chmod(folder.c_str(), mode);
    return folder;
}

// Hidden names are listed too, which is how a leftover temporary file is seen. The folder's own
// order is unspecified, hence the sort.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Rows are filled by position, so a later field needs the ones before it: { ..., 0, 0, 0644} is a
// success with no size limit and a mode to check, { ..., EFBIG, 1000} a refusal under a limit.
struct SaveCase {
    const char* name;
    // Makes files/Zirorori.xml (and whatever it leads to); gives the file whose bytes the save
    // writes or leaves.
    std::function<fs::path(const TempDir&)> prepare;
    // errno named by the refusal; 0 when the save succeeds.
    int error = 0;
    // File size limit of the saving process (a full disk); 0 for none.
    rlim_t sizeLimit = 0;
    // Mode of the saved file; 0 when not checked.
    mode_t mode = 0;
};

// GoogleTest finds this by its name and argument type and prints the row's name in failures, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveFile : public ::testing::TestWithParam<SaveCase> {};

// The parent prepares the files, the child only saves, and the parent then looks at the result.
// The child's status and report carry the outcome across, because an exception cannot leave its
// process.
TEST_P(SaveFile, ReplacesTheFileInOneStepOrLeavesItUnchanged) {
    const SaveCase& c = GetParam();
    TempDir dir;
    const fs::path target = c.prepare(dir);
    const fs::path path = fs::path(dir.Path()) / "files" / "Zirorori.xml";
    // Read before the save, since a save that renamed over the link itself would turn it into a
    // plain file.
    const bool wasLink = fs::is_symlink(path);

    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        if (c.sizeLimit != 0) {
            // By default this signal ends the process. Ignored, it lets the write fail with EFBIG,
            // which the save can report like any other error. Both this and the limit stay in the
            // child.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.sizeLimit, c.sizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        try {
            WriteFileAtomically(path.string(), NewContent);
        } catch (const FileError& e) {
            report = e.what();
            return 1;
        }
        return 0;
    });
    ::chmod((fs::path(dir.Path()) / "files").c_str(), 0755);

    if (c.error == 0) {
        EXPECT_EQ(child.status, 0) << child.report;
        EXPECT_EQ(ReadText(target), NewContent);
    } else {
        EXPECT_EQ(child.status, 1);
        // The message names the path that was asked for, even when the refusal comes from the file
        // a link leads to.
        EXPECT_EQ(child.report, "Impossible de créer le fichier \"" + path.string() + "\". " +
                                    SystemErrorMessage(c.error));
        // With the size limit, 1,000 bytes may already have been written when the error comes;
        // none of them may show in the old file.
        EXPECT_EQ(ReadText(target), OldContent);
    }
    // The name is what it was (a link stays a link) and no temporary file is left anywhere.
    EXPECT_EQ(fs::is_symlink(path), wasLink);
    EXPECT_EQ(Names(path.parent_path()), std::vector<std::string>{"Zirorori.xml"});
    // For a link this is another folder than the one above, so a temporary file beside the target
    // is noticed as well.
    EXPECT_EQ(Names(target.parent_path()), std::vector<std::string>{target.filename().string()});
    if (c.mode != 0) {
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // As the superuser the test gave the file to the ordinary user; run by anyone else, the
        // files simply belong to that user.
        EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? OrdinaryUid : ::geteuid());
    }
}

// The folder gets its final mode last: at 0555 an ordinary user could no longer create the file in
// it.
fs::path PlainFile(const TempDir& dir, mode_t fileMode, mode_t folderMode = 0755) {
    const fs::path folder = UserFolder(dir, "files");
    WriteText(folder / "Zirorori.xml", OldContent, fileMode);
    ::chmod(folder.c_str(), folderMode);
    return folder / "Zirorori.xml";
}

// Renaming over a file needs write permission on the folder only, so the 0444 rows fail with
// EACCES only if the save looks at the file's own mode as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFile,
    ::testing::Values(
        SaveCase{"plain file", [](const TempDir& d) { return PlainFile(d, 0644); }, 0, 0, 0644},
        SaveCase{"mode 0600 kept", [](const TempDir& d) { return PlainFile(d, 0600); }, 0, 0, 0600},
        SaveCase{"read-only file", [](const TempDir& d) { return PlainFile(d, 0444); }, EACCES},
        SaveCase{"read-only folder", [](const TempDir& d) { return PlainFile(d, 0644, 0555); },
                 EACCES},
        SaveCase{"full disk", [](const TempDir& d) { return PlainFile(d, 0644); }, EFBIG, 1000},
        SaveCase{"symbolic link to a file elsewhere",
                 [](const TempDir& d) {
                     const fs::path synced = UserFolder(d, "synced");
                     WriteText(synced / "tasks.xml", OldContent, 0640);
                     const fs::path link = UserFolder(d, "files") / "Zirorori.xml";
                     // A relative link is resolved from the folder that holds it, files, and not
                     // from the current directory; the next row uses an absolute one.
                     fs::create_symlink("../synced/tasks.xml", link);
                     return synced / "tasks.xml";
                 },
                 0, 0, 0640},
        SaveCase{"symbolic link to a read-only file",
                 [](const TempDir& d) {
                     const fs::path synced = UserFolder(d, "synced");
                     WriteText(synced / "tasks.xml", OldContent, 0444);
                     fs::create_symlink(synced / "tasks.xml",
                                        UserFolder(d, "files") / "Zirorori.xml");
                     return synced / "tasks.xml";
                 },
                 EACCES}),
    [](const ::testing::TestParamInfo<SaveCase>& row) {
        // Test names may not hold spaces or punctuation, so "mode 0600 kept" becomes
        // mode_0600_kept. Two rows whose names differ only in such characters would clash.
        std::string name = row.param.name;
        for (char& ch : name) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char may have.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// Runs in this process and not in a child, as it needs the superuser's rights: the new file starts
// out as the superuser's and must be given back, group included, with its 0640 mode.
TEST(SaveFileOwner, TheOldFilesOwnerIsKeptWhenTheProcessMayGiveIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser may give a file to another user";
    }
    TempDir dir;
    const fs::path file = PlainFile(dir, 0640);
    WriteFileAtomically(file.string(), NewContent);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OrdinaryUid);
    EXPECT_EQ(st.st_gid, OrdinaryUid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadText(file), NewContent);
}

// The pattern is a dot, the file's name, ".tmp-" and exactly six letters or digits. The near
// misses each break one part of it: five or seven characters, a hyphen among them, an underscore,
// capitals, another file's name or no leading dot.
TEST(SaveFileLeftovers, OnlyTemporaryFilesOfTheSavesOwnPatternAreRemoved) {
    TempDir dir;
    const fs::path files = fs::path(dir.Path()) / "files";
    const fs::path synced = files.parent_path() / "synced";
    fs::create_directories(files);
    fs::create_directories(synced);
    // Names a person may give a copy, and near misses of the save's own pattern.
    std::vector<std::string> kept = {"Zirorori.xml",
                                     ".Zirorori.xml.backup",
                                     ".Zirorori.xml.ABC123",
                                     ".Zirorori.xml.AbC12",
                                     ".Zirorori.xml.tmp-AbC12",
                                     ".Zirorori.xml.tmp-AbC1234",
                                     ".Zirorori.xml.tmp-ab-c12",
                                     ".Zirorori.xml.tmp_AbC123",
                                     ".Zirorori.xml.TMP-AbC123",
                                     ".Other.xml.tmp-AbC123",
                                     "Zirorori.xml.tmp-AbC123",
                                     ".Zirorori.xml.tmp-DIRDIR",
                                     ".Zirorori.xml.tmp-LINKED"};
    // Covers all but the last two names, which are made below as a folder and a link; adding to i
    // avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 2 < kept.size(); ++i) {
        WriteText(files / kept[i], "x", 0644);
    }
    // This name and the link's fit the pattern, six letters each, but neither is a regular file,
    // so both must stay.
    fs::create_directory(files / kept[kept.size() - 2]);
    fs::create_symlink(files / kept[0], files / kept.back());
    WriteText(files / ".Zirorori.xml.tmp-AbC123", "killed save", 0600);
    WriteText(files / ".Zirorori.xml.tmp-zzzzzz", "killed save", 0600);

    RemoveStaleTemporaryFiles((files / "Zirorori.xml").string());
    // Names gives a sorted list. After this, positions in kept no longer tell which entry is the
    // folder or the link.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(files), kept);

    // Through a link, the leftovers are those beside its target.
    fs::remove(files / "Zirorori.xml");
    // The path passed in stays the same, but the name searched for is now the target's, tasks.xml,
    // in the target's folder.
    fs::create_symlink(synced / "tasks.xml", files / "Zirorori.xml");
    WriteText(synced / "tasks.xml", "x", 0644);
    WriteText(synced / ".tasks.xml.tmp-Q1w2E3", "killed save", 0600);
    RemoveStaleTemporaryFiles((files / "Zirorori.xml").string());
    EXPECT_EQ(Names(synced), std::vector<std::string>{"tasks.xml"});
}

} // namespace
} // namespace zr
