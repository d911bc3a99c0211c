#include "platform/Process.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zr {

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Children whose handle went away before they ended; reaped by ReapChildren.
std::mutex g_pendingMutex;
std::vector<pid_t> g_pending;

std::uint32_t StatusToExitCode(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 0;
}

// Records a wait status in the handle of the child it is about.
void RecordEnd(ProcessHandle& process, int status) {
    process.SetEnded(StatusToExitCode(status),
                     WIFSIGNALED(status) ? std::optional<int>(WTERMSIG(status)) : std::nullopt);
}

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool Ok() const { return ok_; }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) {
            posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool Ok() const { return ok_; }
    posix_spawnattr_t* Get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Starts argv[0] (searched in PATH) with stdin on /dev/null, stdout and stderr either
// inherited or sent to options.outputFile, and no other descriptor passed on.
// Returns the pid, or -1 with errno set. captureFailure tells why a bounded capture asked for
// could not be made (the output then goes to /dev/null).
pid_t Spawn(const std::vector<std::string>& args, const ProcessOptions& options,
            std::string& captureFailure) {
    if (args.empty() || args[0].empty()) {
        errno = ENOENT;
        return -1;
    }
    FileActions actions;
    if (!actions.Ok()) {
        return -1;
    }
    posix_spawn_file_actions_t* fa = actions.Get();
    int rc = 0;
    // The capture's write end reaches the child and closes here with the object, once the
    // child has it: after the start the program holds nothing of the run's output.
    std::optional<OutputCapture> capture;
    if (!options.outputFile.empty() && options.boundedOutput) {
        capture.emplace(options.outputFile);
        captureFailure = capture->Failure();
        if (capture->Ok()) {
            rc = posix_spawn_file_actions_adddup2(fa, capture->Descriptor(), STDOUT_FILENO);
            if (rc == 0) {
                rc = posix_spawn_file_actions_adddup2(fa, STDOUT_FILENO, STDERR_FILENO);
            }
        }
    }
    // The other descriptors go before anything is opened in the child, so that a program at
    // its limit of open files still gives its child a /dev/null.
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(fa, STDERR_FILENO + 1);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (rc == 0 && capture && !capture->Ok()) {
        rc = posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (rc == 0) {
            rc = posix_spawn_file_actions_adddup2(fa, STDOUT_FILENO, STDERR_FILENO);
        }
    } else if (rc == 0 && !options.outputFile.empty() && !options.boundedOutput) {
        // Opened before the change of directory, so a relative name is taken from the
        // caller's directory.
        rc = posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, options.outputFile.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (rc == 0) {
            rc = posix_spawn_file_actions_adddup2(fa, STDOUT_FILENO, STDERR_FILENO);
        }
    }
    if (rc == 0 && !options.workingDirectory.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(fa, options.workingDirectory.c_str());
    }
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    // A relative program path names a file from the caller's directory, not from the child's.
    std::string program = args[0];
    if (!options.workingDirectory.empty() && program.front() != '/' &&
        program.find('/') != std::string::npos) {
        std::vector<char> cwd(4096);
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) {
                return -1;
            }
            cwd.resize(cwd.size() * 2);
        }
        program = std::string(cwd.data()) + "/" + program;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Group 0: the child's own pid becomes its group's id. The capture's drainer was started
    // above, in this program's group, so a stop of the run never cuts its output short.
    SpawnAttributes attributes;
    if (options.ownProcessGroup) {
        if (!attributes.Ok()) {
            return -1;
        }
        rc = posix_spawnattr_setpgroup(attributes.Get(), 0);
        if (rc == 0) {
            rc = posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETPGROUP);
        }
        if (rc != 0) {
            errno = rc;
            return -1;
        }
    }
    pid_t pid = -1;
    rc = posix_spawnp(&pid, program.c_str(), fa,
                      options.ownProcessGroup ? attributes.Get() : nullptr, argv.data(), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

// Why a line could not be read, as the reason of a failed start.
std::string LineReason(const CommandLineError& error) {
    std::string reason = error.what();
    if (!reason.empty() && reason.front() >= 'A' && reason.front() <= 'Z') {
        reason.front() = static_cast<char>(reason.front() - 'A' + 'a');
    }
    return reason;
}

// Why program could not be started, from the error Spawn left. The system says "permission
// refusée" for a folder; the user is told it is one.
std::string SpawnReason(const std::string& program, int error) {
    struct stat status {};
    if (error == EACCES && program.find('/') != std::string::npos &&
        ::stat(program.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = EISDIR;
    }
    return SystemErrorText(error);
}

} // namespace

void ProcessHandle::Release() {
    if (pid_ > 0 && !exitCode_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            try {
                std::lock_guard<std::mutex> lock(g_pendingMutex);
                g_pending.push_back(pid_);
            } catch (...) {
                // Out of memory: the child stays a zombie until the program ends.
            }
        }
    }
    pid_ = -1;
    native_ = NoProcessHandle;
    exitCode_.reset();
    signal_.reset();
}

bool ProcessHandle::WaitFor(int timeoutMs) {
    if (exitCode_) {
        return true;
    }
    if (pid_ <= 0) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            RecordEnd(*this, status);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            // Reaped elsewhere: ended, with no exit status to give.
            pid_ = -1;
            return true;
        }
        const auto now = Clock::now();
        if (timeoutMs >= 0 && now >= deadline) {
            return false;
        }
        auto wait = pause;
        if (timeoutMs >= 0) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - now + std::chrono::milliseconds(1)));
        }
        std::this_thread::sleep_for(wait);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

ProcessHandle StartProcess(const std::string& commandLine, const ProcessOptions& options) {
    ReapChildren();
    std::vector<std::string> args;
    try {
        args = SplitCommandLine(commandLine);
    } catch (const CommandLineError& e) {
        throw ProcessStartError(commandLine, LineReason(e));
    }
    const std::int64_t startedMs = SteadyMs();
    std::string captureFailure;
    const pid_t pid = Spawn(args, options, captureFailure);
    if (pid <= 0) {
        const int error = errno;
        if (options.boundedOutput && captureFailure.empty()) {
            RemoveFile(options.outputFile);
        }
        throw ProcessStartError(commandLine, SpawnReason(args.front(), error));
    }
    ProcessHandle process(pid);
    process.SetStartedMs(startedMs);
    process.SetCaptureFailure(std::move(captureFailure));
    return process;
}

void ReapChildren() {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    g_pending.erase(std::remove_if(g_pending.begin(), g_pending.end(),
                                   [](pid_t pid) {
                                       int status = 0;
                                       const pid_t r = ::waitpid(pid, &status, WNOHANG);
                                       return r == pid || (r < 0 && errno == ECHILD);
                                   }),
                    g_pending.end());
}

std::size_t PendingChildren() {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    return g_pending.size();
}

bool SignalProcessGroup(ProcessId group, bool kill) {
    if (group <= 1) {
        return false; // never this program's group, never every process
    }
    return ::kill(-group, kill ? SIGKILL : SIGTERM) == 0;
}

bool ProcessGroupExists(ProcessId group) {
    if (group <= 1) {
        return false;
    }
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

ProcessId CurrentProcessId() {
    return ::getpid();
}

ProcessHandle ShellOpen(const std::string& target) {
    ReapChildren();
    const std::int64_t startedMs = SteadyMs();
    std::string captureFailure;
    ProcessOptions options;
    options.ownProcessGroup = true;
    const std::vector<std::string> args{"xdg-open", target};
    const pid_t pid = Spawn(args, options, captureFailure);
    if (pid <= 0) {
        throw ProcessStartError("xdg-open " + target, SpawnReason(args.front(), errno));
    }
    ProcessHandle process(pid);
    process.SetStartedMs(startedMs);
    return process;
}

namespace {

// A descriptor that becomes readable when the child ends; -1 where the kernel has no pidfd.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

ChildWatcher::ChildWatcher() {
    wake_ = ::epoll_create1(EPOLL_CLOEXEC);
}

ChildWatcher::~ChildWatcher() {
    for (Child& child : children_) {
        if (child.watch >= 0) {
            ::close(child.watch);
        }
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void ChildWatcher::Watch(ProcessHandle process, std::uint64_t tag) {
    if (process.Pid() <= 0) {
        return;
    }
    Child child;
    child.tag = tag;
    child.startMs = process.StartedMs() != 0 ? process.StartedMs() : SteadyMs();
    child.watch = wake_ >= 0 ? OpenPidfd(process.Pid()) : -1;
    if (child.watch >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = child.watch;
        if (::epoll_ctl(wake_, EPOLL_CTL_ADD, child.watch, &event) != 0) {
            ::close(child.watch);
            child.watch = -1;
        }
    }
    child.process = std::move(process);
    children_.push_back(std::move(child));
}

std::vector<ChildWatcher::Ended> ChildWatcher::TakeEnded() {
    std::vector<Ended> ended;
    // Every watched child is asked (there are few): this also finds the ends of children that
    // got no pidfd, and it leaves the epoll set empty of ended children.
    for (auto it = children_.begin(); it != children_.end();) {
        int status = 0;
        pid_t r = ::waitpid(it->process.Pid(), &status, WNOHANG);
        while (r < 0 && errno == EINTR) {
            r = ::waitpid(it->process.Pid(), &status, WNOHANG);
        }
        if (r == 0) {
            ++it;
            continue;
        }
        Ended end;
        end.tag = it->tag;
        end.durationMs = SteadyMs() - it->startMs;
        if (r == it->process.Pid()) {
            RecordEnd(it->process, status);
        }
        end.process = std::move(it->process);
        if (it->watch >= 0) {
            ::epoll_ctl(wake_, EPOLL_CTL_DEL, it->watch, nullptr);
            ::close(it->watch);
        }
        ended.push_back(std::move(end));
        it = children_.erase(it);
    }
    return ended;
}

} // namespace zr
