// The real program in its windowless mode, with no display at all: it runs the start-up task,
// refuses a second windowless start, and stops cleanly on SIGTERM (the stop in the journal,
// the log's stop line, exit code 0).

#include "support/ChildProcess.h"
#include "support/EngineTestSupport.h"
#include "support/JournalSessions.h"
#include "support/ProgramChild.h"
#include "support/ScopedEnv.h"

#include "config/TaskStore.h"
#include "control/ControlClient.h"
#include "data/table/Field.h"
#include "history/RunJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::LatestStop;
using test::StartProgram;
using test::TempDir;
using test::WaitForExit;

// Writes the task file in dir: one active task flagged for start-up per name, each running
// command.
void WriteStartupTasks(const TempDir& dir, const std::vector<std::string>& names,
                       const std::string& command) {
    TTaskStore store(dir.Dir());
    for (const std::string& name : names) {
        store.CDS().Append();
        store.CDSnom->SetAsString(name);
        store.CDStache->SetAsString(command);
        store.CDSactif->SetAsBoolean(true);
        store.CDSExecOnStart->SetAsBoolean(true);
        store.CDS().Post();
    }
    store.Save();
}

// A copy of the program in a folder of its own, which is its data folder (beside the
// executable), with a private runtime folder and a configuration folder.
struct ProgramCopy {
    TempDir dir;
    TempDir runtime;
    TempDir config;
    std::string program = dir.File("Duzizurad");

    ProgramCopy() {
        fs::permissions(runtime.Path(), fs::perms::owner_all);
        fs::copy_file(ZR_DUZIZURAD_PATH, program);
    }
};

TEST(WindowlessProgram, RunsWithoutADisplayRefusesASecondStartAndStopsOnSigterm) {
    const ProgramCopy copy;
    const TempDir& dir = copy.dir;
    const TempDir& runtime = copy.runtime;
    const TempDir& config = copy.config;
    const std::string& program = copy.program;
    const std::string marker = dir.File("started");
    test::WriteScript(dir.File("start.sh"), "echo run > '" + marker + "'");
    WriteStartupTasks(dir, {"Demarrage"}, "/bin/sh " + dir.File("start.sh"));

    const pid_t first =
        StartProgram(program, {"-nogui"}, dir.File("first.err"), runtime.Dir(), config.Dir());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(test::WaitForFile(marker)) << test::ReadText(dir.File("first.err"));

    const pid_t second =
        StartProgram(program, {"-NOGUI"}, dir.File("second.err"), runtime.Dir(), config.Dir());
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitForExit(second), 1);
    EXPECT_EQ(test::ReadText(dir.File("second.err")), "Application Zirorori déjà active\n");

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(first), 0) << test::ReadText(dir.File("first.err"));
    EXPECT_EQ(test::ReadText(dir.File("first.err")), "");

    const std::unique_ptr<TRunJournal> journal = TRunJournal::OpenReadOnly(dir.Dir());
    const std::vector<RunRow> rows = journal->Latest(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].TaskName, "Demarrage");
    EXPECT_EQ(rows[0].TriggerText(), "démarrage");
    EXPECT_NE(LatestStop(journal->FileName()), 0);

    const std::string log = test::ReadText(dir.File("Duzizurad.log.txt"));
    EXPECT_NE(log.find(" - Lancement de la tâche : Demarrage"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Arrêt du zirorori : signal 15 reçu"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Arrêt du log - "), std::string::npos) << log;
}

// With its standard error a pipe that nobody reads any more (`Duzizurad ... 2>&1 | head -c1`),
// the program ends as it would otherwise: a broken pipe is an error, never a signal that ends it.
TEST(WindowlessProgram, AStandardErrorNobodyReadsEndsNothing) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    const std::string program = ZR_DUZIZURAD_PATH;
    // A command line without the task's name: a message on standard error, exit code 1.
    std::vector<std::string> argv{program, "-run"};
    std::vector<char*> argp{argv[0].data(), argv[1].data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    EXPECT_EQ(WaitForExit(pid), 1);
}

// A SIGTERM, or a "-stop" from the command line, while 2 000 start-up tasks are being started
// is served between two starts: the program ends long before the starts would have (they took
// some forty seconds when the stop waited for them). The bound is generous; the measure itself
// is the benchmark's business.
TEST(WindowlessProgram, AStopDuringALongRunOfStartsIsServedBetweenTwoStarts) {
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "-stop");
        const ProgramCopy copy;
        const TempDir& dir = copy.dir;
        const std::string& program = copy.program;
        const std::string started = dir.File("started");
        test::WriteScript(dir.File("start.sh"), "echo run >> '" + started + "'");
        constexpr int Tasks = 2000;
        std::vector<std::string> names;
        for (int i = 0; i < Tasks; ++i) {
            names.push_back("T" + std::to_string(i));
        }
        WriteStartupTasks(dir, names, "/bin/sh " + dir.File("start.sh"));
        const pid_t pid = StartProgram(program, {"-nogui"}, dir.File("errors"), copy.runtime.Dir(),
                                       copy.config.Dir());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(test::WaitForFile(started)) << test::ReadText(dir.File("errors"));
        const auto asked = std::chrono::steady_clock::now();
        if (bySignal) {
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        } else {
            const pid_t stop =
                StartProgram(program, {"-stop"}, dir.File("stop.err"), copy.runtime.Dir(),
                             copy.config.Dir(), dir.File("stop.out"));
            ASSERT_GT(stop, 0);
            EXPECT_EQ(WaitForExit(stop), 0) << test::ReadText(dir.File("stop.err"));
        }
        EXPECT_EQ(WaitForExit(pid), 0) << test::ReadText(dir.File("errors"));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
        const std::string runs = test::ReadText(started);
        EXPECT_LT(std::count(runs.begin(), runs.end(), '\n'), Tasks);
    }
}

// What one command of the command line did.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

TEST(WindowlessProgram, TheCommandLineDrivesTheRunningInstanceAndReadsTheFilesWithoutIt) {
    TempDir dir;
    TempDir runtime;
    TempDir config;
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::others_exec);
    const std::string program = dir.File("Duzizurad");
    fs::copy_file(ZR_DUZIZURAD_PATH, program);
    // "Lent" runs until the test lets it end.
    test::WriteScript(dir.File("lent.sh"), "echo sortie > '" + dir.File("started") +
                                               "'\nwhile [ ! -e '" + dir.File("go") +
                                               "' ]; do sleep 0.05; done\necho fini");
    {
        TTaskStore store(dir.Dir());
        store.CDS().Append();
        store.CDSnom->SetAsString("Lent");
        store.CDStache->SetAsString("/bin/sh " + dir.File("lent.sh"));
        store.CDSactif->SetAsBoolean(true);
        store.CDSExecOnStart->SetAsBoolean(false);
        store.CDS().Post();
        // "Boucle" starts a program of its own and waits for it.
        store.CDS().Append();
        store.CDSnom->SetAsString("Boucle");
        store.CDStache->SetAsString("/bin/sh " + dir.File("boucle.sh"));
        store.CDSactif->SetAsBoolean(true);
        store.CDS().Post();
        store.Save();
    }
    test::WriteScript(dir.File("boucle.sh"), "sleep 300 &\necho $! > '" + dir.File("child.tmp") +
                                                 "'\nmv '" + dir.File("child.tmp") + "' '" +
                                                 dir.File("child") + "'\nwait");
    int commands = 0;
    const auto command = [&](const std::vector<std::string>& arguments) {
        const std::string name = dir.File("command" + std::to_string(++commands));
        const pid_t pid = StartProgram(program, arguments, name + ".err", runtime.Dir(),
                                       config.Dir(), name + ".out");
        CommandResult result;
        result.exitCode = pid > 0 ? WaitForExit(pid) : -1;
        result.out = test::ReadText(name + ".out");
        result.err = test::ReadText(name + ".err");
        return result;
    };

    const pid_t instance =
        StartProgram(program, {"-nogui"}, dir.File("instance.err"), runtime.Dir(), config.Dir());
    ASSERT_GT(instance, 0);
    const std::string socket = runtime.File("zirorori/control");
    ASSERT_TRUE(test::WaitForFile(socket)) << test::ReadText(dir.File("instance.err"));
    struct stat status {};
    ASSERT_EQ(::stat(socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    CommandResult listed = command({"-list", "-tsv"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("Lent\t"), std::string::npos) << listed.out;

    EXPECT_EQ(command({"-run", "Lent"}).exitCode, 0);
    ASSERT_TRUE(test::WaitForFile(dir.File("started")));
    const CommandResult again = command({"-run", "Lent"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "La tâche « Lent » est encore en cours : elle n'est pas relancée.\n");
    EXPECT_EQ(command({"-run", "Inconnue"}).exitCode, 1);
    // A bad request is answered with an error and the instance goes on.
    EXPECT_EQ(command({"-run"}).exitCode, 1);

    // Another user cannot reach the instance at all.
    const test::ChildResult stranger = test::RunAsOrdinaryUser([&](std::string& report) {
        try {
            ControlClient(socket).Tasks();
            report = "another user was answered";
            return 1;
        } catch (const std::exception&) {
            return 0;
        }
    });
    EXPECT_EQ(stranger.status, 0) << stranger.report;

    std::ofstream(dir.File("go")).close();
    CommandResult history;
    for (int i = 0; i < 600; ++i) {
        history = command({"-history", "Lent", "-tsv"});
        if (history.out.find("\tOK\t") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(history.out.find("\tà la demande\t"), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("\tOK\t"), std::string::npos) << history.out;
    EXPECT_NE(command({"-output", "1"}).out.find("fini"), std::string::npos);

    // A run stopped from a second process ends with the program it started; the history
    // shows it stopped, and a second stop is refused.
    EXPECT_EQ(command({"-run", "Boucle"}).exitCode, 0);
    ASSERT_TRUE(test::WaitForFile(dir.File("child")));
    const pid_t child = std::stoi(test::ReadText(dir.File("child")));
    const CommandResult looping = command({"-history", "Boucle", "-tsv"});
    const std::size_t row = looping.out.find('\n') + 1;
    const std::string id = looping.out.substr(row, looping.out.find('\t', row) - row);
    const CommandResult stopped = command({"-stop-run", id});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    for (int i = 0; i < 600; ++i) {
        history = command({"-history", "Boucle", "-tsv"});
        if (history.out.find("\tarrêtée\t") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(history.out.find("\tarrêtée\t"), std::string::npos) << history.out;
    for (int i = 0; i < 600 && ::kill(child, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(::kill(child, 0), 0) << "the run's own program was left running";
    const CommandResult twice = command({"-stop-run", id});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.err, "Cette exécution est déjà terminée.\n");

    EXPECT_EQ(command({"-stop"}).exitCode, 0);
    EXPECT_EQ(WaitForExit(instance), 0) << test::ReadText(dir.File("instance.err"));
    EXPECT_FALSE(fs::exists(socket));

    // Without an instance: the verbs that need one say so, the others read the files.
    const CommandResult alone = command({"-run", "Lent"});
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_EQ(alone.err, "Aucune instance de Zirorori n'est lancée\n");
    listed = command({"-history", "-tsv"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("\tLent\t"), std::string::npos) << listed.out;
}

// A look with no instance, by a copy whose folder the program may not use: the user's runtime
// and data folders are not created.
TEST(WindowlessProgram, AReadOnlyLookCreatesNoFolder) {
    TempDir dir;
    TempDir runtime;
    TempDir config;
    TempDir home;
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    const std::string folder = dir.File("programme");
    fs::create_directory(folder);
    const std::string program = folder + "/Duzizurad";
    fs::copy_file(ZR_DUZIZURAD_PATH, program);
    // Root may write anywhere: the folder is then another user's.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const test::ScopedEnv homeFolder("HOME", home.Dir().c_str());
    const test::ScopedEnv noDataHome("XDG_DATA_HOME", nullptr);

    const pid_t look = StartProgram(program, {"-list"}, dir.File("look.err"), runtime.Dir(),
                                    config.Dir(), dir.File("look.out"));
    ASSERT_GT(look, 0);
    EXPECT_EQ(WaitForExit(look), 0) << test::ReadText(dir.File("look.err"));
    EXPECT_EQ(test::ReadText(dir.File("look.out")), "Aucune tâche\n");
    EXPECT_TRUE(fs::is_empty(runtime.Path()));
    EXPECT_TRUE(fs::is_empty(home.Path()));
}

} // namespace
} // namespace zr
