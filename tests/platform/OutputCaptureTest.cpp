// Bounded captures for real: fast writers, children left running by their run, a scheduler
// killed without warning, and a program with no descriptor left.

#include "platform/OutputCapture.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ResourceLimits.h"
#include "support/ChildProcess.h"
#include "support/DescriptorLimit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr {
namespace {

using test::TempDir;

// Generous bound: only stops a broken test from hanging.
constexpr int kWaitMs = 120'000;

// The file's content; empty when it is missing (a process gone, a marker not yet written).
std::string ReadIfAny(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {}; // a process that ended while its /proc file was read
    }
}

struct Sample {
    std::int64_t size = 0;
    std::int64_t onDisk = 0; // st_blocks in bytes
};

Sample SampleOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_blocks) * 512};
}

// The largest size and room on disk the capture reached while done() was false.
template <class Done> Sample LargestWhile(const std::string& path, Done done) {
    Sample largest;
    while (!done()) {
        const Sample now = SampleOf(path);
        largest.size = std::max(largest.size, now.size);
        largest.onDisk = std::max(largest.onDisk, now.onDisk);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return largest;
}

// Waits until the capture holds what its drainer leaves once every writer is gone (half a
// minute at most, far beyond a normal run); gives back what it holds last.
std::string SettledContent(const std::string& path, const std::string& expected) {
    std::string content;
    for (int i = 0; i < 3000; ++i) {
        content = ReadIfAny(path);
        if (content == expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return content;
}

std::string LastKept(const std::string& output) {
    const std::size_t kept = static_cast<std::size_t>(kCaptureKeptBytes);
    return output.size() > kept ? output.substr(output.size() - kept) : output;
}

std::string Sequence(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += std::to_string(i) + "\n";
    }
    return text;
}

ProcessOptions Bounded(const std::string& directory, const std::string& file) {
    ProcessOptions options;
    options.workingDirectory = directory;
    options.outputFile = file;
    options.boundedOutput = true;
    return options;
}

TEST(OutputCapture, AFastWriterNeverTakesMoreThanTheCapOnDisk) {
    TempDir dir;
    const std::string capture = dir / "yes.txt";
    ProcessHandle writer = StartProcess("timeout 3 yes", Bounded(dir.Path(), capture));
    ASSERT_TRUE(writer.CaptureFailure().empty()) << writer.CaptureFailure();
    const Sample largest = LargestWhile(capture, [&] { return writer.WaitFor(0); });
    EXPECT_EQ(writer.ExitCode(), 124u) << "timeout stopped it";
    EXPECT_GT(largest.size, kCaptureKeptBytes) << "the writer was cut at least once";
    EXPECT_LE(largest.size, kCaptureMaxBytes);
    EXPECT_LE(largest.onDisk, kCaptureMaxBytes);

    std::string expected;
    for (std::int64_t i = 0; i < kCaptureKeptBytes / 2; ++i) {
        expected += "y\n";
    }
    EXPECT_EQ(SettledContent(capture, expected), expected);
}

TEST(OutputCapture, WhatIsKeptIsTheLatestOutputInOrder) {
    TempDir dir;
    const std::string zeds(100'000, 'z');
    const struct {
        const char* line;
        std::string output;
    } cases[] = {
        {"seq 1 10", Sequence(1, 10)},
        {"seq 1 300000", Sequence(1, 300000)},
        {"sh -c \"seq 1 100000; head -c 100000 /dev/zero | tr '\\000' z; seq 1 5\"",
         Sequence(1, 100000) + zeds + Sequence(1, 5)},
        {"sh -c \"seq 1 100000; head -c 10 /dev/zero | tr '\\000' z\"",
         Sequence(1, 100000) + zeds.substr(0, 10)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string capture = dir / ("out" + std::to_string(++n) + ".txt");
        ProcessHandle writer = StartProcess(c.line, Bounded(dir.Path(), capture));
        ASSERT_TRUE(writer.WaitFor(kWaitMs));
        EXPECT_EQ(writer.ExitCode(), 0u);
        const std::string expected = LastKept(c.output);
        const std::string kept = SettledContent(capture, expected);
        EXPECT_EQ(kept.size(), expected.size());
        EXPECT_TRUE(kept == expected)
            << "kept ends with: "
            << kept.substr(kept.size() - std::min<std::size_t>(kept.size(), 20));
    }
}

TEST(OutputCapture, AWriterLeftRunningByItsRunStaysBoundedAfterTheRunEnds) {
    TempDir dir;
    const std::string capture = dir / "daemon.txt";
    // The run backgrounds a writer in a session of its own and ends at once.
    ProcessHandle run = StartProcess("sh -c \"setsid sh -c 'timeout 3 yes; echo over' & exit 0\"",
                                     Bounded(dir.Path(), capture));
    ASSERT_TRUE(run.WaitFor(kWaitMs));
    EXPECT_EQ(run.ExitCode(), 0u);

    const auto over = [&] {
        const std::string content = ReadIfAny(capture);
        return content.size() >= 5 && content.compare(content.size() - 5, 5, "over\n") == 0;
    };
    const Sample largest = LargestWhile(capture, over);
    EXPECT_GT(largest.size, kCaptureKeptBytes) << "the writer went on after the run's end";
    EXPECT_LE(largest.size, kCaptureMaxBytes);
    EXPECT_LE(largest.onDisk, kCaptureMaxBytes);

    std::string expected;
    for (std::int64_t i = 0; i < kCaptureKeptBytes / 2; ++i) {
        expected += "y\n";
    }
    expected = LastKept(expected + "over\n");
    EXPECT_EQ(SettledContent(capture, expected), expected);
}

TEST(OutputCapture, AWriterOutlivesASchedulerKilledWithoutWarning) {
    TempDir dir;
    const std::string capture = dir / "writer.txt";
    // The writer starts writing only once the scheduler is gone, and leaves a marker when it
    // has written everything: SIGPIPE or a blocked write would leave none.
    const std::string line = "sh -c \"while [ ! -e go ]; do sleep 0.01; done; seq 1 100000; "
                             "seq 1 200; echo done > marker\"";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t scheduler = ::fork();
    ASSERT_GE(scheduler, 0);
    if (scheduler == 0) {
        ::close(ready[0]);
        try {
            ProcessHandle writer = StartProcess(line, Bounded(dir.Path(), capture));
            (void)!::write(ready[1], "1", 1);
        } catch (...) {
            (void)!::write(ready[1], "0", 1);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char started = 0;
    ASSERT_EQ(::read(ready[0], &started, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(started, '1');
    ASSERT_EQ(::kill(scheduler, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(scheduler, &status, 0), scheduler);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::ofstream(dir / "go").close();
    EXPECT_EQ(SettledContent(dir / "marker", "done\n"), "done\n");
    const std::string expected = LastKept(Sequence(1, 100000) + Sequence(1, 200));
    const std::string kept = SettledContent(capture, expected);
    EXPECT_EQ(kept.size(), expected.size());
    EXPECT_TRUE(kept == expected);
}

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The pipes this process holds open.
int PipesHeld() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        count += std::filesystem::read_symlink(entry.path(), error).string().rfind("pipe:", 0) == 0;
    }
    return count;
}

// While a run's output may still come the program holds a copy of its pipe and file (so that a
// killed drainer can be replaced); once the output has ended, nothing of the run stays open.
TEST(OutputCapture, NoDescriptorOfARunStaysAndNoDrainerIsLeftAsAChild) {
    TempDir dir;
    // In a child of its own, so that only its own runs can be its children.
    const test::ChildResult child = test::RunInChild([&](std::string& report) {
        // The first capture connects the program to its drainer, once for all.
        const int pipes = PipesHeld();
        { const OutputCapture first(dir / "first"); }
        // Its copies go once the program's writing end has closed.
        for (int i = 0; i < 3000 && PipesHeld() != pipes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int before = OpenDescriptors();
        std::vector<ProcessHandle> runs;
        for (int i = 0; i < 20; ++i) {
            runs.push_back(StartProcess("sh -c \"while [ ! -e go ]; do sleep 0.01; done; echo x\"",
                                        Bounded(dir.Path(), dir / ("r" + std::to_string(i)))));
        }
        const int during = OpenDescriptors();
        std::ofstream(dir / "go").close();
        for (ProcessHandle& run : runs) {
            run.WaitFor(kWaitMs);
        }
        int after = OpenDescriptors();
        for (int i = 0; i < 3000 && after != before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            after = OpenDescriptors();
        }
        int status = 0;
        const bool noOtherChild = ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
        report = std::to_string(before) + " " + std::to_string(during) + " " +
                 std::to_string(after) + " " + (noOtherChild ? "no-other-child" : "other-child");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report;
    std::istringstream words(child.report);
    int before = 0;
    int during = 0;
    int after = 0;
    std::string children;
    words >> before >> during >> after >> children;
    EXPECT_EQ(during, before + 2 * 20);
    EXPECT_EQ(after, before);
    EXPECT_EQ(children, "no-other-child");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(SettledContent(dir / ("r" + std::to_string(i)), "x\n"), "x\n") << i;
    }
}

// The process ids whose name is "zr-capture" and that hold path open.
std::vector<pid_t> DrainersOf(const std::string& path) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ReadIfAny(process.path() / "comm") != "zr-capture\n") {
            continue;
        }
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
            if (std::filesystem::read_symlink(fd.path(), error).string() == path) {
                found.push_back(std::stoi(name));
            }
        }
    }
    return found;
}

// What process pid holds open, as /proc shows it ("pipe:[...]", "socket:[...]", paths).
std::vector<std::string> HeldBy(pid_t pid) {
    std::vector<std::string> held;
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        held.push_back(std::filesystem::read_symlink(fd.path(), error).string());
    }
    return held;
}

// The one drainer holding path, once it holds it; 0 when there is not exactly one.
pid_t TheDrainerOf(const std::string& path) {
    std::vector<pid_t> drainers;
    for (int i = 0; i < 3000 && (drainers = DrainersOf(path)).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return drainers.size() == 1 ? drainers[0] : 0;
}

// Whether process pid has ended (gone, or a zombie left to its new parent).
bool Ended(pid_t pid) {
    std::istringstream stat(ReadIfAny("/proc/" + std::to_string(pid) + "/stat"));
    std::string number, comm, state;
    return !(stat >> number >> comm >> state) || state == "Z";
}

bool EndsSoon(pid_t pid) {
    for (int i = 0; i < 3000 && !Ended(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Ended(pid);
}

TEST(OutputCapture, TheDrainerHoldsOnlyItsSocketAndLiveCapturesInASessionOfItsOwn) {
    TempDir dir;
    const std::string capture = dir / "held.txt";
    // A descriptor of ours, as a lock would be: the drainer must not keep it.
    const int ours = ::open(dir.Path().c_str(), O_RDONLY);
    ASSERT_GE(ours, 0);
    ProcessHandle run = StartProcess("sh -c \"while [ ! -e go ]; do sleep 0.01; done\"",
                                     Bounded(dir.Path(), capture));
    const std::string real = std::filesystem::canonical(capture).string();
    const pid_t drainer = TheDrainerOf(real);
    ASSERT_NE(drainer, 0);

    // Its socket, then a pipe and a file for each capture it holds; nothing else of ours.
    int sockets = 0;
    int pipes = 0;
    int files = 0;
    for (const std::string& held : HeldBy(drainer)) {
        SCOPED_TRACE(held);
        EXPECT_NE(held, std::filesystem::canonical(dir.Path()).string());
        if (held.rfind("socket:", 0) == 0) {
            ++sockets;
        } else if (held.rfind("pipe:", 0) == 0) {
            ++pipes;
        } else {
            ++files;
        }
    }
    EXPECT_EQ(sockets, 1);
    EXPECT_GE(files, 1);
    EXPECT_EQ(pipes, files);

    // /proc/<pid>/stat: pid (comm) state ppid pgrp session ...
    std::istringstream stat(ReadIfAny("/proc/" + std::to_string(drainer) + "/stat"));
    std::string pid, comm, state;
    pid_t parent = 0, group = 0, session = 0;
    stat >> pid >> comm >> state >> parent >> group >> session;
    EXPECT_NE(parent, ::getpid()) << "not our child: never our zombie";
    EXPECT_NE(group, ::getpgrp());
    EXPECT_NE(session, ::getsid(0));
    EXPECT_NE(group, ::getpgid(run.Pid())) << "outside the run's group";

    std::ofstream(dir / "go").close();
    ASSERT_TRUE(run.WaitFor(kWaitMs));
    ::close(ours);
}

TEST(OutputCapture, CapturesMadeAtOnceShareOneDrainer) {
    TempDir dir;
    constexpr int kRuns = 10;
    std::vector<ProcessHandle> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(
            StartProcess("sh -c \"while [ ! -e go ]; do sleep 0.01; done; seq 1 100000\"",
                         Bounded(dir.Path(), dir / ("r" + std::to_string(i)))));
        ASSERT_TRUE(runs.back().CaptureFailure().empty()) << runs.back().CaptureFailure();
    }
    std::vector<pid_t> drainers;
    for (int i = 0; i < kRuns; ++i) {
        const std::string real = std::filesystem::canonical(dir / ("r" + std::to_string(i)));
        const pid_t drainer = TheDrainerOf(real);
        EXPECT_NE(drainer, 0) << i;
        drainers.push_back(drainer);
    }
    EXPECT_EQ(std::count(drainers.begin(), drainers.end(), drainers[0]), kRuns);

    std::ofstream(dir / "go").close();
    const std::string expected = LastKept(Sequence(1, 100000));
    for (int i = 0; i < kRuns; ++i) {
        ASSERT_TRUE(runs[i].WaitFor(kWaitMs));
        const std::string kept = SettledContent(dir / ("r" + std::to_string(i)), expected);
        EXPECT_EQ(kept.size(), expected.size()) << i;
        EXPECT_TRUE(kept == expected) << i;
    }
}

TEST(OutputCapture, ADrainerKilledBetweenTwoCapturesIsReplacedByTheNext) {
    TempDir dir;
    const std::string first = dir / "first.txt";
    pid_t killed = 0;
    {
        const OutputCapture capture(first);
        ASSERT_TRUE(capture.Ok()) << capture.Failure();
        killed = TheDrainerOf(std::filesystem::canonical(first));
        ASSERT_NE(killed, 0);
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        ASSERT_TRUE(EndsSoon(killed));
    }

    const std::string second = dir / "second.txt";
    {
        const OutputCapture capture(second);
        ASSERT_TRUE(capture.Ok()) << capture.Failure();
        const pid_t drainer = TheDrainerOf(std::filesystem::canonical(second));
        EXPECT_NE(drainer, 0);
        EXPECT_NE(drainer, killed);
        ASSERT_EQ(::write(capture.Descriptor(), "after\n", 6), 6);
    }
    EXPECT_EQ(SettledContent(second, "after\n"), "after\n");
}

// A drainer killed while a run writes: the run is not ended by SIGPIPE (it writes on, then ends
// with its own code), and a fresh drainer takes its capture over, so its later output is kept.
TEST(OutputCapture, ADrainerKilledWhileARunWritesEndsNeitherTheRunNorItsCapture) {
    TempDir dir;
    const std::string capture = dir / "run.txt";
    ProcessHandle run = StartProcess(
        "sh -c \"while [ ! -e go ]; do echo tick; sleep 0.01; done; echo after; exit 3\"",
        Bounded(dir.Path(), capture));
    ASSERT_TRUE(run.CaptureFailure().empty()) << run.CaptureFailure();
    const std::string real = std::filesystem::canonical(capture).string();
    const pid_t killed = TheDrainerOf(real);
    ASSERT_NE(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(EndsSoon(killed));
    const pid_t next = TheDrainerOf(real);
    EXPECT_NE(next, 0);
    EXPECT_NE(next, killed);
    // The run writes on for a while, then ends by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(run.WaitFor(0)) << "ended early, with code " << run.ExitCode().value_or(0);
    std::ofstream(dir / "go").close();
    ASSERT_TRUE(run.WaitFor(kWaitMs));
    EXPECT_EQ(run.ExitCode(), 3u);
    std::string kept;
    for (int i = 0; i < 3000 && !kept.ends_with("tick\nafter\n"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kept = ReadIfAny(capture);
    }
    EXPECT_TRUE(kept.ends_with("tick\nafter\n")) << kept.substr(kept.size() - 40);
}

TEST(OutputCapture, TheDrainerFinishesItsCapturesAfterTheSchedulerEndsThenEnds) {
    TempDir dir;
    constexpr int kRuns = 3;
    const auto capture = [&](int i) { return dir / ("r" + std::to_string(i)); };
    // Ours, which the scheduler inherits: it must start a drainer of its own all the same.
    const OutputCapture ours(dir / "ours.txt");
    ASSERT_TRUE(ours.Ok()) << ours.Failure();
    const pid_t ourDrainer = TheDrainerOf(std::filesystem::canonical(dir / "ours.txt"));
    // A scheduler of its own, which starts the runs, names its drainer and ends at once,
    // closing its end of the drainer's socket.
    const test::ChildResult scheduler = test::RunInChild([&](std::string& report) {
        for (int i = 0; i < kRuns; ++i) {
            ProcessHandle run =
                StartProcess("sh -c \"while [ ! -e go ]; do sleep 0.01; done; seq 1 100000\"",
                             Bounded(dir.Path(), capture(i)));
            if (!run.CaptureFailure().empty()) {
                report = run.CaptureFailure();
                return 1;
            }
        }
        report = std::to_string(TheDrainerOf(std::filesystem::canonical(capture(0))));
        return 0;
    });
    ASSERT_EQ(scheduler.status, 0) << scheduler.report;
    const pid_t drainer = std::stoi(scheduler.report);
    ASSERT_NE(drainer, 0);
    ASSERT_NE(drainer, ourDrainer) << "the scheduler's own drainer, not ours";
    EXPECT_FALSE(Ended(drainer)) << "its captures are still running";

    std::ofstream(dir / "go").close();
    const std::string expected = LastKept(Sequence(1, 100000));
    for (int i = 0; i < kRuns; ++i) {
        const std::string kept = SettledContent(capture(i), expected);
        EXPECT_EQ(kept.size(), expected.size()) << i;
        EXPECT_TRUE(kept == expected) << i;
    }
    EXPECT_TRUE(EndsSoon(drainer));
}

TEST(OutputCapture, ACaptureThatCannotBeMadeSendsTheOutputToDevNull) {
    TempDir dir;
    const struct {
        const char* name;
        bool noDescriptorLeft;
        std::string capture;
        const char* why;
    } cases[] = {
        {"missing folder", false, dir / "no such folder/out.txt", "No such file or directory"},
        {"no descriptor left", true, dir / "out.txt", "Too many open files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = dir / "where.txt";
        std::filesystem::remove(where);
        const test::ChildResult child = test::RunInChild([&](std::string& report) {
            std::optional<test::NoDescriptorLeft> full;
            if (c.noDescriptorLeft) {
                full.emplace();
            }
            ProcessHandle run =
                StartProcess("sh -c \"echo $(readlink /proc/$$/fd/1 /proc/$$/fd/2) > where.txt\"",
                             Bounded(dir.Path(), c.capture));
            full.reset();
            report = run.CaptureFailure();
            return run.WaitFor(kWaitMs) && run.ExitCode() == 0u ? 0 : 1;
        });
        EXPECT_EQ(child.status, 0) << child.report;
        EXPECT_NE(child.report.find(c.capture), std::string::npos) << child.report;
        EXPECT_NE(child.report.find(c.why), std::string::npos) << child.report;
        EXPECT_EQ(ReadIfAny(where), "/dev/null /dev/null\n");
        EXPECT_FALSE(FileExists(c.capture));
    }
}

TEST(ResourceLimits, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne) {
    const test::ChildResult child = test::RunInChild([](std::string& report) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = std::min<rlim_t>(hard, 64);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const std::uint64_t raised = RaiseOpenFileLimit();
        ::getrlimit(RLIMIT_NOFILE, &limit);
        report = std::to_string(raised) + " " + std::to_string(limit.rlim_cur) + " " +
                 std::to_string(hard);
        return hard == RLIM_INFINITY || (raised == hard && limit.rlim_cur == hard) ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0) << child.report;
}

} // namespace
} // namespace zr
