/*
 * Starts real children through StartProcess and ShellOpen and compares what their handles, the
 * files they write and the kernel tell about them; the command-line splitter is checked apart,
 * with no process. A handle is waited on before its exit code or signal is read. When a handle
 * goes away early, its child stays in the count given by PendingChildren until ReapChildren
 * collects it, so the tests that expect zero also depend on what earlier tests left behind.
 * ChildWatcher takes handles over with a tag and gives them back once their process has ended.
 */
#include "platform/Process.h"
#include "platform/Files.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zr {
namespace {

using test::TempDir;

// Generous bound: the children are tiny, this only stops a broken test from hanging.
constexpr int kWaitMs = 120'000;

struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

// Backslashes are special only in front of a quote: each pair gives one backslash, and an odd one
// left over makes the quote literal. So a\\b keeps both, a\\"b c" gives a\b c in one argument, and
// a\\\"b gives a\"b. An empty pair of quotes still makes an argument, and quotes may open in the
// middle of one.
TEST(SplitCommandLine, WindowsArgumentRules) {
    const SplitCase cases[] = {
        {"prog", {"prog"}},
        {"  prog\ta  b\t ", {"prog", "a", "b"}},
        {R"("C:\Program Files\x.exe" /s)", {R"(C:\Program Files\x.exe)", "/s"}},
        {R"(a"b c"d e)", {"ab cd", "e"}},
        {R"(p "")", {"p", ""}},
        {R"(p \"quoted\")", {"p", R"("quoted")"}},
        {R"(p a\\b c\d)", {"p", R"(a\\b)", R"(c\d)"}},
        {R"(p a\\"b c")", {"p", R"(a\b c)"}},
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {R"(p "a\\\\" b)", {"p", R"(a\\)", "b"}},
        {R"(p "tab	in")", {"p", "tab\tin"}},
        {R"(p "it's" caf√©)", {"p", "it's", "caf√©"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.args);
    }
    // The first two lines name no program and the third leaves its quote open. In the last, three
    // backslashes and a quote give a literal \", so the later quote is the one that opens and is
    // never closed.
    for (const char* bad : {"", "  \t ", R"(prog "open)", R"(p \\\" ")"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SplitCommandLine(bad), CommandLineError);
    }
}

std::string ReadFile(const std::string& path) {
    return ReadWholeFile(path);
}

TEST(Process, RunsInTheGivenDirectory) {
    TempDir dir;
    ForceDirectories(dir / "work dir");
    ProcessOptions options;
    options.workingDirectory = dir / "work dir";
    // The redirection is relative, so both the place of pwd.txt and its content tell which
    // directory the child ran in.
    ProcessHandle child = StartProcess(R"(sh -c "pwd > pwd.txt")", options);
    EXPECT_GT(child.Pid(), 0);
    ASSERT_TRUE(child.WaitFor(kWaitMs));
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.ExitCode(), 0u);
    // Links in the temporary folder's own path are resolved first, since the path the shell prints
    // may be the resolved one.
    const auto expected = std::filesystem::canonical(dir / "work dir").string() + "\n";
    EXPECT_EQ(ReadFile(dir / "work dir/pwd.txt"), expected);
}

TEST(Process, RelativeProgramIsFoundFromTheCallersDirectory) {
    TempDir dir;
    ForceDirectories(dir / "bin");
    const std::string script = dir / "bin/where.sh";
    std::ofstream(script) << "#!/bin/sh\npwd > pwd.txt\n";
    ::chmod(script.c_str(), 0755);
    // The path is relative to this test's directory while the child is sent to bin. Looked up
    // after the change of directory, it would lead somewhere else and the start would fail.
    const std::string relative =
        std::filesystem::relative(script, std::filesystem::current_path()).string();
    // A name without a slash would be searched on PATH, which is not the case under test.
    ASSERT_NE(relative.find('/'), std::string::npos);
    ProcessOptions options;
    options.workingDirectory = dir / "bin";
    ProcessHandle child = StartProcess(relative, options);
    ASSERT_TRUE(child.WaitFor(-1));
    EXPECT_EQ(child.ExitCode(), 0u);
    EXPECT_TRUE(FileExists(dir / "bin/pwd.txt"));
}

TEST(Process, CapturesOutputAndExitCode) {
    TempDir dir;
    const std::string out = dir / "_OutPut_.txt";
    // The new output is 8 bytes, so a file opened without truncation would keep the tail of this
    // line and the comparison below would fail.
    std::ofstream(out) << "previous content that is longer than the new one\n";
    ProcessOptions options;
    options.outputFile = out;
    ProcessHandle child = StartProcess(R"(sh -c "echo out; echo err >&2; exit 3")", options);
    ASSERT_TRUE(child.WaitFor(kWaitMs));
    EXPECT_EQ(child.ExitCode(), 3u);
    // Both streams land in the one file in the order they were written, neither overwriting the
    // other.
    EXPECT_EQ(ReadFile(out), "out\nerr\n");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);

    ProcessHandle killed = StartProcess(R"(sh -c "kill -9 $$")");
    ASSERT_TRUE(killed.WaitFor(kWaitMs));
    // The shell kills itself, $$ being its own pid, so there is no exit status; the code is then
    // 128 plus the signal, here 137.
    EXPECT_EQ(killed.ExitCode(), 128u + 9u);

    // A waiting child that has not ended yet.
    ProcessHandle slow = StartProcess(R"(sh -c "while [ ! -e go ]; do sleep 0.01; done")",
                                      ProcessOptions{dir.Path(), ""});
    // A zero timeout only asks. The child cannot end before the file "go" exists, so the answer
    // does not depend on scheduling.
    EXPECT_FALSE(slow.WaitFor(0));
    EXPECT_TRUE(slow.Running());
    std::ofstream(dir / "go").close();
    ASSERT_TRUE(slow.WaitFor(kWaitMs));
    EXPECT_EQ(slow.ExitCode(), 0u);
}

// Every failed start says the line and the system's reason after it, the one way the history,
// the log and "-run" tell it.
TEST(Process, StartFailuresRaiseTheLineAndTheReason) {
    TempDir dir;
    const std::string notExecutable = dir / "script.sh";
    // A new file gets no execute bit, and without one exec is refused even to the superuser.
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    std::filesystem::create_directory(dir / "dossier");
    struct Case {
        std::string line;
        ProcessOptions options;
        std::string reason;
    };
    // Exec gives the same error for a folder as for a file without execute permission, so the
    // folder's own reason has to be told apart from it. In the last two rows the program exists
    // and what is missing is the working directory or the output's folder.
    const Case cases[] = {
        {"zr-no-such-program-here arg", {}, "fichier introuvable"},
        {dir / "missing.sh", {}, "fichier introuvable"},
        {dir / "dossier", {}, "c'est un dossier"},
        {notExecutable, {}, "permission refusée"},
        {R"(sh -c "echo unbalanced)", {}, "guillemets non refermés dans la ligne de commande"},
        {"   ", {}, "ligne de commande vide"},
        {"true", {dir / "no such dir", ""}, "fichier introuvable"},
        {"true", {"", dir / "no such dir/out.txt"}, "fichier introuvable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            StartProcess(c.line, c.options);
            // Reached only when the start did not throw; an exception of another type leaves the
            // test and fails it too.
            ADD_FAILURE() << "started";
        } catch (const ProcessStartError& e) {
            // For the last row this reads "Impossible de lancer le process true: fichier
            // introuvable": the text names the line, not the path that was missing.
            EXPECT_EQ(std::string(e.what()),
                      "Impossible de lancer le process " + c.line + ": " + c.reason);
            EXPECT_EQ(e.CommandLine(), c.line);
            EXPECT_EQ(e.Reason(), c.reason);
        }
    }
    ::chmod(notExecutable.c_str(), 0755);
    // The same file starts once it has execute bits, so the refusal above came from its mode
    // alone.
    ProcessHandle child = StartProcess(notExecutable);
    ASSERT_TRUE(child.WaitFor(kWaitMs));
    EXPECT_EQ(child.ExitCode(), 0u);
}

TEST(Process, ChildGetsNoOtherDescriptors) {
    TempDir dir;
    const int fd = ::open(dir.Path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A descriptor made by dup2 does not have the close-on-exec flag, so 50 would reach the child
    // unless the start closes it.
    ASSERT_EQ(::dup2(fd, 50), 50);
    ProcessOptions options;
    options.outputFile = dir / "fds.txt";
    ProcessHandle child = StartProcess("ls /proc/self/fd", options);
    ASSERT_TRUE(child.WaitFor(kWaitMs));
    ::close(50);
    ::close(fd);
    const std::string listing = ReadFile(dir / "fds.txt");
    // Written to a file, ls gives one sorted name per line. It also lists the descriptor it opened
    // to read the folder, so the next check looks for 0, 1 and 2 in a row and not for the whole
    // text.
    EXPECT_EQ(listing.find("50\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("0\n1\n2\n"), std::string::npos) << listing;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "fds.txt").c_str(), &st), 0);
    // Output may hold private text, so the created file is open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Process, AbandonedChildrenAreReaped) {
    TempDir dir;
    // Collects children that ended in earlier tests, so that the baseline does not shrink while it
    // is being compared.
    ReapChildren();
    const std::size_t before = PendingChildren();
    std::vector<int> pids;
    for (int i = 0; i < 4; ++i) {
        ProcessHandle child = StartProcess(R"(sh -c "while [ ! -e go ]; do sleep 0.01; done")",
                                           ProcessOptions{dir.Path(), ""});
        pids.push_back(child.Pid());
    }
    // The handles are gone while the children still wait.
    EXPECT_EQ(PendingChildren(), before + 4);
    // These may end at any moment, so the count is not compared again until everything is
    // collected.
    for (int i = 0; i < 3; ++i) {
        ProcessHandle quick = StartProcess("true");
        pids.push_back(quick.Pid());
    }
    std::ofstream(dir / "go").close();
    // 12,000 rounds of 10 ms give 120 s, the same bound as kWaitMs.
    for (int i = 0; i < 12'000 && PendingChildren() > 0; ++i) {
        ReapChildren();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(PendingChildren(), 0u);
    for (int pid : pids) {
        int status = 0;
        // A child still running would give 0 and an uncollected one its pid; -1 with ECHILD means
        // that nothing is left to wait for.
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << pid;
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(Process, ShellOpenGivesTheOpenersEndOrTheReasonItCouldNotStart) {
    {
        // No opener on the path: the same failure as a process's, naming what was started.
        const test::ScopedEnv noPath("PATH", "/nonexistent-zr-dir");
        try {
            ShellOpen("/nonexistent/zr-file.bat");
            ADD_FAILURE() << "started";
        } catch (const ProcessStartError& e) {
            // The line in the message is the opener followed by the file, as if that command had
            // been typed.
            EXPECT_EQ(std::string(e.what()), "Impossible de lancer le process xdg-open "
                                             "/nonexistent/zr-file.bat: fichier introuvable");
        }
    }
    // The opener's own exit code tells that nothing was opened.
    try {
        ProcessHandle opener = ShellOpen("/nonexistent/zr-file.bat");
        ASSERT_TRUE(opener.WaitFor(kWaitMs));
        EXPECT_NE(opener.ExitCode(), 0u);
    } catch (const ProcessStartError&) {
        // A system without xdg-open.
    }
    // Either branch above may leave a child to collect, so the count is brought to zero before the
    // test ends.
    for (int i = 0; i < 12'000 && PendingChildren() > 0; ++i) {
        ReapChildren();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(PendingChildren(), 0u);
}

TEST(ChildWatcher, ItsDescriptorTellsEachEndAtOnceWithItsCodeOrSignal) {
    ChildWatcher watcher;
    ASSERT_GE(watcher.Descriptor(), 0);
    watcher.Watch(StartProcess("/bin/sh -c \"exit 4\""), 1);
    watcher.Watch(StartProcess("/bin/sh -c \"kill -15 $$\""), 2);
    // Has to outlast the two others: the loop below stops at two ends, and the last checks need
    // this one still running.
    watcher.Watch(StartProcess("/bin/sh -c \"sleep 3\""), 3);
    EXPECT_EQ(watcher.Count(), 3u);

    std::map<std::uint64_t, ChildWatcher::Ended> ended;
    // One wake-up may bring one end or both, so the loop counts distinct tags and not calls to
    // poll.
    while (ended.size() < 2) {
        pollfd watched{watcher.Descriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&watched, 1, kWaitMs), 1);
        for (ChildWatcher::Ended& end : watcher.TakeEnded()) {
            ended.emplace(end.tag, std::move(end));
        }
    }
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].process.ExitCode(), 4u);
    EXPECT_EQ(ended[1].process.Signal(), std::nullopt);
    EXPECT_EQ(ended[2].process.Signal(), 15);
    // A signalled child has both: the signal itself, and 128 + 15 = 143 as exit code. One that
    // exits by itself has no signal.
    EXPECT_EQ(ended[2].process.ExitCode(), 128u + 15u);
    for (auto& [tag, end] : ended) {
        int status = 0;
        // The watcher has already collected the status, so a second wait finds no such child.
        EXPECT_EQ(::waitpid(end.process.Pid(), &status, WNOHANG), -1) << "reaped already";
    }
    // The sleeper still runs: nothing is readable, and the watcher's end leaves it running.
    pollfd watched{watcher.Descriptor(), POLLIN, 0};
    // With a zero timeout poll returns at once; 0 also shows that taking the ends emptied the
    // descriptor.
    EXPECT_EQ(::poll(&watched, 1, 0), 0);
    EXPECT_EQ(watcher.Count(), 1u);
}

} // namespace
} // namespace zr

namespace zr {
namespace {

// A child leading its own group: a signal to the group reaches what it started, and nothing of
// ours; without the option the child stays in our group.
TEST(Process, AGroupOfItsOwnIsSignalledWhole) {
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own group" : "our group");
        test::TempDir dir;
        const std::string pidFile = (dir.Path() / "grandchild").string();
        ProcessOptions options;
        options.ownProcessGroup = own;
        ProcessHandle child =
            StartProcess("sh -c \"sleep 300 & echo $! > " + pidFile + ".tmp; mv " + pidFile +
                             ".tmp " + pidFile + "; wait\"",
                         options);
        // The shell writes the pid under a .tmp name and renames it, so once this name exists it
        // holds the whole number and never half of it.
        for (int i = 0; i < 12'000 && !std::filesystem::exists(pidFile); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(pidFile);
        pid_t grandchild = 0;
        in >> grandchild;
        ASSERT_GT(grandchild, 0);
        // Here the group is the test's own, so signalling it would end the test too; the two
        // processes are killed one by one instead.
        if (!own) {
            EXPECT_EQ(::getpgid(child.Pid()), ::getpgrp());
            ::kill(grandchild, SIGKILL);
            ::kill(child.Pid(), SIGKILL);
            ASSERT_TRUE(child.WaitFor(kWaitMs));
            continue;
        }
        // A group's id is its leader's pid, and the grandchild inherits the group from the shell
        // that started it.
        EXPECT_EQ(::getpgid(child.Pid()), child.Pid());
        EXPECT_EQ(::getpgid(grandchild), child.Pid());
        EXPECT_TRUE(ProcessGroupExists(child.Pid()));
        EXPECT_TRUE(SignalProcessGroup(child.Pid(), false));
        ASSERT_TRUE(child.WaitFor(kWaitMs));
        // Passing false sends SIGTERM, the polite request that a process could handle; the shell
        // here dies of it.
        EXPECT_EQ(child.Signal(), SIGTERM);
        // The grandchild is no child of ours: gone once no process of the group is left
        // (its zombie, should no one reap it, is no longer in the group's list).
        bool gone = false;
        for (int i = 0; i < 12'000 && !gone; ++i) {
            std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
            std::string text;
            // The state letter stands two characters after the last closing parenthesis, as in
            // "123 (sleep) Z 1". Searching from the end matters because the program name may
            // itself contain parentheses or spaces. A file that cannot be read means the process
            // is gone.
            gone = !std::getline(stat, text) || text.substr(text.rfind(')') + 2, 1) == "Z";
            std::this_thread::sleep_for(std::chrono::milliseconds(gone ? 0 : 10));
        }
        EXPECT_TRUE(gone);
        // We are never signalled as a group: 0 and 1 are refused.
        EXPECT_FALSE(SignalProcessGroup(0, false));
        // To kill, a target of 0 is the caller's own group and -1 is every process it may signal,
        // so neither number can be passed on as a group.
        EXPECT_FALSE(SignalProcessGroup(1, false));
    }
}

} // namespace
} // namespace zr
