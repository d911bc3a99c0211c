// The real program in its windowless mode, with no display at all: it runs the start-up task,
// refuses a second windowless start, and stops cleanly on SIGTERM (the stop in the journal,
// the log's stop line, exit code 0).

#include "support/EngineTestSupport.h"

#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "history/RunJournal.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The program started with arguments, its standard error in errorFile, and an environment
// with no display and private runtime and configuration folders.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& errorFile, const std::string& runtime,
                   const std::string& config) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME") {
            environment.push_back(text);
        }
    }
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    environment.push_back("XDG_CONFIG_HOME=" + config);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argp;
    for (std::string& argument : argv) {
        argp.push_back(argument.data());
    }
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code of the child, -1 when it did not exit normally or did not end within a limit
// far beyond any normal run.
int WaitForExit(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The stop time of the program's latest start in the journal's "sessions" table; 0 when none.
double LatestStop(const std::string& journal) {
    sqlite3* db = nullptr;
    double stopped = 0;
    if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT coalesce(stopped, 0) FROM sessions ORDER BY id DESC", -1,
                               &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            stopped = sqlite3_column_double(query, 0);
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return stopped;
}

TEST(WindowlessProgram, RunsWithoutADisplayRefusesASecondStartAndStopsOnSigterm) {
    TempDir dir;
    TempDir runtime;
    TempDir config;
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    // Beside the executable: the program's own folder is its data folder.
    const std::string program = dir.File("Duzizurad");
    fs::copy_file(ZR_DUZIZURAD_PATH, program);
    const std::string marker = dir.File("started");
    test::WriteScript(dir.File("start.sh"), "echo run > '" + marker + "'");
    {
        TTaskStore store(dir.Dir());
        store.CDS().Append();
        store.CDSnom->SetAsString("Demarrage");
        store.CDStache->SetAsString("/bin/sh " + dir.File("start.sh"));
        store.CDSactif->SetAsBoolean(true);
        store.CDSExecOnStart->SetAsBoolean(true);
        store.CDS().Post();
        store.Save();
    }

    const pid_t first =
        StartProgram(program, {"-nogui"}, dir.File("first.err"), runtime.Dir(), config.Dir());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(test::WaitForFile(marker)) << test::ReadText(dir.File("first.err"));

    const pid_t second =
        StartProgram(program, {"-NOGUI"}, dir.File("second.err"), runtime.Dir(), config.Dir());
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitForExit(second), 0);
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

} // namespace
} // namespace zr
