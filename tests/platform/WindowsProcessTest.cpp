// The process services on Windows: CreateProcessW with the working-directory rule and only the
// output's handles passed on, job objects standing for process groups, the child-end event, the
// bounded capture read by a thread, ".bat" lines through the shell, the named mutex and the
// task file's lock held by another process.
#include "platform/DataDirectory.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/OutputCapture.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <windows.h>

namespace zr {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Generous bound: the children are tiny, this only stops a broken test from hanging.
constexpr int kWaitMs = 120'000;

// A child that runs until stopped (ping waits a second between its echoes).
constexpr const char* kLongChild = "cmd /c \"ping -n 600 127.0.0.1 >NUL\"";

// Polls until done() holds, for at most kWaitMs.
template <typename Done> bool Eventually(Done done) {
    for (int i = 0; i < kWaitMs / 10; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

TEST(WindowsProcess, RunsInTheGivenDirectoryAndCapturesOutputAndExitCode) {
    TempDir dir;
    ForceDirectories(dir / "work dir");
    const std::string out = dir / "_OutPut_.txt";
    std::ofstream(out) << "previous content that is longer than the new one\n";
    ProcessOptions options;
    options.workingDirectory = dir / "work dir";
    options.outputFile = out;
    ProcessHandle child =
        StartProcess("cmd /c \"echo out& echo err>&2& cd > here.txt& exit 3\"", options);
    EXPECT_GT(child.Pid(), 0);
    ASSERT_TRUE(child.WaitFor(kWaitMs));
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.ExitCode(), 3u);
    EXPECT_EQ(child.Signal(), std::nullopt);
    EXPECT_EQ(ReadWholeFile(out), "out\r\nerr\r\n");
    EXPECT_TRUE(FileExists(dir / "work dir\\here.txt"));

    // A child that has not ended yet.
    ProcessOptions own;
    own.ownProcessGroup = true;
    ProcessHandle slow = StartProcess(kLongChild, own);
    EXPECT_FALSE(slow.WaitFor(0));
    EXPECT_TRUE(slow.Running());
    EXPECT_TRUE(SignalProcessGroup(slow.Pid(), true));
    EXPECT_TRUE(slow.WaitFor(kWaitMs));
}

TEST(WindowsProcess, RelativeProgramIsFoundFromTheCallersDirectory) {
    TempDir dir;
    ForceDirectories(dir / "bin");
    std::ofstream(dir / "bin\\where.bat") << "@cd > here.txt\r\n@exit /b 5\r\n";
    const std::filesystem::path callers = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    ProcessOptions options;
    options.workingDirectory = dir / "bin";
    ProcessHandle child = StartProcess("bin\\where.bat", options);
    std::filesystem::current_path(callers);
    ASSERT_TRUE(child.WaitFor(kWaitMs));
    EXPECT_EQ(child.ExitCode(), 5u);
    EXPECT_TRUE(FileExists(dir / "bin\\here.txt"));
}

TEST(WindowsProcess, StartFailuresRaiseTheMessage) {
    TempDir dir;
    const std::string cases[] = {
        Quoted(dir / "absent.exe"),
        "cmd /c \"exit 0",
    };
    for (const std::string& line : cases) {
        SCOPED_TRACE(line);
        try {
            StartProcess(line);
            ADD_FAILURE() << "started";
        } catch (const ProcessStartError& error) {
            // The system's reason follows, in the user's language.
            const std::string start = "Impossible de lancer le process " + line + ": ";
            EXPECT_EQ(std::string(error.what()).substr(0, start.size()), start);
            EXPECT_FALSE(error.Reason().empty());
        }
    }
    ProcessOptions missingDirectory;
    missingDirectory.workingDirectory = dir / "absent";
    EXPECT_THROW(StartProcess("cmd /c exit 0", missingDirectory), ProcessStartError);
}

// A group's stop reaches what its leader started, and the end tells the stop.
TEST(WindowsProcess, GroupStopEndsTheWholeJob) {
    TempDir dir;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "kill" : "stop");
        ProcessOptions options;
        options.ownProcessGroup = true;
        // The leader waits for a grandchild that runs until stopped.
        ProcessHandle child =
            StartProcess("cmd /c \"ping -n 600 127.0.0.1 >NUL & exit 0\"", options);
        ASSERT_TRUE(ProcessGroupExists(child.Pid()));
        EXPECT_FALSE(child.WaitFor(50));
        EXPECT_TRUE(SignalProcessGroup(child.Pid(), kill));
        ASSERT_TRUE(child.WaitFor(kWaitMs));
        EXPECT_EQ(child.Signal(), kill ? 9 : 15);
        EXPECT_EQ(child.ExitCode(), 128u + (kill ? 9u : 15u));
        EXPECT_TRUE(Eventually([&] { return !ProcessGroupExists(child.Pid()); }));
        EXPECT_FALSE(SignalProcessGroup(child.Pid(), true));
    }
    EXPECT_FALSE(SignalProcessGroup(0, false));
    EXPECT_FALSE(SignalProcessGroup(CurrentProcessId(), false));
    EXPECT_FALSE(ProcessGroupExists(CurrentProcessId()));
}

TEST(WindowsProcess, WatcherEventTellsEachEnd) {
    ChildWatcher watcher;
    ASSERT_NE(watcher.Descriptor(), NoWaitHandle);
    ProcessOptions own;
    own.ownProcessGroup = true;
    watcher.Watch(StartProcess("cmd /c exit 0"), 1);
    watcher.Watch(StartProcess("cmd /c exit 3"), 2);
    ProcessHandle stopped = StartProcess(kLongChild, own);
    const ProcessId group = stopped.Pid();
    watcher.Watch(std::move(stopped), 3);
    watcher.Watch(ProcessHandle(), 4); // ignored
    EXPECT_EQ(watcher.Count(), 3u);

    std::map<std::uint64_t, ChildWatcher::Ended> ended;
    bool stopSent = false;
    while (ended.size() < 3) {
        ASSERT_EQ(::WaitForSingleObject(watcher.Descriptor(), kWaitMs), WAIT_OBJECT_0);
        for (auto& end : watcher.TakeEnded()) {
            ended.emplace(end.tag, std::move(end));
        }
        if (ended.size() == 2 && !stopSent) {
            EXPECT_TRUE(SignalProcessGroup(group, false));
            stopSent = true;
        }
    }
    EXPECT_EQ(ended.at(1).process.ExitCode(), 0u);
    EXPECT_EQ(ended.at(2).process.ExitCode(), 3u);
    EXPECT_EQ(ended.at(3).process.Signal(), 15);
    EXPECT_EQ(watcher.Count(), 0u);
    // Nothing left to tell: the event is not set again.
    EXPECT_TRUE(watcher.TakeEnded().empty());
    EXPECT_EQ(::WaitForSingleObject(watcher.Descriptor(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WindowsProcess, DroppedHandlesAreReapedOnceEnded) {
    ReapChildren();
    const std::size_t before = PendingChildren();
    for (int i = 0; i < 3; ++i) {
        ProcessHandle child = StartProcess("cmd /c \"ping -n 2 127.0.0.1 >NUL\"");
        EXPECT_TRUE(child.Running());
    }
    EXPECT_EQ(PendingChildren(), before + 3);
    EXPECT_TRUE(Eventually([] {
        ReapChildren();
        return PendingChildren() == 0;
    }));
}

// A run's output far past the bound: the file never holds more than kCaptureMaxBytes and
// keeps the last kCaptureKeptBytes once the output has ended.
TEST(WindowsProcess, BoundedCaptureKeepsTheLatestOutput) {
    TempDir dir;
    const std::string script = dir / "talk.bat";
    std::ofstream(script) << "@for /L %%i in (1,1,300) do @echo line %%i " << std::string(700, 'x')
                          << "\r\n@exit /b 2\r\n";
    const std::string out = dir / "capture.txt";
    ProcessOptions options;
    options.outputFile = out;
    options.boundedOutput = true;
    ProcessHandle child = StartProcess(Quoted(script), options);
    EXPECT_EQ(child.CaptureFailure(), "");
    std::int64_t largest = 0;
    while (!child.WaitFor(5)) {
        largest = std::max(largest, FileSize(out));
    }
    EXPECT_EQ(child.ExitCode(), 2u);
    EXPECT_LE(largest, kCaptureMaxBytes);
    // The drainer ends once the output has: the file is then cut to its tail.
    ASSERT_TRUE(Eventually([&] { return FileSize(out) <= kCaptureKeptBytes; }));
    const std::string kept = ReadWholeFile(out);
    EXPECT_GT(kept.size(), static_cast<std::size_t>(kCaptureKeptBytes) - 1000);
    const std::string last = "line 300 " + std::string(700, 'x') + "\r\n";
    ASSERT_GE(kept.size(), last.size());
    EXPECT_EQ(kept.substr(kept.size() - last.size()), last);

    // A capture that cannot be made never stops the start, and says why.
    options.outputFile = dir / "absent\\capture.txt";
    ProcessHandle blind = StartProcess("cmd /c exit 0", options);
    EXPECT_NE(blind.CaptureFailure().find("impossible de créer le fichier de sortie"),
              std::string::npos);
    ASSERT_TRUE(blind.WaitFor(kWaitMs));
    EXPECT_EQ(blind.ExitCode(), 0u);
}

TEST(WindowsProcess, ShellOpenRunsABatFileAndGivesItsExitCode) {
    TempDir dir;
    const std::string script = dir / "t\xC3\xA2"
                                     "che.bat";
    std::ofstream(PathFromUtf8(script)) << "@echo %1> \"%~dp0arg.txt\"\r\n@exit /b 4\r\n";
    ProcessHandle opener = ShellOpen(Quoted(script) + " bonjour");
    ASSERT_GT(opener.Pid(), 0);
    ASSERT_TRUE(opener.WaitFor(kWaitMs));
    EXPECT_EQ(opener.ExitCode(), 4u);
    EXPECT_EQ(ReadWholeFile(dir / "arg.txt"), "bonjour\r\n");
    EXPECT_THROW(ShellOpen(""), ProcessStartError);
}

TEST(WindowsSingleInstance, TheNamedMutexAdmitsOneInstance) {
    const std::string name = "zr-test-" + std::to_string(CurrentProcessId());
    {
        const SingleInstanceLock first(name);
        EXPECT_TRUE(first.Acquired());
        EXPECT_EQ(first.Failure(), "");
        const SingleInstanceLock second(name);
        EXPECT_FALSE(second.Acquired());
    }
    const SingleInstanceLock again(name);
    EXPECT_TRUE(again.Acquired());
    const SingleInstanceLock invalid("Global\\" + name);
    EXPECT_TRUE(invalid.Acquired());
    EXPECT_NE(invalid.Failure().find("Contrôle d'instance unique désactivé"), std::string::npos);
}

// Run as a helper: this same program, started with ZR_LOCK_HOLDER set, takes that lock, says
// so in "<lock>.ready" and holds it until stopped; it never reaches the tests.
const bool kLockHolder = [] {
    const char* path = std::getenv("ZR_LOCK_HOLDER");
    if (path == nullptr || *path == '\0') {
        return false;
    }
    const ExclusiveFileLock lock(path);
    std::ofstream(std::string(path) + ".ready")
        << (lock.State() == ExclusiveFileLock::Outcome::Held ? 'y' : 'n');
    ::Sleep(kWaitMs);
    ::ExitProcess(0);
}();

TEST(WindowsFileLock, AnotherProcessHoldsTheLockUntilItDies) {
    ASSERT_FALSE(kLockHolder);
    TempDir dir;
    const std::string path = dir / "Zirorori.xml.lock";
    ProcessOptions options;
    options.ownProcessGroup = true;
    ProcessHandle holder;
    {
        const ScopedEnv asHolder("ZR_LOCK_HOLDER", path.c_str());
        holder = StartProcess(Quoted(ProgramPath()), options);
    }
    ASSERT_TRUE(Eventually([&] { return FileSize(path + ".ready") == 1; }));
    ASSERT_EQ(ReadWholeFile(path + ".ready"), "y");
    {
        const ExclusiveFileLock held(path);
        EXPECT_EQ(held.State(), ExclusiveFileLock::Outcome::HeldElsewhere);
        EXPECT_EQ(held.Failure(), "");
    }
    ASSERT_TRUE(SignalProcessGroup(holder.Pid(), true));
    ASSERT_TRUE(holder.WaitFor(kWaitMs));
    const ExclusiveFileLock mine(path);
    EXPECT_EQ(mine.State(), ExclusiveFileLock::Outcome::Held);
    // A second open, in this process too, is held off.
    const ExclusiveFileLock second(path);
    EXPECT_EQ(second.State(), ExclusiveFileLock::Outcome::HeldElsewhere);

    const ExclusiveFileLock nowhere(dir / "absent\\x.lock");
    EXPECT_EQ(nowhere.State(), ExclusiveFileLock::Outcome::Failed);
    EXPECT_NE(nowhere.Failure().find("impossible d'ouvrir le fichier de verrou"),
              std::string::npos);
}

TEST(WindowsDataDirectory, TheProgramsOwnFolderElseLocalAppData) {
    TempDir dir;
    ForceDirectories(dir / "programme");
    ForceDirectories(dir / "local");
    const ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
    EXPECT_EQ(UserDataDirectory(), dir / "local\\Zirorori\\");
    EXPECT_TRUE(DirectoryExists(dir / "local\\Zirorori"));

    const DataFolderChoice own = DataDirectory(dir / "programme");
    EXPECT_EQ(own.Directory, dir / "programme\\");
    EXPECT_EQ(own.Failure, "");

    // A program folder where no file can be made: the user's folder.
    const DataFolderChoice installed = DataDirectory(dir / "absent");
    EXPECT_EQ(installed.Directory, dir / "local\\Zirorori\\");
    EXPECT_EQ(installed.ProgramFolderRefusal, "");
}

} // namespace
} // namespace zr
