// Starting tasks for real: child processes, their working directory, the shell route for batch
// lines, and the log lines of a pass and of the start-up run.

#include "support/EngineTestSupport.h"

#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "engine/TZirorori.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using test::LogCapture;
using test::TempDir;

// Monday 14 December 2026, as a constant: date helpers are not usable during static set-up.
constexpr TDateTime Monday = 46370;

void AddTask(TTaskStore& store, const std::string& name, const std::string& commandLine,
             bool execOnStart = false, bool withTime = true) {
    store.CDS().Insert();
    store.CDSnom->SetAsString(name);
    store.CDSactif->SetAsBoolean(true);
    store.CDStache->SetAsString(commandLine);
    store.CDSExecOnStart->SetAsBoolean(execOnStart);
    if (withTime) {
        store.CDSH1->SetAsDateTime(EncodeTime(8, 0, 0));
    }
    store.CDS().Post();
}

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

    TTaskStore store(dir.Dir());
    AddTask(store, "Avec dossier", withDir);
    AddTask(store, "Sans dossier", plain);
    store.Save();

    clock.Set(Monday + EncodeTime(8, 1, 0));
    log.lines.clear();
    store.Engine().CheckTasks();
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
    TTaskStore store(dir.Dir());
    AddTask(store, "Lot", batch);
    store.Save();

    clock.Set(Monday + EncodeTime(8, 1, 0));
    log.lines.clear();
    store.Engine().CheckTasks();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Lancement du process  : " + batch,
                                                   "Lancement de la tâche : Lot"}));
}

TEST(RunTaskTest, MissingProgramIsLoggedAndTheOtherTasksStillStart) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    ManualClock clock(Monday + EncodeTime(7, 0, 0));
    ScopedClock useClock(clock);

    const std::string missing = dir.File("no such program");
    TTaskStore store(dir.Dir());
    AddTask(store, "Absent", "\"" + missing + "\" --now", true, false);
    AddTask(store, "Present", test::kSucceeds, true, false);
    AddTask(store, "Present", test::kFails, false, false); // same name: FindTask gives the first
    AddTask(store, "Sans démarrage", test::kSucceeds, false, false);
    store.CDS().Insert();
    store.CDSnom->SetAsString("Inactif");
    store.CDSactif->SetAsBoolean(false);
    store.CDStache->SetAsString(test::kSucceeds);
    store.CDSExecOnStart->SetAsBoolean(true);
    store.CDS().Post();
    log.lines.clear();

    // The start-up run starts the flagged tasks only, in table order.
    store.Engine().RebuildTasks(true);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Impossible de lancer la tâche : Absent",
                                        std::string("Lancement du process  : ") + test::kSucceeds,
                                        "Lancement de la tâche : Present"}));
    ASSERT_NE(store.Engine().FindTask("Present"), nullptr);
    EXPECT_EQ(store.Engine().FindTask("Present")->CommandLine(), test::kSucceeds);
    EXPECT_EQ(store.Engine().FindTask("present"), nullptr);
    EXPECT_EQ(store.Engine().FindTask("Inactif"), nullptr);
    EXPECT_EQ(store.Engine().TaskList()->size(), 4u);

    // Run directly (the editor's start button), the failure reaches the caller.
    try {
        store.Engine().FindTask("Absent")->RunTask();
        ADD_FAILURE() << "RunTask did not raise";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Impossible de lancer le process \"" + missing + "\" --now");
    }

    // Tasks without a time are never due: the pass starts nothing (it may log the end of the
    // start-up run).
    log.lines.clear();
    clock.Set(Monday + EncodeTime(23, 59, 0));
    store.Engine().CheckTasks();
    for (const std::string& line : log.lines) {
        EXPECT_EQ(line.rfind("Fin de la tâche : Present — ", 0), 0u) << line;
    }
}

TEST(RunTaskTest, EmptyTableGivesAnEmptyListAndQuietPasses) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    TTaskStore store(dir.Dir());
    EXPECT_EQ(store.Engine().TaskList(), nullptr);
    store.Engine().CheckTasks(); // before the first rebuild: nothing to do
    store.Engine().RebuildTasks(true);
    ASSERT_NE(store.Engine().TaskList(), nullptr);
    EXPECT_TRUE(store.Engine().TaskList()->empty());
    store.Engine().CheckTasks();
    EXPECT_EQ(store.Engine().FindTask(""), nullptr);
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
} // namespace zr
