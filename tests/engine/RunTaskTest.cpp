// Starting tasks for real: child processes, their working directory, the shell route for batch
// lines, and the log lines of a pass and of the start-up run.

#include "support/EngineTestSupport.h"
#include "support/RecordingRecorder.h"

#include "engine/TZirorori.h"
#include "engine/TaskEngine.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using test::LogCapture;
using test::Task;
using test::TempDir;

// Monday 14 December 2026, as a constant: date helpers are not usable during static set-up.
constexpr TDateTime Monday = 46370;

const TDateTime Eight = EncodeTime(8, 0, 0);

std::filesystem::path Canonical(const std::string& path) {
    return std::filesystem::canonical(path);
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

TEST(RunTaskTest, StartsEachTaskInItsProgramsDirectoryAndLogsTwoLinesPerTask) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    ManualClock clock(Monday + EncodeTime(7, 0, 0));
    ScopedClock useClock(clock);

    // The program sits in a folder with a blank; its argument is a path elsewhere, whose
    // folder must not become the working directory.
    std::filesystem::create_directories(dir.Path() / "my tools");
    std::filesystem::create_directories(dir.Path() / "out dir");
    const std::string where = test::ScriptFile((dir.Path() / "my tools" / "where").string());
    test::WriteScript(where, test::ForThisSystem("pwd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
                                                 "cd > \"%~1.tmp\"\nmove /y \"%~1.tmp\" \"%~1\""));
    const std::string outWithDir = (dir.Path() / "out dir" / "where.txt").string();
    const std::string outPlain = (dir.Path() / "out dir" / "plain.txt").string();
    const std::string withDir = "\"" + where + "\" \"" + outWithDir + "\"";
    const std::string plain = test::ForThisSystem(
        "sh -c \"pwd > '" + outPlain + ".tmp' && mv '" + outPlain + ".tmp' '" + outPlain + "'\"",
        "cmd /c cd > \"" + outPlain + ".tmp\" && move /y \"" + outPlain + ".tmp\" \"" + outPlain +
            "\" >NUL");

    TTaskEngine engine;
    engine.RebuildTasks(
        {Task("Avec dossier", withDir, {Eight}), Task("Sans dossier", plain, {Eight})}, false);

    clock.Set(Monday + EncodeTime(8, 1, 0));
    log.lines.clear();
    engine.CheckTasks();
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Lancement du process  : " + withDir,
                             "Lancement de la tâche : Avec dossier",
                             "Lancement du process  : " + plain,
                             "Lancement de la tâche : Sans dossier",
                         }));

    ASSERT_TRUE(test::WaitForFile(outWithDir));
    ASSERT_TRUE(test::WaitForFile(outPlain));
    EXPECT_EQ(Canonical(Trimmed(test::ReadText(outWithDir))), Canonical(dir.File("my tools")));
    EXPECT_EQ(Canonical(Trimmed(test::ReadText(outPlain))),
              std::filesystem::canonical(std::filesystem::current_path()));
}

TEST(RunTaskTest, WorkingDirectoryAndShellRouteOfACommandLine) {
    struct Case {
        std::string commandLine;
        std::string directory;
        bool shell;
    };
    const std::vector<Case> cases = {
        {"\"/opt/my tools/run\" /data/in/", "/opt/my tools/", false},
        {"/usr/bin/env -i /tmp/x", "/usr/bin/", false},
        {"run --input /data/in/file", "", false},
        {"./run", "./", false},
        {"\"unbalanced /opt/x", "", false},
        {"", "", false},
        {"/srv/jobs/NIGHT.BAT", "/srv/jobs/", true},
        {"/srv/my.bat.d/prog arg", "/srv/my.bat.d/", true},
        {"/usr/bin/batch -f job", "/usr/bin/", false},
        {"/srv/run.bas", "/srv/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(TaskDirectory(c.commandLine), c.directory);
        EXPECT_EQ(OpensThroughShell(c.commandLine), c.shell);
    }
}

TEST(RunTaskTest, BatchLineIsOpenedThroughTheShellNotStarted) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    ManualClock clock(Monday + EncodeTime(7, 0, 0));
    ScopedClock useClock(clock);

    // No such file: started as a process it would fail and log the failure line; opened
    // through the desktop, the outcome is not examined and both lines are written.
    const std::string batch = dir.File("missing job.BAT");
    TTaskEngine engine;
    engine.RebuildTasks({Task("Lot", batch, {Eight})}, false);

    clock.Set(Monday + EncodeTime(8, 1, 0));
    log.lines.clear();
    engine.CheckTasks();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Lancement du process  : " + batch,
                                                   "Lancement de la tâche : Lot"}));
}

TEST(RunTaskTest, MissingProgramIsLoggedAndTheOtherTasksStillStart) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    ManualClock clock(Monday + EncodeTime(7, 0, 0));
    ScopedClock useClock(clock);

    const std::string missing = dir.File("no such program");
    TaskDefinition inactive = Task("Inactif", test::kSucceeds, {}, true);
    inactive.Active = false;
    test::RecordingRecorder recorder;
    TTaskEngine engine;
    engine.SetRecorder(&recorder);

    // The start-up run starts the flagged active tasks only, in the definitions' order.
    engine.RebuildTasks({Task("Absent", "\"" + missing + "\" --now", {}, true),
                         Task("Present", test::kSucceeds, {}, true),
                         Task("Present", test::kFails), // same name: FindTask gives the first
                         Task("Sans démarrage", test::kSucceeds), inactive},
                        true);
    EXPECT_EQ(recorder.TakeStarts(), (std::vector<std::string>{"Absent (échec)", "Present"}));
    // The failure with the system's reason, then the pass's own line.
    const std::string failure = "Impossible de lancer le process \"" + missing + "\" --now: ";
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0].substr(0, failure.size()), failure);
    EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 1, log.lines.end()),
              (std::vector<std::string>{"Impossible de lancer la tâche : Absent",
                                        std::string("Lancement du process  : ") + test::kSucceeds,
                                        "Lancement de la tâche : Present"}));
    ASSERT_NE(engine.FindTask("Present"), nullptr);
    EXPECT_EQ(engine.FindTask("Present")->CommandLine(), test::kSucceeds);
    EXPECT_EQ(engine.FindTask("present"), nullptr);
    EXPECT_EQ(engine.FindTask("Inactif"), nullptr);
    EXPECT_EQ(engine.TaskList()->size(), 4u);

    // Run directly (the editor's start button), the failure reaches the caller.
    try {
        engine.FindTask("Absent")->RunTask();
        ADD_FAILURE() << "RunTask did not raise";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, failure.size()), failure);
    }

    // Tasks without a time are never due: the pass starts nothing; a rebuild without the
    // start-up run neither.
    clock.Set(Monday + EncodeTime(23, 59, 0));
    engine.CheckTasks();
    engine.RebuildTasks({Task("Present", "true", {}, true)}, false);
    EXPECT_TRUE(recorder.TakeStarts().empty());
}

TEST(RunTaskTest, NoTaskGivesAnEmptyListAndQuietPasses) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    TTaskEngine engine;
    EXPECT_EQ(engine.TaskList(), nullptr);
    engine.CheckTasks(); // before the first rebuild: nothing to do
    engine.RebuildTasks({}, true);
    ASSERT_NE(engine.TaskList(), nullptr);
    EXPECT_TRUE(engine.TaskList()->empty());
    engine.CheckTasks();
    EXPECT_EQ(engine.FindTask(""), nullptr);
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
} // namespace zr
