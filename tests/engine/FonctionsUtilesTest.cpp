// The process launcher with an output list, the path join, the weekday and the start-at-login
// entries, all against real processes and files.

#include "support/EngineTestSupport.h"
#include "support/ScopedEnv.h"

#include "engine/FonctionsUtiles.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace zr {
namespace {

using test::TempDir;

TEST(LaunchProcessTest, WaitCollectsOutputAndExitCode) {
    TempDir dir;
    const std::string script = test::ScriptFile(dir.File("job"));
    test::WriteScript(script,
                      test::ForThisSystem("printf 'ligne un\\r\\nligne deux\\n'\necho erreur >&2\n"
                                          "sleep 0.5\nexit 3",
                                          "echo ligne un\necho ligne deux\necho erreur>&2\n"
                                          "ping -n 2 127.0.0.1 >NUL\nexit /b 3"));
    std::vector<std::string> output{"avant"};
    int messages = 0;
    const std::uint32_t code = LaunchProcess(
        script, &output, true, true, "", [&] { ++messages; }, dir.Dir());
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(output, (std::vector<std::string>{"avant", "ligne un", "ligne deux", "erreur",
                                                "Exit Code =3"}));
    EXPECT_GE(messages, 1); // the child sleeps longer than one 200 ms wait
    EXPECT_TRUE(test::WaitForNoFile(dir.File("_OutPut_.txt")));
}

TEST(LaunchProcessTest, FailedStartStillHandsBackTheOutputList) {
    TempDir dir;
    std::vector<std::string> output;
    const std::string commandLine = dir.File("absent") + " --x";
    try {
        LaunchProcess(commandLine, &output, true, true, "", {}, dir.Dir());
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        const std::string start = "Impossible de lancer le process " + commandLine + ": ";
        EXPECT_EQ(std::string(e.what()).substr(0, start.size()), start);
    }
    // No exit code was read: the line carries none.
    EXPECT_EQ(output, (std::vector<std::string>{"Exit Code ="}));
    EXPECT_FALSE(std::filesystem::exists(dir.File("_OutPut_.txt")));
}

#ifndef _WIN32
// POSIX only: a file open as a child's output cannot be removed on Windows.
TEST(LaunchProcessTest, CaptureFileThatCannotBeLoadedIsReported) {
    TempDir dir;
    const std::string capture = dir.File("_OutPut_.txt");
    const std::string script = test::ScriptFile(dir.File("job"));
    test::WriteScript(script, test::ForThisSystem("rm -f \"$1\"", "del \"%~1\""));
    std::vector<std::string> output;
    LaunchProcess(script + " \"" + capture + "\"", &output, true, false, "", {}, dir.Dir());
    EXPECT_EQ(output,
              (std::vector<std::string>{"Impossible de charger le fichier de sortie" + capture}));
}
#endif

TEST(LaunchProcessTest, WithoutWaitReturnsTheProcessId) {
    TempDir dir;
    const std::string done = dir.File("done");
    const std::string script = test::ScriptFile(dir.File("job"));
    test::WriteScript(script, test::ForThisSystem("pwd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
                                                  "cd > \"%~1.tmp\"\nmove /y \"%~1.tmp\" \"%~1\""));
    const std::uint32_t pid = LaunchProcess(script + " " + done, nullptr, false, true, dir.Dir());
    EXPECT_GT(pid, 0u);
    ASSERT_TRUE(test::WaitForFile(done));
    EXPECT_EQ(std::filesystem::canonical(
                  test::ReadText(done).substr(0, test::ReadText(done).find_first_of("\r\n"))),
              std::filesystem::canonical(dir.Path()));
}

TEST(FonctionsUtilesTest, JoinPathAndIsoDayOfWeek) {
    struct Case {
        const char* directory;
        const char* name;
        const char* joined;
    };
    for (const Case& c : std::vector<Case>{{"", "a.xml", "a.xml"},
                                           {"/d", "", "/d"},
                                           {"", "", ""},
                                           {"/d/", "a.xml", "/d/a.xml"},
                                           {"/d", "a.xml", "/d/a.xml"},
                                           {"/", "a", "/a"}}) {
        // The table's separator is this system's.
        const auto native = [](std::string path) {
            std::replace(path.begin(), path.end(), '/', PathDelim);
            return path;
        };
        EXPECT_EQ(JoinPath(native(c.directory), c.name), native(c.joined))
            << c.directory << " + " << c.name;
    }
    const TDateTime monday = EncodeDate(2026, 12, 14);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(IsoDayOfWeek(monday + i + 0.75), i + 1);
    }
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(1899, 12, 30)), 6); // day 0 was a Saturday
}

// Points the start-at-login folder at a temporary directory for one test.
TEST(RunKeyTest, AddTestRemove) {
    TempDir dir;
    test::ScopedEnv home("XDG_CONFIG_HOME", dir.File("config").c_str());
    EXPECT_FALSE(IsInRunKey("Zirorori"));
    // The program registers itself; on Windows only an entry that starts it counts.
    AddToRunKey("Zirorori", ProgramPath());
    EXPECT_TRUE(IsInRunKey("Zirorori"));
    AddToRunKey("Zirorori", ProgramPath()); // twice: still one entry
    EXPECT_TRUE(IsInRunKey("Zirorori"));
    RemoveFromRunKey("Zirorori");
    EXPECT_FALSE(IsInRunKey("Zirorori"));
    RemoveFromRunKey("Zirorori"); // already gone: no error
    EXPECT_FALSE(IsInRunKey("Zirorori"));
}

#ifndef _WIN32
// POSIX only: the entry is a file under XDG_CONFIG_HOME; the Run key's failures are in
// WindowsAutostartTest.
TEST(RunKeyTest, WriteFailureRaisesTheMessage) {
    TempDir dir;
    test::WriteText(dir.File("plain file"), "x"); // stands where the folder must be created
    test::ScopedEnv home("XDG_CONFIG_HOME", dir.File("plain file").c_str());
    try {
        AddToRunKey("Zirorori", "/opt/zirorori/zirorori");
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Echec à la définition des données pour 'Zirorori'");
    }
    EXPECT_FALSE(IsInRunKey("Zirorori"));
    RemoveFromRunKey("Zirorori");
}
#endif

} // namespace
} // namespace zr
