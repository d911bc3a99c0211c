/*
 * Exercises the file helpers against real files, with each test working in a TempDir of its own.
 * Failures are pinned down by comparing the FileError text with SystemErrorMessage for the
 * expected errno, so both the exception type and its cause are checked. The atomic write tests
 * read the target back and also count the directory's entries, since a leftover temporary file
 * would show only there. Mode and failure cases use POSIX calls and are built only outside
 * Windows.
 */
#include "platform/Files.h"
#include "support/TempDir.h"

#include "support/TestFiles.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zr {
namespace {

using test::TempDir;

// Counts one level only, subdirectories included; the iterator leaves out "." and "..", so an
// empty directory gives 0.
std::size_t EntryCount(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++n;
    }
    return n;
}

// A path written with '/' in the test, with the platform's separator.
std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '/', PathDelim);
    return path;
}

TEST(Files, PathsAndExistence) {
    TempDir dir;
    EXPECT_EQ(ExtractFilePath(Native("/a/b/c.txt")), Native("/a/b/"));
    EXPECT_EQ(ExtractFileName(Native("/a/b/c.txt")), "c.txt");
    EXPECT_EQ(ExtractFilePath("c.txt"), "");
    EXPECT_EQ(ExtractFileName("c.txt"), "c.txt");
    // Holds only if ProgramDirectory keeps its trailing separator, because the two parts are
    // joined with nothing between them.
    EXPECT_EQ(ProgramDirectory() + ExtractFileName(ProgramPath()), ProgramPath());
    EXPECT_EQ(ProgramDirectory().back(), PathDelim);
    EXPECT_TRUE(FileExists(ProgramPath()));

    const std::string file = dir / "f.txt";
    test::WriteText(file, "12345");
    EXPECT_TRUE(FileExists(file));
    // FileExists is about files: a directory that exists still gives false.
    EXPECT_FALSE(FileExists(dir.Path().string()));
    EXPECT_TRUE(DirectoryExists(dir.Path().string()));
    EXPECT_EQ(FileSize(file), 5);
    // A missing file, an empty path and a directory all give 0 rather than an exception, so a size
    // of 0 does not prove that an empty file exists.
    EXPECT_EQ(FileSize(dir / "missing"), 0);
    EXPECT_EQ(FileSize(""), 0);
    EXPECT_EQ(FileSize(dir.Path().string()), 0);

    EXPECT_TRUE(ForceDirectories(dir / "x/y/z"));
    EXPECT_TRUE(DirectoryExists(dir / "x/y/z"));
    // A regular file stands where a parent directory is needed, so the call reports false.
    EXPECT_FALSE(ForceDirectories(file + "/sub"));

    EXPECT_EQ(FreeFileName(dir / "new.log", ".log"), dir / "new.log");
    // A free name comes back unchanged; a taken one gets a number before the given extension. With
    // f.txt present the result is f_1.txt, and once that exists too, f_2.txt. Without an extension
    // argument the number goes at the very end, as in f.txt_1.
    EXPECT_EQ(FreeFileName(file, ".txt"), dir / "f_1.txt");
    test::WriteText(dir / "f_1.txt", "");
    EXPECT_EQ(FreeFileName(file, ".txt"), dir / "f_2.txt");
    EXPECT_EQ(FreeFileName(file), dir / "f.txt_1");

    EXPECT_TRUE(RemoveFile(file));
    EXPECT_FALSE(RemoveFile(file));
    // Reading a missing file must throw; an empty result would look like an empty file.
    EXPECT_THROW(ReadWholeFile(file), FileError);
}

TEST(Files, RenameNeverReplacesTarget) {
    TempDir dir;
    test::WriteText(dir / "a", "A");
    test::WriteText(dir / "b", "B");
    // POSIX rename replaces an existing target silently, so the refusal is checked together with
    // both contents, which must be untouched.
    EXPECT_FALSE(RenameFile(dir / "a", dir / "b"));
    EXPECT_EQ(ReadWholeFile(dir / "a"), "A");
    EXPECT_EQ(ReadWholeFile(dir / "b"), "B");
    EXPECT_TRUE(RenameFile(dir / "a", dir / "c"));
    EXPECT_FALSE(FileExists(dir / "a"));
    EXPECT_EQ(ReadWholeFile(dir / "c"), "A");
    EXPECT_FALSE(RenameFile(dir / "missing", dir / "d"));
}

TEST(Files, CopyWithAndWithoutOverwrite) {
    TempDir dir;
    std::string big(200'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Since 7 is odd, the pattern runs through all 256 byte values, nul included, before
        // repeating. A copy that stops at a nul or loses a block therefore differs from the
        // source.
        big[i] = static_cast<char>(i * 7);
    }
    test::WriteText(dir / "src", big);
    test::WriteText(dir / "dst", "old");

    try {
        CopyFileOrThrow(dir / "src", dir / "dst", false);
        FAIL() << "copy over an existing file without overwrite succeeded";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), SystemErrorMessage(EEXIST));
    }
    EXPECT_EQ(ReadWholeFile(dir / "dst"), "old");

    CopyFileOrThrow(dir / "src", dir / "dst", true);
    EXPECT_EQ(ReadWholeFile(dir / "dst"), big);
    CopyFileOrThrow(dir / "src", dir / "fresh", false);
    EXPECT_EQ(ReadWholeFile(dir / "fresh"), big);

    // The same file under the same name, or through a second name, is never truncated.
    CopyFileOrThrow(dir / "src", dir / "src", true);
    std::filesystem::create_hard_link(dir / "src", dir / "hard");
    // Both names lead to one file, so opening the destination for truncation would empty the
    // source before it was read. Comparing paths alone would not notice this.
    EXPECT_THROW(CopyFileOrThrow(dir / "src", dir / "hard", true), FileError);
    EXPECT_EQ(ReadWholeFile(dir / "src"), big);

    try {
        CopyFileOrThrow(dir / "missing", dir / "other", true);
        FAIL() << "copy of a missing file succeeded";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), SystemErrorMessage(ENOENT));
    }
    // A failed copy must not leave an empty destination behind.
    EXPECT_FALSE(FileExists(dir / "other"));
}

TEST(Files, WriteFileAtomicallyReplacesContent) {
    TempDir dir;
    const std::string file = dir / "data.xml";
    WriteFileAtomically(file, "first");
    EXPECT_EQ(ReadWholeFile(file), "first");
    WriteFileAtomically(file, std::string("second\0with nul", 15));
    // The explicit length of 15 (6 + 1 + 8) keeps the text after the embedded nul, which a plain C
    // string would drop.
    EXPECT_EQ(ReadWholeFile(file), std::string("second\0with nul", 15));
    EXPECT_EQ(EntryCount(dir.Path().string()), 1u);
}

// Windows has no file modes; its read-only attribute is checked in the Windows tests.
#ifndef _WIN32
TEST(Files, WriteFileAtomicallyKeepsMode) {
    TempDir dir;
    const std::string file = dir / "data.xml";
    WriteFileAtomically(file, "first");
    ::chmod(file.c_str(), 0640);
    WriteFileAtomically(file, std::string("second\0with nul", 15));
    EXPECT_EQ(ReadWholeFile(file), std::string("second\0with nul", 15));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. The second write must carry 0640 over from
    // the file it replaces.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(EntryCount(dir.Path().string()), 1u);
}

#endif

// The Windows forms of these failures, with the Windows errors, are in the Windows tests.
#ifndef _WIN32
void ExpectWriteFails(const std::string& path, int error) {
    // The message must name the requested target path, not a temporary one, and end with the
    // system's text for the given errno.
    try {
        WriteFileAtomically(path, "new content");
        FAIL() << "write to " << path << " succeeded";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Impossible de créer le fichier \"" + path + "\". " + SystemErrorMessage(error));
    }
}

TEST(Files, WriteFileAtomicallyFailureKeepsOldFile) {
    TempDir dir;
    // Directory missing, and directory part that is a file.
    ExpectWriteFails(dir / "none/data.xml", ENOENT);
    test::WriteText(dir / "plain", "x");
    ExpectWriteFails(dir / "plain/data.xml", ENOTDIR);
    // Target is a directory: the temporary file is made, then the rename fails.
    ForceDirectories(dir / "sub/target");
    ExpectWriteFails(dir / "sub/target", EISDIR);
    // Only the target directory remains, so the temporary file was removed after the failed
    // rename.
    EXPECT_EQ(EntryCount(dir / "sub"), 1u);
}

TEST(Files, WriteFileAtomicallyFailingMidWayKeepsOldFile) {
    TempDir dir;
    const std::string file = dir / "data.xml";
    const std::string old = std::string("old\r\ncontent\0", 13);
    test::WriteText(file, old);
    // A file size limit makes the write itself fail, whoever runs the test.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Set after the fork, the limit binds the child alone. With SIGXFSZ ignored, writing 100
        // bytes past a limit of 4 fails with EFBIG instead of ending the process.
        rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit codes tell the parent what happened: 0 for the expected error, 2 for another
        // message, 1 when the write succeeded. _exit runs no destructors, so the child does not
        // destroy its copy of dir, which the parent still needs.
        try {
            WriteFileAtomically(file, std::string(100, 'n'));
        } catch (const FileError& e) {
            const std::string expected =
                "Impossible de créer le fichier \"" + file + "\". " + SystemErrorMessage(EFBIG);
            ::_exit(e.what() == expected ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the child was not ended by a signal, hence this check
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadWholeFile(file), old);
    EXPECT_EQ(EntryCount(dir.Path().string()), 1u);
}
#endif

} // namespace
} // namespace zr
