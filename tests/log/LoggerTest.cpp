#include "log/Logger.h"
#include "log/Log.h"
#include "log/LogFiles.h"
#include "log/LogView.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"

#include "support/TempDir.h"
#include "support/TestFiles.h"
#ifdef _WIN32
#include "platform/Process.h"
#include "support/ScopedEnv.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zr {
namespace {

// A log page that records what the logger does to it; it can be told to fail.
class RecordingView : public ILogView {
public:
    void AddLine(const std::string& line) override {
        if (failAdd) {
            throw std::runtime_error("contrôle détruit");
        }
        lines.push_back(line);
    }
    void Clear() override {
        if (failClear) {
            throw std::runtime_error("contrôle détruit");
        }
        lines.clear();
        ++clears;
    }
    std::vector<std::string> lines;
    int clears = 0;
    bool failAdd = false;
    bool failClear = false;
};

// Each line followed by CR LF.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

const std::string kNote = "Log, maxlines atteind le fichier est sauvegardé : ";

class LoggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        Logger.reset();
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    // A logger on a file of the temp dir, the way the program sets it up.
    TLogger& MakeShared(const std::string& name = "prog.log.txt") {
        Logger = std::make_unique<TLogger>(nullptr, dir_ + name, 6);
        Logger->Memo = &memo_;
        return *Logger;
    }

    test::TempDir temp_;
    std::string dir_ = temp_.Dir();
    ManualClock clock_{EncodeDateTime({2026, 12, 15}, {9, 5, 7, 250})};
    ScopedClock scoped_{clock_};
    RecordingView memo_;
    std::string dateText_ = DateTimeText(clock_.Now());
};

TEST_F(LoggerTest, WriteLogBeforeTheLoggerExistsDoesNothing) {
    ASSERT_EQ(Logger, nullptr);
    WriteLog("perdu", true, 1);
    WriteLog("perdu");
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoggerTest, LineShapeDependsOnAddDateAndWithDate) {
    struct Case {
        bool addDate;
        bool withDate;
        std::string expected;
        std::string message = "Lancement du zirorori";
    };
    // A task name or command line cannot forge a line: CR and LF inside a message are blanks.
    const std::string forged = "Lancement de x\r\n" + dateText_ + " - faux\rfin\n";
    const std::vector<Case> cases = {
        {true, true, dateText_ + " - Lancement du zirorori"},
        {true, false, dateText_ + " - Lancement du zirorori"},
        {false, true, dateText_ + " : Lancement du zirorori"},
        {false, false, "Lancement du zirorori"},
        {true, true, dateText_ + " - Lancement de x  " + dateText_ + " - faux fin ", forged},
        {false, true, dateText_ + " : Lancement de x  " + dateText_ + " - faux fin ", forged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AddDate " << c.addDate << " withDate " << c.withDate);
        TLogger& logger = MakeShared();
        memo_.lines.clear();
        logger.AddDate = c.addDate;
        WriteLog(c.message, c.withDate, 1);
        ASSERT_EQ(logger.Buffer.size(), 1u);
        EXPECT_EQ(logger.Buffer[0], c.expected);
        EXPECT_EQ(memo_.lines, std::vector<std::string>{c.expected});
        logger.SetFileName(""); // keep the stop line off the disk
    }
}

// A task name or command line that holds control characters reaches the file and the log page
// escaped: a terminal showing the log clears nothing, rings nothing and moves back over nothing.
TEST_F(LoggerTest, ControlCharactersReachTheFileAndThePageEscaped) {
    const std::string file = dir_ + "prog.log.txt";
    {
        TLogger& logger = MakeShared();
        logger.AddDate = true;
        WriteLog("Lancement de la tâche : efface\x1B[2J\x07\x01\x08\x7F\xC2\x9B\tfin");
        const std::string shown =
            dateText_ + " - Lancement de la tâche : efface\\x1B[2J\\x07\\x01\\x08\\x7F\\x9B\tfin";
        EXPECT_EQ(memo_.lines, std::vector<std::string>{shown});
        Logger.reset(); // the stop line and the flush
        EXPECT_EQ(test::ReadText(file),
                  Lines({"", shown, dateText_ + " -  - Arrêt du log - " + dateText_}));
    }
    // No control byte but the line ends and the tab is left in the file.
    for (const char byte : test::ReadText(file)) {
        const auto c = static_cast<unsigned char>(byte);
        EXPECT_TRUE(c >= 0x20 || c == '\r' || c == '\n' || c == '\t') << static_cast<int>(c);
    }
}

TEST_F(LoggerTest, AddDeltaPrefixesTheTimingTextAndShowsItTwiceInTheMemo) {
    TLogger& logger = MakeShared();
    logger.AddDate = true;
    logger.AddDelta = true;

    WriteLog("un");
    // Before the first timed line LastTime is 0: the delta counts from midnight.
    const std::string timing1 = "09.05.07.250. Delta ms : 32707250";
    EXPECT_EQ(logger.DeltaMs, 32707250);
    EXPECT_EQ(logger.Buffer.back(), timing1 + " - " + dateText_ + " - un");

    clock_.AdvanceMs(1500);
    WriteLog("deux");
    const std::string timing2 = "09.05.08.750. Delta ms : 1500";
    EXPECT_EQ(logger.Buffer.back(), timing2 + " - " + DateTimeText(clock_.Now()) + " - deux");

    // The next day, earlier in the day: the dates are not compared, the delta is negative.
    clock_.Set(EncodeDateTime({2026, 12, 16}, {9, 5, 8, 0}));
    logger.AddDate = false;
    WriteLog("trois");
    EXPECT_EQ(logger.Buffer.back(), "09.05.08.000. Delta ms : -750 - trois");

    EXPECT_EQ(memo_.lines,
              (std::vector<std::string>{timing1, logger.Buffer[0], timing2, logger.Buffer[1],
                                        "09.05.08.000. Delta ms : -750", logger.Buffer[2]}));
}

TEST_F(LoggerTest, HtmlModeFollowsHtmAnywhereInThePathCaseSensitively) {
    struct Case {
        std::string name;
        bool html;
    };
    const std::vector<Case> cases = {
        {"plain/log.txt", false},    {"pages.html", true}, {"htmdocs/log.txt", true},
        {"a_xhtml_b/log.txt", true}, {"LOG.HTM", false},   {"Html/log.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLogger logger(nullptr, dir_ + c.name, 6);
        EXPECT_EQ(logger.HtmlMode(), c.html);
        logger.SetFileName("");
    }

    TLogger& logger = MakeShared("htmdocs/log.txt");
    logger.MaxBufferedLines = 2;
    WriteLog("un");
    EXPECT_EQ(memo_.lines, std::vector<std::string>{"un<br>"});
    WriteLog("deux");
    EXPECT_EQ(test::ReadText(dir_ + "htmdocs/log.txt"), Lines({"", "un<br>", "deux<br>"}));
}

TEST_F(LoggerTest, LevelFilter) {
    TLogger& logger = MakeShared();
    logger.Level = 0;
    for (std::uint8_t level : {0, 1, 6}) {
        WriteLog("via WriteLog", false, level);
    }
    EXPECT_TRUE(logger.Buffer.empty());
    logger.AddLine("niveau 0", 0);
    EXPECT_EQ(logger.Buffer, std::vector<std::string>{"niveau 0"});

    logger.Buffer.clear();
    logger.Level = 6;
    WriteLog("niveau 7", false, 7);
    logger.AddLine("niveau 7", 7);
    EXPECT_TRUE(logger.Buffer.empty());
    WriteLog("niveau 6", false, 6);
    logger.AddLine("niveau 1", 1);
    EXPECT_EQ(logger.Buffer, (std::vector<std::string>{"niveau 6", "niveau 1"}));

    logger.Disabled = true;
    logger.AddLine("ignoré", 0);
    EXPECT_EQ(logger.Buffer.size(), 2u);
}

TEST_F(LoggerTest, TheThousandthLineWritesTheBatchAndClearsTheLogPage) {
    TLogger& logger = MakeShared();
    RecordingView second;
    logger.SecondEdit = &second;
    const std::string file = dir_ + "prog.log.txt";

    std::vector<std::string> lines;
    for (int i = 1; i <= 999; ++i) {
        lines.push_back("ligne " + std::to_string(i));
        WriteLog(lines.back());
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(logger.Buffer.size(), 999u);
    EXPECT_EQ(memo_.lines.size(), 999u);
    EXPECT_EQ(memo_.clears, 0);

    lines.push_back("ligne 1000");
    WriteLog(lines.back());
    std::string expected = "\r\n" + Lines(lines);
    EXPECT_EQ(test::ReadText(file), expected);
    EXPECT_TRUE(logger.Buffer.empty());
    EXPECT_TRUE(memo_.lines.empty());
    EXPECT_EQ(memo_.clears, 1);
    EXPECT_EQ(second.clears, 1);

    // The next batch is appended after an empty line.
    logger.MaxBufferedLines = 2;
    WriteLog("a");
    WriteLog("b");
    EXPECT_EQ(test::ReadText(file), expected + Lines({"", "a", "b"}));
}

// The program writes the lines out about a second after the first of them: the logger tells
// it once per batch, and the log page is still emptied once per MaxBufferedLines lines.
TEST_F(LoggerTest, TheOwnerIsToldOfTheFirstUnwrittenLineOfEachBatch) {
    TLogger& logger = MakeShared();
    logger.MaxBufferedLines = 4;
    int told = 0;
    logger.OnFirstUnwrittenLine = [&] { ++told; };
    const std::string file = dir_ + "prog.log.txt";

    WriteLog("a");
    WriteLog("b");
    EXPECT_EQ(told, 1);
    logger.Flush();
    EXPECT_EQ(test::ReadText(file), Lines({"", "a", "b"}));
    WriteLog("c");
    EXPECT_EQ(told, 2);
    logger.Flush();
    EXPECT_EQ(memo_.clears, 0);
    // The fourth line since the page was emptied: written at once, the page emptied, nobody told.
    WriteLog("d");
    EXPECT_EQ(told, 2);
    EXPECT_EQ(test::ReadText(file), Lines({"", "a", "b", "", "c", "", "d"}));
    EXPECT_EQ(memo_.clears, 1);
    EXPECT_TRUE(memo_.lines.empty());
    WriteLog("e");
    EXPECT_EQ(told, 3);
    EXPECT_EQ(memo_.lines, std::vector<std::string>{"e"});
}

TEST_F(LoggerTest, FileIsRotatedOnlyAboveMaxFileSize) {
    const std::string file = dir_ + "prog.log.txt";
    const std::string rotated = file + "_2026.12.15_09H05.log";
    for (std::size_t size : {std::size_t{1000000}, std::size_t{1000001}}) {
        SCOPED_TRACE(size);
        const std::string old(size, 'x');
        test::WriteText(file, old);
        TLogger& logger = MakeShared();
        logger.AddDate = true;
        logger.MaxBufferedLines = 2;
        WriteLog("un");
        WriteLog("deux");
        EXPECT_TRUE(logger.Buffer.empty());
        const std::string un = dateText_ + " - un";
        const std::string deux = dateText_ + " - deux";
        if (size == 1000000) {
            EXPECT_EQ(test::ReadText(file), old + Lines({"", un, deux}));
            EXPECT_FALSE(fs::exists(rotated));
        } else {
            EXPECT_EQ(test::ReadText(rotated), old);
            // A fresh file holds the batch directly, the note last and without a date.
            EXPECT_EQ(test::ReadText(file), Lines({un, deux, kNote + rotated}));
        }
        logger.SetFileName("");
        Logger.reset();
        fs::remove(file);
    }
}

TEST_F(LoggerTest, FlushAfterRotationDoesNotWriteTheLinesAgain) {
    // An HTML log: the note gets no "<br>".
    const std::string file = dir_ + "prog.htm";
    test::WriteText(file, "0123456789A");
    TLogger logger(nullptr, file, 6);
    logger.MaxFileSize = 10;
    logger.AddLine("un", 1);
    logger.Flush();
    EXPECT_TRUE(logger.Buffer.empty());
    const std::string rotated = file + "_2026.12.15_09H05.log";
    EXPECT_EQ(test::ReadText(file), Lines({"un<br>", kNote + rotated}));

    // An empty buffer still rotates a file that is too large: the fresh file holds the note.
    logger.Flush();
    const std::string rotated2 = file + "_2026.12.15_09H05_1.log";
    EXPECT_EQ(test::ReadText(rotated2), Lines({"un<br>", kNote + rotated}));
    EXPECT_EQ(test::ReadText(file), Lines({kNote + rotated2}));
    logger.SetFileName("");
}

TEST_F(LoggerTest, SaveBufferReplacesTheFileAndKeepsTheBuffer) {
    const std::string file = dir_ + "prog.log.txt";
    test::WriteText(file, "ancien contenu bien plus long que le nouveau");
    TLogger logger(nullptr, file, 6);
    logger.AddLine("un", 1);
    logger.AddLine("deux", 1);
    logger.SaveBuffer();
    EXPECT_EQ(test::ReadText(file), Lines({"un", "deux"}));
    EXPECT_EQ(logger.Buffer.size(), 2u);
    logger.SetFileName("");
}

TEST_F(LoggerTest, TwoRotationsInOneMinuteKeepBothCopies) {
    const std::string file = dir_ + "prog.log.txt";
    test::WriteText(file, "ancien contenu");
    TLogger& logger = MakeShared();
    logger.MaxFileSize = 10;
    logger.MaxBufferedLines = 2;
    WriteLog("a");
    WriteLog("b");
    clock_.AdvanceMs(20000); // same minute
    WriteLog("c");
    WriteLog("d");

    const std::string first = file + "_2026.12.15_09H05.log";
    const std::string second = file + "_2026.12.15_09H05_1.log";
    EXPECT_EQ(test::ReadText(first), "ancien contenu");
    EXPECT_EQ(test::ReadText(second), Lines({"a", "b", kNote + first}));
    EXPECT_EQ(test::ReadText(file), Lines({"c", "d", kNote + second}));
}

TEST_F(LoggerTest, RotationThatCannotRenameAppendsInstead) {
    // The rotated name is too long for the file system, so the rename fails even for root.
    const std::string file = dir_ + std::string(240, 'n');
    test::WriteText(file, "ancien contenu");
    TLogger& logger = MakeShared(std::string(240, 'n'));
    logger.MaxFileSize = 10;
    logger.MaxBufferedLines = 2;
    WriteLog("a");
    WriteLog("b");
    EXPECT_EQ(test::ReadText(file), "ancien contenu" + Lines({"", "a", "b"}));
    EXPECT_TRUE(logger.Buffer.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(LoggerTest, FailedAppendKeepsTheLinesUntilAFlushSucceeds) {
    test::WriteText(dir_ + "bloc", "un fichier, pas un dossier");
    TLogger& logger = MakeShared("bloc/log.txt");
    RecordingView second;
    logger.SecondEdit = &second;
    logger.MaxBufferedLines = 3;
    for (const char* text : {"1", "2", "3", "4"}) {
        WriteLog(text);
    }
    EXPECT_EQ(logger.Buffer, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(memo_.lines.size(), 4u);
    EXPECT_EQ(memo_.clears, 0);
    EXPECT_EQ(second.clears, 0);

    logger.SetFileName(dir_ + "ok/log.txt");
    WriteLog("5");
    EXPECT_EQ(test::ReadText(dir_ + "ok/log.txt"), Lines({"", "1", "2", "3", "4", "5"}));
    EXPECT_TRUE(logger.Buffer.empty());
    EXPECT_EQ(memo_.clears, 1);
}

// Windows has no file size limit to make the write fail.
#ifndef _WIN32
TEST_F(LoggerTest, WriteErrorAfterOpenGivesTheBatchUp) {
    TLogger logger(nullptr, dir_ + "prog.log.txt", 6);
    logger.AddLine("un", 1);
    {
        // No file may grow for a moment: the file opens, the write fails.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved;
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
        EXPECT_THROW(logger.Flush(), FileError);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_TRUE(logger.Buffer.empty());
    logger.SetFileName("");
}

TEST_F(LoggerTest, FailedFreshFileAtRotationKeepsTheLinesAndTheNote) {
    const std::string file = dir_ + "prog.log.txt";
    test::WriteText(file, "ancien contenu");
    TLogger& logger = MakeShared();
    logger.MaxFileSize = 10;
    logger.MaxBufferedLines = 2;
    WriteLog("a");
    {
        // Files may not grow past 4 bytes for a moment: the fresh file cannot be written.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved;
        low.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        WriteLog("b");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    const std::string rotated = file + "_2026.12.15_09H05.log";
    EXPECT_EQ(test::ReadText(rotated), "ancien contenu");
    EXPECT_EQ(logger.Buffer, (std::vector<std::string>{"a", "b", kNote + rotated}));
    EXPECT_EQ(memo_.clears, 0);

    WriteLog("c"); // the file is gone, so this flush appends everything
    EXPECT_EQ(test::ReadText(file), Lines({"", "a", "b", kNote + rotated, "c"}));
    EXPECT_EQ(test::ReadText(rotated), "ancien contenu");
}
#endif

TEST_F(LoggerTest, EmptyFileNameNeverWritesButStillEmptiesTheBuffer) {
    TLogger& logger = MakeShared();
    logger.SetFileName("");
    EXPECT_FALSE(logger.HtmlMode());
    for (int i = 0; i < 1000; ++i) {
        WriteLog("ligne");
    }
    EXPECT_TRUE(logger.Buffer.empty());
    EXPECT_EQ(memo_.clears, 1);
    Logger.reset();
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoggerTest, ReleasingTheLoggerWritesTheBufferedLinesAndTheStopLine) {
    TLogger& logger = MakeShared();
    logger.AddDate = true;
    std::vector<std::string> expected{""};
    for (int i = 1; i <= 10; ++i) {
        WriteLog("ligne " + std::to_string(i));
        expected.push_back(dateText_ + " - ligne " + std::to_string(i));
    }
    expected.push_back(dateText_ + " -  - Arrêt du log - " + dateText_);
    Logger.reset();
    EXPECT_EQ(test::ReadText(dir_ + "prog.log.txt"), Lines(expected));
}

// A program that ends without releasing the logger still gets its lines and the stop line:
// the clock and the locale the destructor uses outlive every static object.
#ifndef _WIN32
TEST_F(LoggerTest, LoggerStillAliveAtProcessExitFlushesWithTheSystemClock) {
    const std::string file = dir_ + "exit.log.txt";
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        SetClock(nullptr);
        Logger = std::make_unique<TLogger>(nullptr, file, 6);
        WriteLog("avant la sortie");
        std::exit(0); // static destructors run, the logger among them
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string bytes = test::ReadText(file);
    EXPECT_NE(bytes.find("\r\navant la sortie\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(" - Arrêt du log - "), std::string::npos) << bytes;
}
#else
// The child is this same program, started with ZR_LOG_AT_EXIT naming the log file: once every
// static object is made, it logs one line and ends without releasing the logger.
class LoggerAtExit : public ::testing::Environment {
public:
    void SetUp() override {
        const char* file = std::getenv("ZR_LOG_AT_EXIT");
        if (file == nullptr || *file == '\0') {
            return;
        }
        Logger = std::make_unique<TLogger>(nullptr, file, 6);
        WriteLog("avant la sortie");
        std::exit(0); // static destructors run, the logger among them
    }
};
::testing::Environment* const kLoggerAtExit = ::testing::AddGlobalTestEnvironment(new LoggerAtExit);

TEST_F(LoggerTest, LoggerStillAliveAtProcessExitFlushesWithTheSystemClock) {
    const std::string file = dir_ + "exit.log.txt";
    ProcessOptions options;
    options.outputFile = dir_ + "child output.txt";
    ProcessHandle child;
    {
        const test::ScopedEnv atExit("ZR_LOG_AT_EXIT", file.c_str());
        child = StartProcess("\"" + ProgramPath() + "\"", options);
    }
    ASSERT_TRUE(child.WaitFor(120'000));
    EXPECT_EQ(child.ExitCode(), 0u) << test::ReadText(options.outputFile);
    const std::string bytes = test::ReadText(file);
    EXPECT_NE(bytes.find("\r\navant la sortie\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(" - Arrêt du log - "), std::string::npos) << bytes;
}
#endif

// The file name is UTF-8 inside the program; the system gets the same name, rotation included.
TEST_F(LoggerTest, FileNameOutsideAsciiIsKeptAsIs) {
    const std::string name = "journal d'\xC3\xA9t\xC3\xA9.log.txt";
    const std::string file = dir_ + name;
    TLogger& logger = MakeShared(name);
    logger.MaxFileSize = 5;
    logger.MaxBufferedLines = 2;
    WriteLog("a");
    WriteLog("b");
    WriteLog("c");
    WriteLog("d");
    const std::string rotated = file + "_2026.12.15_09H05.log";
    EXPECT_EQ(ReadWholeFile(rotated), Lines({"", "a", "b"}));
    EXPECT_EQ(ReadWholeFile(file), Lines({"c", "d", kNote + rotated}));
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(PathFromUtf8(dir_))) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<fs::path>{PathFromUtf8(name), PathFromUtf8(ExtractFileName(rotated))}));
}

TEST_F(LoggerTest, FailingControlsAreForgottenAndWriteLogNeverThrows) {
    TLogger& logger = MakeShared();
    RecordingView second;
    second.failClear = true;
    memo_.failClear = true;
    logger.SecondEdit = &second;
    logger.MaxBufferedLines = 2;
    WriteLog("1");
    EXPECT_NO_THROW(WriteLog("2"));
    EXPECT_EQ(logger.Memo, nullptr);
    EXPECT_EQ(logger.SecondEdit, nullptr);
    WriteLog("3");
    EXPECT_EQ(memo_.lines, (std::vector<std::string>{"1", "2"}));

    // A memo that fails to take a line is forgotten too, and the line still reaches the file.
    RecordingView broken;
    broken.failAdd = true;
    logger.Memo = &broken;
    EXPECT_NO_THROW(WriteLog("4"));
    EXPECT_EQ(logger.Memo, nullptr);
    EXPECT_EQ(test::ReadText(dir_ + "prog.log.txt"), Lines({"", "1", "2", "", "3", "4"}));
}

TEST_F(LoggerTest, ConstructorsAndSetFileName) {
    {
        TLogger logger(nullptr);
        EXPECT_EQ(logger.FileName(), ProgramPath() + ".log.txt");
        EXPECT_EQ(logger.Level, 6);
        EXPECT_EQ(logger.MaxBufferedLines, 1000);
        EXPECT_EQ(logger.MaxFileSize, 1000000);
        EXPECT_EQ(logger.DeltaMs, 0);
        EXPECT_EQ(logger.LastTime, 0);
        EXPECT_FALSE(logger.AddDate || logger.AddDelta || logger.Disabled || logger.NoMemo);
        EXPECT_EQ(logger.Memo, nullptr);
        EXPECT_EQ(logger.SecondEdit, nullptr);
        logger.SetFileName("");
    }
    {
        TComponent owner;
        TLogger logger(&owner, "", 3);
        EXPECT_EQ(logger.FileName(), "log.txt");
        EXPECT_EQ(logger.Level, 3);
        EXPECT_EQ(logger.Owner(), &owner);
        logger.SetFileName("");
    }
    TLogger logger(nullptr, dir_ + "a/b/c/log.txt", 6);
    EXPECT_TRUE(DirectoryExists(dir_ + "a/b/c"));
    logger.SetFileName("");
}

TEST_F(LoggerTest, NoMemoKeepsLinesOffTheMemoButItIsStillCleared) {
    TLogger& logger = MakeShared();
    logger.NoMemo = true;
    logger.MaxBufferedLines = 2;
    memo_.lines = {"ancienne ligne"};
    WriteLog("1");
    EXPECT_EQ(memo_.lines, std::vector<std::string>{"ancienne ligne"});
    WriteLog("2");
    EXPECT_TRUE(memo_.lines.empty());
}

TEST(LogFilesTest, DateTimeStamp) {
    EXPECT_EQ(DateTimeStamp(EncodeDateTime({2026, 12, 15}, {9, 5, 7, 250})), "2026.12.15_09H05");
    EXPECT_EQ(DateTimeStamp(EncodeDateTime({2027, 1, 2}, {23, 59, 59, 999})), "2027.01.02_23H59");
    ManualClock clock(EncodeDateTime({2030, 6, 7}, {0, 0, 0, 0}));
    ScopedClock scoped(clock);
    EXPECT_EQ(DateTimeStamp(0), "2030.06.07_00H00");
}

TEST_F(LoggerTest, FileSizeOf) {
    EXPECT_EQ(FileSizeOf(""), 0);
    EXPECT_EQ(FileSizeOf(dir_ + "absent"), 0);
    EXPECT_EQ(FileSizeOf(dir_), 0);
    test::WriteText(dir_ + "cinq", "12345");
    EXPECT_EQ(FileSizeOf(dir_ + "cinq"), 5);
}

#ifndef _WIN32
// The log is the user's private file: created 0600 in a folder others may read. A link or a
// FIFO put in its place is neither followed nor waited on (a stop would never end): the flush
// fails and the lines stay for a later one.
TEST_F(LoggerTest, TheFileIsPrivateAndALinkOrAFifoInItsPlaceIsNotUsed) {
    ::chmod(dir_.c_str(), 0755);
    const mode_t mask = ::umask(022);
    TLogger& logger = MakeShared();
    WriteLog("1");
    logger.Flush();
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ + "prog.log.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    test::WriteText(dir_ + "autre", "");
    fs::create_symlink(dir_ + "autre", dir_ + "lien.log.txt");
    ASSERT_EQ(::mkfifo((dir_ + "fifo.log.txt").c_str(), 0600), 0);
    for (const char* name : {"lien.log.txt", "fifo.log.txt"}) {
        SCOPED_TRACE(name);
        logger.SetFileName(dir_ + name);
        WriteLog("2");
        EXPECT_THROW(logger.Flush(), FileError);
        EXPECT_EQ(FileSizeOf(dir_ + name), 0);
    }
    EXPECT_EQ(test::ReadText(dir_ + "autre"), "");
    EXPECT_FALSE(logger.Buffer.empty());
}
#endif

TEST(LogLevelNamesTest, Texts) {
    EXPECT_STREQ(LogLevelNames[0], "Pas de log");
    EXPECT_STREQ(LogLevelNames[1], "Message toujours affiché");
    EXPECT_STREQ(LogLevelNames[2], "Niveau utilisateur");
    EXPECT_STREQ(LogLevelNames[3], "Niveau administrateur");
    EXPECT_STREQ(LogLevelNames[4], "Niveau debug 1");
    EXPECT_STREQ(LogLevelNames[5], "Niveau debug 2");
    EXPECT_STREQ(LogLevelNames[6], "Tout afficher");
}

} // namespace
} // namespace zr
