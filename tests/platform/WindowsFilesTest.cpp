// The file services on Windows: UTF-8 names reach the disk as UTF-16, the read-only attribute
// refuses a save, a save keeps the file's access list and attributes, failures carry the
// Windows error text.
#include "platform/Files.h"
#include "platform/OutputFile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include "WideText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <windows.h>
// The security descriptors' text form, after windows.h, which it needs.
#include <sddl.h>

namespace zr {
namespace {

using test::TempDir;

// The names in the folder as the system holds them.
std::set<std::wstring> WideNames(const TempDir& dir) {
    // The order in which a folder is iterated is unspecified, so the names go into a set; a test
    // can then compare the whole folder at once and notice a leftover file as well as a missing
    // one.
    std::set<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        names.insert(entry.path().filename().wstring());
    }
    return names;
}

TEST(WindowsFiles, Utf8NamesReachTheSystemAsUtf16) {
    TempDir dir;
    // A hex escape swallows every hex digit that follows it, so the character after each \xA9 must
    // not be one. Here it is "-"; a name with a digit or a letter from a to f there needs its
    // literal split in two.
    const std::string damaged = dir.Dir() + "Zirorori.xml.endommag\xC3\xA9-1";
    const std::string copy = dir.Dir() + "copie \xE2\x82\xAC.xml";
    const std::string moved = dir.Dir() + "d\xC3\xA9plac\xC3\xA9.xml";

    WriteFileAtomically(damaged, "<tasks/>");
    EXPECT_EQ(WideNames(dir), std::set<std::wstring>{L"Zirorori.xml.endommag\u00e9-1"});
    EXPECT_TRUE(FileExists(damaged));
    EXPECT_TRUE(NameTaken(damaged));
    EXPECT_EQ(FileSize(damaged), 8);
    EXPECT_EQ(ReadWholeFile(damaged), "<tasks/>");
    // The name is taken, so a suffix is added after the whole name, extension included:
    // "….endommagé-1" gives "….endommagé-1_1".
    EXPECT_EQ(FreeFileName(damaged), damaged + "_1");

    // The C runtime, the streams and the output file all open the same file.
    std::FILE* file = OpenCFile(damaged, "ab");
    ASSERT_NE(file, nullptr);
    // The "b" in the mode matters: in text mode the C runtime would expand "\n" and the file would
    // hold "\r\r\n".
    std::fputs("\r\n", file);
    std::fclose(file);
    {
        // The block ends before the file is read back. The content has grown by then from 8 bytes
        // to 10 with the line end, and to 13 with "end".
        OutputFile out(damaged, OutputFile::Mode::AppendExisting);
        out.Write("end", 3);
        out.Close();
    }
    {
        std::ifstream in(PathFromUtf8(damaged), std::ios::binary);
        // The parentheses around the first iterator keep the line from being parsed as a function
        // declaration.
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "<tasks/>\r\nend");
    }

    CopyFileOrThrow(damaged, copy, false);
    ASSERT_TRUE(RenameFile(damaged, moved));
    EXPECT_EQ(WideNames(dir),
              (std::set<std::wstring>{L"copie \u20ac.xml", L"d\u00e9plac\u00e9.xml"}));
    EXPECT_EQ(ReadWholeFile(copy), "<tasks/>\r\nend");
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(moved)), moved);
    // Two levels are made in one call. Only the outer one appears in the last check of this test,
    // because WideNames does not descend into folders.
    EXPECT_TRUE(ForceDirectories(dir.Dir() + "\xC3\xA9t\xC3\xA9\\sous"));
    EXPECT_TRUE(DirectoryExists(dir.Dir() + "\xC3\xA9t\xC3\xA9"));

    EXPECT_TRUE(RemoveFile(moved));
    EXPECT_TRUE(RemoveFile(copy));
    EXPECT_EQ(WideNames(dir), std::set<std::wstring>{L"\u00e9t\u00e9"});
}

TEST(WindowsFiles, ReadOnlyFileIsNeverReplaced) {
    TempDir dir;
    const std::string path = dir / "Zirorori.xml";
    test::WriteText(path, "old");
    ASSERT_TRUE(::SetFileAttributesW(win32::Widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        WriteFileAtomically(path, "new");
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Impossible de créer le fichier \"" + path + "\". " +
                                             win32::WindowsErrorMessage(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(ReadWholeFile(path), "old");
    // A single name means that the refused save left no temporary file beside the original.
    EXPECT_EQ(WideNames(dir).size(), 1u);
    ::SetFileAttributesW(win32::Widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The file's access list, in its text form.
std::wstring AccessList(const std::string& path) {
    // The size is asked for first: the call without a buffer fails by design but stores the bytes
    // needed. If it stays 0, as for a missing file, the condition below stops before the second
    // call. The text is allocated by the last call alone, so the early return has nothing to free.
    DWORD size = 0;
    const std::wstring wide = win32::Widen(path);
    ::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<char> descriptor(size);
    wchar_t* text = nullptr;
    if (size == 0 ||
        !::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size,
                            &size) ||
        !::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return L"<none>";
    }
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

TEST(WindowsFiles, SaveKeepsTheFilesAccessListAndAttributes) {
    TempDir dir;
    const std::string path = dir / "Zirorori.xml";
    test::WriteText(path, "old");
    const std::wstring wide = win32::Widen(path);
    // A list set by hand: the user and the administrators, nobody else.
    PSECURITY_DESCRIPTOR set = nullptr;
    // "D:P" protects the list from the folder's inheritable entries. A new file put in this one's
    // place would by default get the folder's list instead, and that difference is what the
    // comparison after the save can show.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;OW)(A;;FA;;;BA)", SDDL_REVISION_1, &set, nullptr));
    ASSERT_TRUE(::SetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, set));
    ::LocalFree(set);
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The list is read back rather than compared with the literal above, so the way the system
    // spells it as text plays no part.
    const std::wstring before = AccessList(path);

    WriteFileAtomically(path, "new");
    EXPECT_EQ(ReadWholeFile(path), "new");
    // Wine keeps no access list of its own (it shows one made from the Unix file mode): the
    // list is compared where the system kept the one set.
    if (before.rfind(L"D:P", 0) == 0) {
        EXPECT_EQ(AccessList(path), before);
    }
    EXPECT_NE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(WideNames(dir).size(), 1u);
}

TEST(WindowsFiles, SaveWaitsForAProgramThatHoldsTheFileAMoment) {
    TempDir dir;
    const std::string path = dir / "Zirorori.xml";
    test::WriteText(path, "old");
    // Opened without sharing, as an anti-virus or a backup does, and let go shortly after.
    HANDLE held = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The save below starts while the handle is still open and refuses all sharing, so it can
    // succeed only by trying again for longer than these 300 ms.
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::CloseHandle(held);
    });
    // This must not be an ASSERT: returning before join() would destroy a running std::thread,
    // which ends the whole test process.
    EXPECT_NO_THROW(WriteFileAtomically(path, "new"));
    release.join();
    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(WideNames(dir).size(), 1u);
}

TEST(WindowsFiles, FailedSaveLeavesNothingBehind) {
    TempDir dir;
    test::WriteText(dir / "plain", "x");
    ASSERT_TRUE(ForceDirectories(dir / "target"));
    struct Case {
        std::string name;
        unsigned long error;
    };
    // In turn: the parent folder is missing, the parent is a plain file, and the target itself is
    // a folder.
    const Case cases[] = {
        {"missing\\data.xml", ERROR_PATH_NOT_FOUND},
        {"plain\\data.xml", ERROR_PATH_NOT_FOUND},
        {"target", ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Dir() + c.name;
        try {
            WriteFileAtomically(path, "new content");
            ADD_FAILURE() << "save to " << c.name << " succeeded";
        } catch (const FileError& e) {
            // The message must name the path asked for, not that of a temporary file.
            EXPECT_EQ(std::string(e.what()), "Impossible de créer le fichier \"" + path + "\". " +
                                                 win32::WindowsErrorMessage(c.error))
                << c.name;
        }
    }
    // The folder is as it was before the loop: no temporary file, and no "missing" folder made on
    // the way.
    EXPECT_EQ(WideNames(dir), (std::set<std::wstring>{L"plain", L"target"}));
    EXPECT_EQ(ReadWholeFile(dir / "plain"), "x");
}

TEST(WindowsFiles, StaleTemporaryFilesOfASaveAreRemoved) {
    TempDir dir;
    const std::string path = dir / "Zirorori.xml";
    test::WriteText(path, "kept");
    // What goes is a dot, the file's own name, ".tmp-" and six letters or digits.
    for (const char* name : {".Zirorori.xml.tmp-a1B2c3", ".Zirorori.xml.tmp-zzzzzz"}) {
        test::WriteText(dir / name, "stale");
    }
    // Each name breaks one part of that pattern: no ".tmp-" in the first two, five characters
    // instead of six, a sixth that is "!", another file's name, no leading dot.
    for (const char* name :
         {".Zirorori.xml.a1B2c3", ".Zirorori.xml.backup", ".Zirorori.xml.tmp-abc12",
          ".Zirorori.xml.tmp-abc12!", ".Autre.xml.tmp-a1B2c3", "Zirorori.xml.tmp-a1B2c3"}) {
        test::WriteText(dir / name, "other");
    }
    // "folder" has six letters, so this name fits the pattern; it stays because it is a directory.
    ASSERT_TRUE(ForceDirectories(dir / ".Zirorori.xml.tmp-folder"));
    RemoveStaleTemporaryFiles(path);
    EXPECT_EQ(WideNames(dir),
              (std::set<std::wstring>{L"Zirorori.xml", L".Zirorori.xml.a1B2c3",
                                      L".Zirorori.xml.backup", L".Zirorori.xml.tmp-abc12",
                                      L".Zirorori.xml.tmp-abc12!", L".Autre.xml.tmp-a1B2c3",
                                      L"Zirorori.xml.tmp-a1B2c3", L".Zirorori.xml.tmp-folder"}));
    // A save leaves only its file.
    WriteFileAtomically(path, "saved");
    // Eight names as before: the save replaced Zirorori.xml and added nothing.
    EXPECT_EQ(WideNames(dir).size(), 8u);
    EXPECT_EQ(ReadWholeFile(path), "saved");
}

TEST(WindowsFiles, OutputFileModes) {
    TempDir dir;
    const std::string path = dir / "out.txt";
    // AppendExisting refuses a missing file and must not create it either.
    EXPECT_THROW(OutputFile(path, OutputFile::Mode::AppendExisting), FileError);
    EXPECT_FALSE(FileExists(path));
    struct Step {
        OutputFile::Mode mode;
        const char* text;
        const char* after;
    };
    // The steps share one file, so their order counts: Append creates it with "a", AppendExisting
    // makes "ab", Truncate starts over with "c", and Append on an existing file gives "cd".
    const Step steps[] = {
        {OutputFile::Mode::Append, "a", "a"},
        {OutputFile::Mode::AppendExisting, "b", "ab"},
        {OutputFile::Mode::Truncate, "c", "c"},
        {OutputFile::Mode::Append, "d", "cd"},
    };
    for (const Step& step : steps) {
        OutputFile out(path, step.mode);
        out.Write(step.text, 1);
        out.Close();
        EXPECT_EQ(ReadWholeFile(path), step.after);
    }
}

TEST(WindowsFiles, HomeDirectoryIsTheProfileFolder) {
    {
        test::ScopedEnv profile("USERPROFILE", "C:\\Users\\Andre\\");
        // The trailing backslash of the variable is dropped, so callers can add their own
        // separator.
        EXPECT_EQ(HomeDirectory(), "C:\\Users\\Andre");
    }
    EXPECT_TRUE(DirectoryExists(HomeDirectory()));
}

TEST(WindowsFiles, ErrnoMessagesAreTheWindowsOnes) {
    EXPECT_EQ(SystemErrorMessage(ENOENT), win32::WindowsErrorMessage(ERROR_FILE_NOT_FOUND));
    // EEXIST is 17 while ERROR_FILE_EXISTS is 80, so errno values have to be translated; ENOENT
    // and ERROR_FILE_NOT_FOUND are both 2 and would match even without that.
    EXPECT_EQ(SystemErrorMessage(EEXIST), win32::WindowsErrorMessage(ERROR_FILE_EXISTS));
    errno = 0;
    TempDir dir;
    test::WriteText(dir / "there", "");
    // The "x" makes the open fail when the file exists. The next open expects a different errno,
    // so a value left over from this one cannot satisfy it.
    EXPECT_EQ(OpenCFile(dir / "there", "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(OpenCFile(dir / "missing", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace zr
