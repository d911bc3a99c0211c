// A scheduler process killed with SIGKILL in the middle of a pass that starts 100 tasks, then
// started again in the same folder at the same time of day: no task whose program was started
// runs a second time, and every other one starts once.

#include "support/ChildProcess.h"
#include "support/EngineTestSupport.h"

#include "config/Scheduler.h"
#include "data/table/Field.h"
#include "history/RunJournal.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zr {
namespace {

using test::ChildResult;
using test::LogCapture;
using test::ReadText;
using test::RunInChild;
using test::TempDir;

// Monday 14 December 2026.
constexpr TDateTime Monday = 46370;
constexpr int kTasks = 100;

std::string TaskName(int i) {
    return "T" + std::to_string(i);
}

std::size_t CountFiles(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(KillTest, SchedulerKilledMidPassNeverStartsAStartedTaskAgain) {
    int killedMidPass = 0;
    // How many programs had written their marker when the kill came.
    for (const std::size_t killAfter : {std::size_t{5}, std::size_t{40}, std::size_t{80}}) {
        SCOPED_TRACE("kill after " + std::to_string(killAfter) + " markers");
        TempDir dir;
        const std::string markers = dir.File("markers");
        std::filesystem::create_directory(markers);
        // Each program adds its process id to its own marker, then stays a while.
        const std::string script = dir.File("task.sh");
        test::WriteScript(script, "echo $$ >> \"$1\"\nexec sleep 30");
        ManualClock clock(Monday + EncodeTime(7, 0, 0));
        ScopedClock useClock(clock);
        {
            TTaskStore store(dir.Dir());
            for (int i = 0; i < kTasks; ++i) {
                store.InsertTask();
                store.CDSnom->SetAsString(TaskName(i));
                store.CDStache->SetAsString(script + " " + markers + "/" + TaskName(i));
                store.CDSExecOnStart->SetAsBoolean(false);
                store.CDSH1->SetAsDateTime(EncodeTime(8, 0, 0));
            }
            store.Save();
        }

        const std::string passEnded = dir.File("pass-ended");
        const pid_t scheduler = ::fork();
        ASSERT_GE(scheduler, 0);
        if (scheduler == 0) {
            try {
                LogCapture log(dir.File("first.log.txt"));
                ManualClock childClock(Monday + EncodeTime(8, 1, 30));
                ScopedClock useChildClock(childClock);
                TScheduler run(dir.Dir());
                run.Start();
                run.Pass();
                test::WriteText(passEnded, "");
                for (;;) {
                    ::pause();
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        for (int i = 0;
             i < 60'000 && CountFiles(markers) < killAfter && !std::filesystem::exists(passEnded);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(::kill(scheduler, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(scheduler, &status, 0), scheduler);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the scheduler ended by itself";
        killedMidPass += std::filesystem::exists(passEnded) ? 0 : 1;

        // The restart, a minute later: it starts the tasks it knows nothing of.
        const ChildResult restart = RunInChild([&](std::string& report) {
            LogCapture log(dir.File("restart.log.txt"));
            ManualClock childClock(Monday + EncodeTime(8, 2, 30));
            ScopedClock useChildClock(childClock);
            TScheduler run(dir.Dir());
            run.Start();
            run.Pass();
            for (const std::string& line : log.lines) {
                report += line + "\n";
            }
            return 0;
        });
        ASSERT_EQ(restart.status, 0) << restart.report;

        // Every task has one row: started by one run or the other, or planned by the killed
        // run, which stopped before knowing whether its program started.
        TRunJournal journal(dir.Dir(), clock.Now());
        std::map<std::string, int> rows;
        int interrupted = 0;
        for (const RunRow& row : journal.Latest(10 * kTasks)) {
            ++rows[row.TaskName];
            interrupted += row.Interrupted() ? 1 : 0;
            if (row.Pid != 0) {
                EXPECT_TRUE(test::WaitForFile(markers + "/" + row.TaskName)) << row.TaskName;
            }
        }
        EXPECT_LE(interrupted, 1);
        ASSERT_EQ(rows.size(), std::size_t{kTasks});
        for (const auto& [name, count] : rows) {
            EXPECT_EQ(count, 1) << name;
        }
        // No program ran twice; the restart started only programs that had not run.
        std::vector<int> pids;
        for (int i = 0; i < kTasks; ++i) {
            const std::string marker = markers + "/" + TaskName(i);
            if (!std::filesystem::exists(marker)) {
                continue;
            }
            const std::vector<std::string> lines = Lines(ReadText(marker));
            EXPECT_EQ(lines.size(), 1u) << TaskName(i) << " ran " << lines.size() << " times";
            for (const std::string& line : lines) {
                pids.push_back(std::stoi(line));
            }
        }
        EXPECT_GE(pids.size(), std::size_t{kTasks - 1});
        int restarted = 0;
        for (const std::string& line : Lines(restart.report)) {
            restarted += line.rfind("Lancement de la tâche : ", 0) == 0 ? 1 : 0;
        }
        std::cout << "killed after " << killAfter << " markers: the restart started " << restarted
                  << " tasks, " << interrupted << " start interrupted\n";
        for (const int pid : pids) {
            ::kill(pid, SIGKILL);
        }
    }
    EXPECT_GT(killedMidPass, 0) << "every kill came after the pass";
}

} // namespace
} // namespace zr
