/*
 * Drives a text log component, QZTextFile, on real files and checks the bytes on disk. Setting the
 * path creates a missing file but leaves an existing regular one closed; a write that finds the
 * file closed then reopens it for appending, unless OpenOnFirstLine is on. Writes are counted, and
 * after enough of them the size in bytes is compared with MaxLines: a larger file is copied under
 * a dated name and started again empty. The fixture stops the clock at one moment, so dates and
 * copy names are known in advance. The path and copy helpers are tested too.
 */
#include "log/QZTextFile.h"
#include "log/KVRTools.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"

#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;

class QZTextFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return temp_.File(name); }

    // 5 March 2026, 14:07:09.
    const TDateTime now_ = EncodeDateTime({2026, 3, 5}, {14, 7, 9, 0});
    // The order of these members matters: clock_ starts from now_ and scoped_ refers to clock_.
    // Destruction runs the other way round, so scoped_ ends while clock_ still exists.
    ManualClock clock_{now_};
    ScopedClock scoped_{clock_};
    test::TempDir temp_;
    fs::path dir_ = temp_.Path();
};

TEST_F(QZTextFileTest, NewComponentIsUnboundAndRaises) {
    QZTextFile file;
    EXPECT_TRUE(file.KeepOpen());
    EXPECT_FALSE(file.OpenOnFirstLine());
    EXPECT_EQ(file.MaxLines(), 0);
    // The interval stays 0 until SetMaxLines is called; even SetMaxLines(0) then makes it 30.
    EXPECT_EQ(file.CheckInterval(), 0);
    EXPECT_THROW(file.WriteLine("x", true), FileError);
    file.CloseQuietly(); // never raises
}

TEST_F(QZTextFileTest, WritesExactBytes) {
    const std::string date = DateTimeText(now_);
    const std::vector<std::string> two = {"x", "y"};
    const std::vector<std::string> empty;
    struct Case {
        const char* name;
        bool withDate;
        // The calls are kept as a function, so that each case can run them on a component and a
        // file of its own. The extension of that file chooses between plain and HTML output.
        std::function<void(QZTextFile&)> write;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain.txt", false,
         [](QZTextFile& f) {
             f.WriteLine("a", true);
             f.WriteLine("b", false);
             f.WriteLine("c", true);
         },
         "a\r\nbc\r\n"},
        {"dated.txt", true,
         [](QZTextFile& f) {
             // With dates on, each WriteLine puts the date and a blank before its text, whether or
             // not a line break is asked for.
             f.WriteLine("a", false);
             f.WriteLine("b", true);
         },
         date + " a" + date + " b\r\n"},
        {"lines.txt", false,
         [&](QZTextFile& f) {
             // The flag applies to each line of the list: true gives x and y a break each, false
             // joins them as xy. A null list writes nothing.
             f.WriteLines(&two, true);
             f.WriteLines(&two, false);
             f.WriteLines(nullptr, true);
         },
         "x\r\ny\r\nxy"},
        {"datedlines.txt", true,
         [&](QZTextFile& f) {
             // A list gets one date on a line of its own ahead of its lines, not one per line. An
             // empty list still writes that date line.
             f.WriteLines(&two, true);
             f.WriteLines(&empty, true);
         },
         date + "\r\nx\r\ny\r\n" + date + "\r\n"},
        {"page.HTM", false,
         [&](QZTextFile& f) {
             // In HTML mode the break tag goes before the text instead of a CR LF after it, so the
             // line b, written without a break, follows a directly.
             f.WriteLine("a", true);
             f.WriteLine("b", false);
             f.WriteLines(&two, true);
         },
         "<br>ab<br>x<br>y"},
        {"datedpage.html", true,
         [&](QZTextFile& f) {
             // For a single line the tag precedes the date. The date line above a list keeps its
             // plain CR LF even in HTML mode.
             f.WriteLine("a", true);
             f.WriteLines(&two, true);
         },
         "<br>" + date + " a" + date + "\r\n<br>x<br>y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QZTextFile file;
        file.SetaddDateTime(c.withDate);
        file.SetpathFileName(Path(c.name));
        EXPECT_TRUE(file.IsOpen());
        c.write(file);
        // Flushed after every write: the bytes are on disk while the file is still open.
        EXPECT_EQ(test::ReadText(Path(c.name)), c.expected);
    }
}

TEST_F(QZTextFileTest, HtmlModeFollowsTheExtension) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.HTM", true},  {"a.html", true}, {"a.HtMl", true},      {"a.xhtml", false},
        {"a.txt", false}, {"html", false},  {"b.html.txt", false}, {"a.htm", true},
    };
    QZTextFile file;
    // One component takes the paths in turn, so the mode has to switch both ways. The last
    // extension decides, whatever its case: b.html.txt is plain, and so is html, which has no dot.
    for (const auto& [name, html] : cases) {
        file.SetpathFileName(Path(name));
        EXPECT_EQ(file.HtmlMode(), html) << name;
        EXPECT_TRUE(fs::exists(Path(name)));
    }
    // A path whose file cannot be created raises and keeps the mode of the previous path.
    EXPECT_TRUE(file.HtmlMode());
    // The last case, a.htm, left the mode on, and a.txt would turn it off. True afterwards shows
    // that the failed call changed nothing.
    EXPECT_THROW(file.SetpathFileName(Path("missing/a.txt")), FileError);
    EXPECT_TRUE(file.HtmlMode());
}

TEST_F(QZTextFileTest, ExistingFileIsOpenedForAppendingByTheRetry) {
    const std::string path = Path("old.txt");
    test::WriteText(path, "old\r\n");
    QZTextFile file;
    file.SetpathFileName(path);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(test::ReadText(path), "old\r\n"); // not touched by the setter
    // The file is closed at this point, so the write has to open it for appending first; the old
    // content stays in front.
    file.WriteLine("new", true);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(test::ReadText(path), "old\r\nnew\r\n");

    // Closed after every write, reopened by every retry.
    file.SetKeepOpen(false);
    file.WriteLine("more", true);
    EXPECT_FALSE(file.IsOpen());
    file.WriteLine("end", true);
    EXPECT_EQ(test::ReadText(path), "old\r\nnew\r\nmore\r\nend\r\n");

    // A file deleted while closed is not created again behind the caller's back.
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen);
        file.SetKeepOpen(keepOpen);
        file.SetpathFileName(path);
        // The path was just set to an existing file, which leaves the component without an open
        // file. The write must therefore open it by name, and the name is gone.
        fs::remove(path);
        EXPECT_THROW(file.WriteLine("lost", true), FileError);
        EXPECT_FALSE(fs::exists(path));
        // Puts an empty file back, so that the setter meets an existing file in the next pass as
        // well and has nothing to create.
        test::WriteText(path, "");
    }

    // A missing file is created by the setter and closed at once with KeepOpen false.
    QZTextFile closed;
    closed.SetKeepOpen(false);
    closed.SetpathFileName(Path("created.txt"));
    EXPECT_TRUE(fs::exists(Path("created.txt")));
    EXPECT_FALSE(closed.IsOpen());
}

TEST_F(QZTextFileTest, OpenOnFirstLineMakesWritesToAClosedFileFail) {
    const std::string path = Path("old.txt");
    test::WriteText(path, "old");
    QZTextFile file;
    file.SetOpenOnFirstLine(true);
    file.SetpathFileName(path);
    const std::vector<std::string> lines = {"a"};
    try {
        // With this option on, a write to a closed file raises at once instead of trying to open
        // it for appending.
        file.WriteLine("x", true);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "Fichier non ouvert");
    }
    EXPECT_THROW(file.WriteLines(&lines, true), FileError);
    EXPECT_EQ(test::ReadText(path), "old");

    // A new file is open after the setter, until a KeepOpen false write closes it.
    QZTextFile fresh;
    fresh.SetOpenOnFirstLine(true);
    fresh.SetpathFileName(Path("new.txt"));
    // KeepOpen is turned off after the path is set. The other way round, the setter would close
    // the new file at once and already the first write would fail.
    fresh.SetKeepOpen(false);
    fresh.WriteLine("one", true);
    EXPECT_THROW(fresh.WriteLine("two", true), FileError);
    EXPECT_EQ(test::ReadText(Path("new.txt")), "one\r\n");
}

TEST_F(QZTextFileTest, CheckIntervalFollowsMaxLines) {
    // The pairs fit a fixed 30 below 100000 and MaxLines divided by 10000, rounded down, from
    // there on: 100000 gives 10 and 2147483647 gives 214748. The interval thus falls from 30 to 10
    // at the border.
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 30}, {1000, 30}, {99999, 30}, {100000, 10}, {1000000, 100}, {2147483647, 214748}};
    QZTextFile file;
    for (const auto& [maxLines, interval] : cases) {
        file.SetMaxLines(maxLines);
        EXPECT_EQ(file.CheckInterval(), interval) << maxLines;
    }
}

TEST_F(QZTextFileTest, SizeIsCheckedAtThe31stWriteForMaxLines1000) {
    const std::string saved = Path("Save_050326_14H07_log.txt");
    // With 31 bytes added, 969 ends at 1000, the limit itself, and 970 at 1001, one above it. The
    // smaller size must come first: the other pass leaves its copy in the folder, and the checks
    // that no copy exists would then fail.
    for (const std::int64_t before : {969, 970}) {
        SCOPED_TRACE(before);
        const std::string path = Path("log.txt");
        test::WriteText(path, std::string(static_cast<std::size_t>(before), 'o'));
        QZTextFile file;
        file.SetpathFileName(path);
        // A limit of 1000 gives an interval of 30, and the check comes when the count goes past
        // it, at write 31.
        file.SetMaxLines(1000);
        for (int i = 0; i < 30; ++i)
            file.WriteLine("x", false);
        const std::vector<std::string> none;
        file.WriteLines(&none, false); // no line: no count, no check
        EXPECT_EQ(file.LinesSinceCheck(), 30);
        EXPECT_TRUE(file.IsOpen());
        EXPECT_FALSE(fs::exists(saved));
        file.WriteLine("x", false); // 31st: checked
        EXPECT_EQ(file.LinesSinceCheck(), 0);
        if (before + 31 == 1000) {
            // Exactly the limit: left alone, closed until the next write reopens it.
            EXPECT_FALSE(file.IsOpen());
            EXPECT_FALSE(fs::exists(saved));
            EXPECT_EQ(SizeOfFile(path), 1000);
            file.WriteLine("y", false);
            EXPECT_EQ(SizeOfFile(path), 1001);
        } else {
            // One byte more: copied beside it and started again empty, still open.
            EXPECT_EQ(SizeOfFile(saved), 1001);
            EXPECT_EQ(test::ReadText(saved), std::string(970, 'o') + std::string(31, 'x'));
            EXPECT_EQ(SizeOfFile(path), 0);
            EXPECT_TRUE(file.IsOpen());
            file.WriteLine("y", true);
            EXPECT_EQ(test::ReadText(path), "y\r\n");
        }
        fs::remove(path);
    }
}

TEST_F(QZTextFileTest, SecondSaveInTheSameMinuteKeepsTheFirstCopy) {
    const std::string path = Path("log.txt");
    QZTextFile file;
    // With KeepOpen off the file is closed between writes, so saving starts from a closed file and
    // has to leave it closed.
    file.SetKeepOpen(false);
    file.SetpathFileName(path);
    file.WriteLine("first", true);
    file.SaveAndRestart();
    EXPECT_FALSE(file.IsOpen());
    file.WriteLine("second", true);
    clock_.AdvanceMs(50'000); // 14:07:59, same minute
    file.SaveAndRestart();
    EXPECT_EQ(test::ReadText(Path("Save_050326_14H07_log.txt")), "first\r\n");
    // The copy's name goes down to the minute only, so both saves want the same one. The second
    // gets _1 before the extension instead of replacing the first.
    EXPECT_EQ(test::ReadText(Path("Save_050326_14H07_log_1.txt")), "second\r\n");
    EXPECT_EQ(test::ReadText(path), "");
}

TEST_F(QZTextFileTest, SavedCopyOfARelativePathLandsBesideTheFile) {
    // Makes dir_ the current folder for the relative paths, and puts the old one back.
    struct CurrentFolder {
        // previous takes the old folder in the initialiser list, before the body changes it.
        explicit CurrentFolder(const fs::path& folder) : previous(fs::current_path()) {
            fs::current_path(folder);
        }
        // Runs however the test ends. Locals go before the fixture's members, so the process has
        // left the folder by the time temp_ is destroyed.
        ~CurrentFolder() { fs::current_path(previous); }
        fs::path previous;
    } current(dir_);
    fs::create_directories(dir_ / "logs");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"logs/r.txt", "logs/Save_050326_14H07_r.txt"},
        {"./r2.txt", "Save_050326_14H07_r2.txt"},
        {"r3.txt", "Save_050326_14H07_r3.txt"},
    };
    for (const auto& [path, copy] : cases) {
        SCOPED_TRACE(path);
        QZTextFile file;
        file.SetpathFileName(path);
        file.WriteLine("x", true);
        file.SaveAndRestart();
        EXPECT_EQ(test::ReadText(Path(copy)), "x\r\n");
        EXPECT_EQ(test::ReadText(path), "");
    }
    // The five entries are the folder logs, r2.txt, r3.txt and the copies of these two; what lies
    // inside logs is not counted. A copy of r.txt joined with a backslash would be one more entry
    // here, as that character is ordinary in a POSIX file name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);
}

TEST_F(QZTextFileTest, FailedCopyLeavesTheFileClosedAndUnchanged) {
    const std::string path = Path("log.txt");
    QZTextFile file;
    file.SetpathFileName(path);
    // The component still has the file open, but its name is gone, so the copy finds no source.
    fs::remove(path);
    try {
        file.SaveAndRestart();
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), SystemErrorMessage(ENOENT));
    }
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(fs::exists(path));

    // At a size check a file that cannot be opened counts as 0 bytes: nothing happens.
    file.SetMaxLines(1);
    // The missing file counts as 0 bytes, which is not above the limit of 1, so neither a copy nor
    // a new file is made.
    file.CheckSize();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(QZTextFileTest, FlushFailureIsIgnoredByWriteLineOnly) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    QZTextFile file;
    file.SetpathFileName("/dev/full");
    ASSERT_TRUE(file.IsOpen());
    // On Linux this device refuses written data as if the disk were full, so the error appears
    // when the buffered text is flushed. WriteLine drops that error, while WriteLines passes it
    // on.
    EXPECT_NO_THROW(file.WriteLine("lost", true));
    const std::vector<std::string> lines = {"lost"};
    EXPECT_THROW(file.WriteLines(&lines, true), FileError);
}

TEST(KVRToolsTest, CombinePathRules) {
    // In these cases a directory beginning with a slash is joined with a slash, the others with a
    // backslash. The separator is not doubled where the directory already ends in it, but a
    // trailing slash does not count for the backslash kind: C:\a/ gets a backslash too.
    const std::vector<std::array<std::string, 3>> cases = {
        {"", "name", "name"},
        {"/var/log", "name", "/var/log/name"},
        {"/var/log/", "name", "/var/log/name"},
        {"logs", "name", "logs\\name"},
        {"C:\\logs", "name", "C:\\logs\\name"},
        {"C:\\logs\\", "name", "C:\\logs\\name"},
        {"C:\\a/b", "name", "C:\\a/b\\name"},
        {"C:\\a/", "name", "C:\\a/\\name"},
    };
    for (const auto& [directory, name, expected] : cases)
        EXPECT_EQ(CombinePath(directory, name), expected) << directory;
}

TEST_F(QZTextFileTest, CopyFileOrRaiseAndSizeOfFile) {
    const std::string source = Path("a.txt");
    const std::string target = Path("b.txt");
    test::WriteText(source, "abc");
    CopyFileOrRaise(Path("missing"), Path("missing"), false); // same text: nothing at all
    CopyFileOrRaise(source, target, false);
    EXPECT_EQ(test::ReadText(target), "abc");
    test::WriteText(source, "abcd");
    try {
        // With false as the last argument an existing target is refused; the later call with true
        // replaces it.
        CopyFileOrRaise(source, target, false);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), SystemErrorMessage(EEXIST));
    }
    CopyFileOrRaise(source, target, true);
    EXPECT_EQ(test::ReadText(target), "abcd");
    EXPECT_EQ(SizeOfFile(target), 4);
    // A missing file has size 0 and raises nothing, unlike the copy below, which needs its source.
    EXPECT_EQ(SizeOfFile(Path("missing")), 0);
    EXPECT_THROW(CopyFileOrRaise(Path("missing"), target, true), FileError);
}

} // namespace
} // namespace zr
