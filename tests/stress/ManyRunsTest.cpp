// Many runs at once against the limit of open files: every run keeps its output, and when no
// descriptor is left the runs still start, their output is marked as not kept and one log line
// says why. Each scheduler runs in a forked child, as the limit is the whole process's.

#include "support/ChildProcess.h"
#include "support/DescriptorLimit.h"
#include "support/EngineTestSupport.h"

#include "config/Scheduler.h"
#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "history/RunJournal.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "support/WindowlessPasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zr {
namespace {

using test::ReadText;
using test::TempDir;

void WriteTasks(const std::string& directory, int count, bool execOnStart,
                const std::string& commandTail) {
    TTaskStore store(directory);
    for (int i = 1; i <= count; ++i) {
        store.InsertTask();
        store.CDSnom->SetAsString("run-" + std::to_string(i));
        store.CDStache->SetAsString("/bin/sh -c \"echo run " + std::to_string(i) + commandTail +
                                    "\"");
        store.CDSExecOnStart->SetAsBoolean(execOnStart);
        store.CDS().Post();
    }
    store.Save();
}

// In a forked child: the process's own standard output and error go to path, where a run
// whose output is lost would show.
void SendOwnOutputTo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

// The capture once its drainer has written it whole; half a minute at most.
std::string SettledText(const std::string& path, const std::string& expected) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text = ReadText(path);
        if (text == expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

TEST(ManyRuns, MoreRunsAtOnceThanTheSoftLimitOfOpenFilesAllKeepTheirOutput) {
    TempDir dir;
    constexpr int kRuns = 120;
    // Each run lasts a second, so that all of them run at once.
    WriteTasks(dir.Dir(), kRuns, true, "; sleep 1");
    const std::string ownOutput = dir.File("scheduler-output.txt");
    const test::ChildResult child = test::RunInChild([&](std::string& report) {
        SendOwnOutputTo(ownOutput);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max < 4 * kRuns) {
            report = "hard limit of open files too low for the test";
            return 2;
        }
        limit.rlim_cur = kRuns / 2;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        test::LogCapture log(dir.File("log.txt"));
        // The windowless run: its start-up alone starts every task.
        test::RunWindowlessPasses(dir.Dir(), 0, nullptr, std::cerr);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report << ReadText(ownOutput);

    TRunJournal journal(dir.Dir(), Now());
    const std::vector<RunRow> rows = journal.Latest(kRuns + 10);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRuns));
    for (const RunRow& row : rows) {
        SCOPED_TRACE(row.TaskName);
        ASSERT_TRUE(row.Failure.empty()) << row.Failure;
        ASSERT_FALSE(row.OutputFile.empty());
        const std::string expected = "run " + row.TaskName.substr(4) + "\n";
        EXPECT_EQ(SettledText(row.OutputFile, expected), expected);
    }
    EXPECT_EQ(ReadText(ownOutput), "");
}

TEST(ManyRuns, WithNoDescriptorLeftRunsStartTheirOutputIsNotKeptAndOneLineSaysWhy) {
    TempDir dir;
    constexpr int kRuns = 4;
    WriteTasks(dir.Dir(), kRuns, false, "");
    const std::string ownOutput = dir.File("scheduler-output.txt");
    const test::ChildResult child = test::RunInChild([&](std::string& report) {
        SendOwnOutputTo(ownOutput);
        test::LogCapture log(dir.File("log.txt"));
        TScheduler scheduler(dir.Dir());
        scheduler.Start();
        TTaskEngine& engine = scheduler.Engine();
        // The first run starts with descriptors to spare (this also lets the sanitizers'
        // runtime, which needs a descriptor to check a call it has not seen yet, see every
        // call of the path); the others start at the limit.
        engine.RunTaskNow(*engine.FindTask("run-1"));
        {
            const test::NoDescriptorLeft full;
            for (int i = 2; i <= kRuns; ++i) {
                engine.RunTaskNow(*engine.FindTask("run-" + std::to_string(i)));
            }
        }
        for (int i = 0; i < 600 && engine.RunningCount() > 0; ++i) {
            pollfd watched{engine.ChildEndDescriptor(), POLLIN, 0};
            ::poll(&watched, 1, 100);
            engine.CollectEndedRuns();
        }
        for (const std::string& line : log.lines) {
            if (line.find("non conservée") != std::string::npos) {
                report += line + "\n";
            }
        }
        return engine.RunningCount() == 0 ? 0 : 1;
    });
    ASSERT_EQ(child.status, 0) << child.report << ReadText(ownOutput);
    // One line for all the runs, with the cause.
    EXPECT_EQ(std::count(child.report.begin(), child.report.end(), '\n'), 1) << child.report;
    EXPECT_EQ(child.report.rfind("Sortie des lancements non conservée : ", 0), 0u) << child.report;
    EXPECT_NE(child.report.find("Too many open files"), std::string::npos) << child.report;

    TRunJournal journal(dir.Dir(), Now());
    const std::vector<RunRow> rows = journal.Latest(10);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRuns));
    for (const RunRow& row : rows) {
        SCOPED_TRACE(row.TaskName);
        EXPECT_EQ(row.ResultText(), "OK");
        EXPECT_TRUE(row.Failure.empty()) << row.Failure;
        if (row.TaskName == "run-1") {
            EXPECT_EQ(SettledText(row.OutputFile, "run 1\n"), "run 1\n");
        } else {
            // No capture named: the history shows the output as not kept.
            EXPECT_TRUE(row.OutputFile.empty()) << row.OutputFile;
        }
    }
    // The output went to /dev/null, not into the scheduler's own.
    EXPECT_EQ(ReadText(ownOutput), "");
}

} // namespace
} // namespace zr
