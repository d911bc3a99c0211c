// Started children for real: their end reaches the journal at once, they never stay zombies,
// their output is kept bounded, and they outlive the scheduler.

#include "support/SchedulerFixture.h"
#include "support/ScopedEnv.h"

#include "config/Scheduler.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <thread>

namespace zr {
namespace {

using test::ReadText;
using test::SchedulerFixture;
using test::Task;

// Monday 14 December 2026 at 10:00, as a constant: date helpers are not usable during static
// set-up.
constexpr TDateTime MondayTen = 46370 + 10.0 / 24.0;

// Start-up tasks: each starts when the scheduler starts.
void WriteStartupTasks(const SchedulerFixture& f,
                       const std::vector<std::pair<std::string, std::string>>& tasks) {
    std::vector<TaskDefinition> definitions;
    for (const auto& [name, command] : tasks) {
        definitions.push_back(Task(name, command, {}, true));
    }
    f.WriteTasks(definitions);
}

// Waits, through the engine's descriptor as the window does, until every child has ended.
bool WaitForEnds(TTaskEngine& engine) {
    for (int i = 0; i < 600 && engine.RunningCount() > 0; ++i) {
        test::WaitReady(engine.ChildEndDescriptor(), 100);
        engine.CollectEndedRuns();
    }
    return engine.RunningCount() == 0;
}

// The run's whole capture once its drainer has written the last of the output (the end of a
// run may be reported a moment before): it ends with ending and is no longer than what is
// kept. Gives up after half a minute, far beyond a normal run.
std::string SettledOutput(const RunRow& row, const std::string& ending) {
    std::string output;
    for (int i = 0; i < 3000; ++i) {
        output = ReadText(row.OutputFile);
        if (output.size() >= ending.size() &&
            output.compare(output.size() - ending.size(), ending.size(), ending) == 0 &&
            static_cast<std::int64_t>(output.size()) <= kOutputKeptBytes) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return output;
}

std::map<std::string, RunRow> RowsByTask(TRunJournal& journal) {
    std::map<std::string, RunRow> rows;
    for (RunRow& row : journal.Latest(100)) {
        rows.emplace(row.TaskName, std::move(row));
    }
    return rows;
}

TEST(Children, EndsReachTheJournalAtOnceAndNoZombieStays) {
    SchedulerFixture f(MondayTen);
    std::vector<std::pair<std::string, std::string>> tasks = {
        {"ok",
         test::ForThisSystem("/bin/sh -c \"sleep 0.3\"", "cmd /c \"ping -n 2 127.0.0.1 >NUL\"")},
        {"three", test::ForThisSystem("/bin/sh -c \"echo boom; echo oops >&2; exit 3\"",
                                      "cmd /c \"echo boom& echo oops>&2& exit 3\"")},
        {"missing", "/nonexistent-zr-dir/missing-program"},
        {"opened", "/nonexistent-zr-dir/missing.bat"}};
#ifndef _WIN32
    // Windows has no signal that a program sends itself.
    tasks.push_back({"killed", "/bin/sh -c \"kill -9 $$\""});
#endif
    WriteStartupTasks(f, tasks);
    TScheduler& scheduler = f.Start();
    ASSERT_NE(scheduler.Journal(), nullptr);

    // The descriptor tells of an end without waiting for a pass.
    ASSERT_TRUE(test::WaitReady(scheduler.Engine().ChildEndDescriptor(), 30'000));
    ASSERT_TRUE(WaitForEnds(scheduler.Engine()));

    std::map<std::string, RunRow> rows = RowsByTask(*scheduler.Journal());
    ASSERT_EQ(rows.size(), tasks.size());
    EXPECT_EQ(rows["ok"].ResultText(), "OK");
    EXPECT_GE(rows["ok"].DurationMs.value_or(0), 300);
    EXPECT_EQ(rows["three"].ResultText(), "code 3");
    const std::string& eol = test::kChildEol;
    EXPECT_EQ(SettledOutput(rows["three"], "oops" + eol), "boom" + eol + "oops" + eol);
    EXPECT_EQ(TRunJournal::Output(rows["three"]), "boom" + eol + "oops" + eol);
#ifndef _WIN32
    EXPECT_EQ(rows["killed"].ResultText(), "signal 9");
#endif
    EXPECT_EQ(rows["missing"].ResultText(), "échec du lancement");
    EXPECT_EQ(rows["missing"].Failure.rfind(
                  "Impossible de lancer le process /nonexistent-zr-dir/missing-program: ", 0),
              0u)
        << rows["missing"].Failure;
    // A failure without a capture: on Windows the desktop's opener finds nothing to open; on
    // POSIX the shell cannot start in the line's folder, which does not exist.
    EXPECT_TRUE(rows["opened"].Failed()) << rows["opened"].ResultText();
    EXPECT_TRUE(rows["opened"].OutputFile.empty());
    for (const auto& [name, row] : rows) {
        EXPECT_EQ(row.TriggerText(), "démarrage");
#ifndef _WIN32
        if (row.Pid > 0) {
            // Already reaped: the pid is no child of ours any more (a zombie would be).
            int status = 0;
            EXPECT_EQ(::waitpid(row.Pid, &status, WNOHANG), -1) << name;
            EXPECT_EQ(errno, ECHILD) << name;
        }
#endif
    }
    // One report per start and one per end; the failures are the ones the window notifies.
    int failed = 0;
    for (const RunReport& report : f.reports) {
        failed += report.Failed() ? 1 : 0;
    }
    // A start that fails has no end report: the missing program's and the ".bat" line's
    // (ShellExecuteEx finds no file on Windows; on POSIX their folder does not exist).
    constexpr std::size_t failedStarts = 2;
    EXPECT_EQ(f.reports.size(), 2 * tasks.size() - failedStarts);
    EXPECT_EQ(failed, static_cast<int>(tasks.size()) - 1);
}

TEST(Children, ARunOnDemandIsRecordedAsSuch) {
    SchedulerFixture f(MondayTen);
    f.WriteTasks({Task("T", test::kSucceeds)});
    TScheduler& scheduler = f.Start();
    scheduler.Engine().RunTaskNow(*scheduler.Engine().FindTask("T"));
    ASSERT_TRUE(WaitForEnds(scheduler.Engine()));
    const std::vector<RunRow> rows = scheduler.Journal()->Latest(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].TriggerText(), "à la demande");
    EXPECT_EQ(rows[0].ResultText(), "OK");
}

#ifndef _WIN32
// POSIX only: ten megabytes from the POSIX tools; the Windows capture's bound is in
// WindowsProcessTest.
TEST(Children, AChildWritingTenMegabytesKeepsOnlyItsLast64KiB) {
    SchedulerFixture f(MondayTen);
    WriteStartupTasks(f, {{"big", "/bin/sh -c \"head -c 10485760 /dev/zero | tr '\\000' x; "
                                  "echo; echo END\""}});
    TScheduler& scheduler = f.Start();
    ASSERT_TRUE(WaitForEnds(scheduler.Engine()));
    const RunRow row = scheduler.Journal()->Latest(1).at(0);
    EXPECT_EQ(row.ResultText(), "OK");
    const std::string output = SettledOutput(row, "x\nEND\n");
    EXPECT_EQ(output.size(), 64u * 1024u);
    EXPECT_EQ(output.substr(output.size() - 6), "x\nEND\n");
}
#endif

#ifndef _WIN32
// POSIX only: the scheduler's own process is a fork.
TEST(Children, AChildOutlivesTheSchedulerAndKeepsWriting) {
    SchedulerFixture f(MondayTen);
    const std::string marker = f.dir.File("done");
    WriteStartupTasks(f, {{"writer", "for i in 1 2 3 4 5 6 7 8 9 10; do echo line $i; "
                                     "sleep 0.05; done; echo over > " +
                                         marker}});
    // The scheduler runs in a process of its own, which starts the writer and ends at once.
    const pid_t schedulerPid = ::fork();
    ASSERT_GE(schedulerPid, 0);
    if (schedulerPid == 0) {
        f.Start();
        f.Stop();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(schedulerPid, &status, 0), schedulerPid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_TRUE(test::WaitForFile(marker));
    TRunJournal journal(f.dir.Dir(), Now());
    const RunRow row = journal.Latest(1).at(0);
    EXPECT_EQ(row.ResultText(), "fin inconnue");
    const std::string output = SettledOutput(row, "line 10\n");
    EXPECT_NE(output.find("line 10\n"), std::string::npos) << output;
}
#endif

#ifndef _WIN32
// A task's line runs as cron runs it, "/bin/sh -c '<line>'": each line below gives in the history
// what the same line gives in a terminal. The working folder is the first word's folder when it
// is a path, else the home folder.
TEST(Children, LinesRunAsAShellRunsThem) {
    SchedulerFixture f(MondayTen);
    const std::string home = f.dir.File("maison");
    std::filesystem::create_directory(home);
    const test::ScopedEnv homeVariable("HOME", home.c_str());
    const std::string dir = f.dir.Dir();
    // The glob's own folder: the lines run at once, and the redirection makes a file too.
    const std::string globbed = dir + "motif/";
    std::filesystem::create_directory(globbed);
    test::WriteText(globbed + "a.txt", "");
    test::WriteText(globbed + "b.txt", "");
    test::WriteScript(dir + "ici.sh", "pwd");
    test::WriteText(dir + "lecture.sh", "#!/bin/sh\necho jamais\n"); // not executable

    const struct {
        const char* name;
        std::string line;
        std::string result;
        std::string output;
    } cases[] = {
        {"single quotes", "sh -c 'echo bonjour; exit 3'", "code 3", "bonjour\n"},
        {"a variable", "echo \"$HOME\"", "OK", home + "\n"},
        {"the home folder", "echo ~/x", "OK", home + "/x\n"},
        {"a glob", "echo " + globbed + "*.txt", "OK", globbed + "a.txt " + globbed + "b.txt\n"},
        {"a pipe", "printf 'b\\na\\n' | sort", "OK", "a\nb\n"},
        {"a redirection", "echo dedans > " + dir + "dehors.txt", "OK", ""},
        {"exit 3", "exit 3", "code 3", ""},
        {"a missing command", "zr-commande-absente", "commande introuvable (code 127)",
         "zr-commande-absente: not found\n"},
        {"a file that is not executable", dir + "lecture.sh", "permission refusée (code 126)",
         dir + "lecture.sh: Permission denied\n"},
        {"a path runs in its folder", dir + "ici.sh", "OK", f.dir.Path().string() + "\n"},
        {"anything else in the home folder", "pwd", "OK", home + "\n"},
    };
    std::vector<std::pair<std::string, std::string>> tasks;
    for (const auto& c : cases) {
        tasks.emplace_back(c.name, c.line);
    }
    WriteStartupTasks(f, tasks);
    TScheduler& scheduler = f.Start();
    ASSERT_TRUE(WaitForEnds(scheduler.Engine()));
    std::map<std::string, RunRow> rows = RowsByTask(*scheduler.Journal());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunRow& row = rows[c.name];
        EXPECT_EQ(row.ResultText(), c.result) << row.Failure;
        const std::string output = SettledOutput(row, c.output);
        // sh names itself first in its messages ("/bin/sh: 1: "): only the end is compared.
        EXPECT_TRUE(output.ends_with(c.output)) << output;
    }
    EXPECT_EQ(ReadText(dir + "dehors.txt"), "dedans\n");
}
#endif

} // namespace
} // namespace zr
