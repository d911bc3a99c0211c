#include "platform/Process.h"
#include "platform/SystemError.h"

#include "Handle.h"
#include "WideText.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <windows.h>
// The shell's header after windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

namespace zr {

using win32::Narrow;
using win32::UniqueHandle;
using win32::Widen;

namespace {

// The POSIX numbers of the two stops, so that a stopped run reads the same on either system.
constexpr int kStopSignal = 15;
constexpr int kKillSignal = 9;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Process handles of children whose ProcessHandle went away before they ended; closed by
// ReapChildren once they have.
std::mutex g_pendingMutex;
std::vector<HANDLE> g_pending;

// A process group: the job object that holds a child started with ownProcessGroup and all it
// starts in turn, named by the child's pid. Where no job could be made (a parent's job that
// allows none inside it) the group is the child alone, through a handle of its own.
struct Group {
    ProcessId leader = -1;
    UniqueHandle job;
    UniqueHandle alone;
    // The stop made by SignalProcessGroup, 0 for none: the leader's exit code then tells it.
    int stopSignal = 0;
};
std::mutex g_groupsMutex;
std::vector<Group> g_groups;

std::vector<Group>::iterator FindGroup(ProcessId leader) {
    return std::find_if(g_groups.begin(), g_groups.end(),
                        [leader](const Group& group) { return group.leader == leader; });
}

bool GroupRunning(const Group& group) {
    if (group.job.Valid()) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        return ::QueryInformationJobObject(group.job.Get(), JobObjectBasicAccountingInformation,
                                           &info, sizeof info, nullptr) &&
               info.ActiveProcesses > 0;
    }
    return group.alone.Valid() && ::WaitForSingleObject(group.alone.Get(), 0) == WAIT_TIMEOUT;
}

// Makes the started (and still suspended) process the leader of a group of its own.
void AddGroup(ProcessId leader, HANDLE process) {
    Group group;
    group.leader = leader;
    group.job.Reset(::CreateJobObjectW(nullptr, nullptr));
    if (!group.job.Valid() || !::AssignProcessToJobObject(group.job.Get(), process)) {
        group.job.Reset();
        HANDLE self = ::GetCurrentProcess();
        HANDLE alone = nullptr;
        if (::DuplicateHandle(self, process, self, &alone, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            group.alone.Reset(alone);
        }
    }
    std::lock_guard<std::mutex> lock(g_groupsMutex);
    // A pid is used again once its process is gone: an earlier group of that number is over.
    if (auto old = FindGroup(leader); old != g_groups.end()) {
        g_groups.erase(old);
    }
    g_groups.push_back(std::move(group));
}

// How a process that has ended ended: its exit code, and the stop that ended it.
void RecordEnd(ProcessHandle& process) {
    DWORD code = 0;
    if (process.Native() == NoProcessHandle || !::GetExitCodeProcess(process.Native(), &code)) {
        process.SetEnded(0, std::nullopt);
        return;
    }
    std::optional<int> signal;
    std::lock_guard<std::mutex> lock(g_groupsMutex);
    if (auto group = FindGroup(process.Pid()); group != g_groups.end()) {
        if (group->stopSignal != 0 && code == 128u + static_cast<DWORD>(group->stopSignal)) {
            signal = group->stopSignal;
        }
        group->stopSignal = 0;
    }
    process.SetEnded(code, signal);
}

// A handle that the child inherits: a copy of handle, or the null device when there is none.
UniqueHandle Inheritable(HANDLE handle, DWORD nullAccess) {
    HANDLE self = ::GetCurrentProcess();
    HANDLE copy = nullptr;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle(copy);
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(::CreateFileW(L"NUL", nullAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr));
}

// The attribute list that passes the child exactly the given handles and no other.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ok_ = ::InitializeProcThreadAttributeList(list, 1, 0, &size) != 0;
        if (ok_ && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                handles_.data(), handles_.size() * sizeof(HANDLE),
                                                nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list);
            ok_ = false;
        }
    }
    ~HandleList() {
        if (ok_) {
            ::DeleteProcThreadAttributeList(Get());
        }
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    bool Ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    bool ok_ = false;
};

// Where the first argument of a command line ends (quotes group, as SplitCommandLine reads).
std::size_t FirstArgumentEnd(const std::string& line) {
    std::size_t i = line.find_first_not_of(" \t");
    bool quoted = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && (line[i] == ' ' || line[i] == '\t')) {
            break;
        }
    }
    return std::min(i, line.size());
}

// The line with its program made absolute from the caller's folder when it is a relative path
// and the child gets a folder of its own: Windows would look for a ".bat" file from the
// child's folder, and this is the rule of the other systems too.
std::string WithProgramFromCallersFolder(const std::string& commandLine,
                                         const ProcessOptions& options) {
    const std::string program = SplitCommandLine(commandLine).front();
    const bool relative = program.find_first_of("\\/") != std::string::npos &&
                          program.front() != '\\' && program.front() != '/' &&
                          !(program.size() >= 2 && program[1] == ':');
    if (options.workingDirectory.empty() || !relative) {
        return commandLine;
    }
    const std::wstring wide = Widen(program);
    std::vector<wchar_t> full(MAX_PATH);
    DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length + 1);
        length =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        return commandLine;
    }
    return "\"" + Narrow(std::wstring(full.data(), length)) + "\"" +
           commandLine.substr(FirstArgumentEnd(commandLine));
}

// Starts the command line with standard input on the null device, standard output and error
// inherited or sent to options.outputFile, and no other handle passed on; no console window.
// CreateProcessW finds the program as Windows does (the program's folder, the current folder,
// the system folders, PATH) and runs a ".bat" or ".cmd" file through cmd.exe. An empty handle when
// the start failed, with the system's error in systemError; captureFailure tells why a bounded
// capture asked for could not be made.
ProcessHandle Spawn(const std::string& commandLine, const ProcessOptions& options,
                    std::string& captureFailure, DWORD& systemError) {
    // The system's error of the call that failed, kept before anything else can change it.
    const auto failed = [&systemError] {
        systemError = ::GetLastError();
        return ProcessHandle();
    };
    UniqueHandle input = Inheritable(nullptr, GENERIC_READ);
    UniqueHandle output;
    UniqueHandle error;
    if (!options.outputFile.empty() && options.boundedOutput) {
        // The capture's write end closes here with the object, once the child has its copy:
        // after the start the program holds nothing of the run's output.
        const OutputCapture capture(options.outputFile);
        captureFailure = capture.Failure();
        output = Inheritable(capture.Ok() ? capture.Descriptor() : nullptr, GENERIC_WRITE);
    } else if (!options.outputFile.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        output.Reset(::CreateFileW(Widen(options.outputFile).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output.Valid()) {
            return failed();
        }
    } else {
        output = Inheritable(::GetStdHandle(STD_OUTPUT_HANDLE), GENERIC_WRITE);
        error = Inheritable(::GetStdHandle(STD_ERROR_HANDLE), GENERIC_WRITE);
    }
    if (!input.Valid() || !output.Valid()) {
        return failed();
    }
    std::vector<HANDLE> passed{input.Get(), output.Get()};
    if (error.Valid()) {
        passed.push_back(error.Get());
    }
    HandleList handles(passed);
    if (!handles.Ok()) {
        return failed();
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = output.Get();
    startup.StartupInfo.hStdError = error.Valid() ? error.Get() : output.Get();
    startup.lpAttributeList = handles.Get();

    // Held suspended until it is in its job, so that nothing it starts escapes the group.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (options.ownProcessGroup) {
        flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
    }
    std::wstring line = Widen(WithProgramFromCallersFolder(commandLine, options));
    const std::wstring directory = Widen(options.workingDirectory);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                          &started)) {
        return failed();
    }
    const UniqueHandle thread(started.hThread);
    const auto pid = static_cast<ProcessId>(started.dwProcessId);
    if (options.ownProcessGroup) {
        AddGroup(pid, started.hProcess);
        ::ResumeThread(started.hThread);
    }
    return ProcessHandle(pid, started.hProcess);
}

// COM for the shell's call on this thread, for as long as the object lives.
class ComForShell {
public:
    ComForShell()
        : ok_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForShell() {
        if (ok_) {
            ::CoUninitialize();
        }
    }
    ComForShell(const ComForShell&) = delete;
    ComForShell& operator=(const ComForShell&) = delete;

private:
    bool ok_;
};

} // namespace

void ProcessHandle::Release() {
    if (native_ != NoProcessHandle) {
        bool closeNow = exitCode_.has_value() || ::WaitForSingleObject(native_, 0) != WAIT_TIMEOUT;
        if (!closeNow) {
            try {
                std::lock_guard<std::mutex> lock(g_pendingMutex);
                g_pending.push_back(native_);
            } catch (...) {
                closeNow = true; // out of memory: the end is simply not known any more
            }
        }
        if (closeNow) {
            ::CloseHandle(native_);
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
    if (pid_ <= 0 || native_ == NoProcessHandle) {
        return false;
    }
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (::WaitForSingleObject(native_, wait) != WAIT_OBJECT_0) {
        return false;
    }
    RecordEnd(*this);
    return true;
}

ProcessHandle StartProcess(const std::string& commandLine, const ProcessOptions& options) {
    ReapChildren();
    // The line is checked as the other systems split it; Windows hands it to the child whole.
    try {
        SplitCommandLine(commandLine);
    } catch (const CommandLineError& e) {
        std::string reason = e.what();
        reason.front() =
            static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
        throw ProcessStartError(commandLine, reason);
    }
    const std::int64_t startedMs = SteadyMs();
    std::string captureFailure;
    DWORD error = 0;
    ProcessHandle process = Spawn(commandLine, options, captureFailure, error);
    if (process.Pid() <= 0) {
        if (options.boundedOutput && captureFailure.empty()) {
            RemoveFile(options.outputFile);
        }
        throw ProcessStartError(commandLine, SystemErrorText(static_cast<long>(error)));
    }
    process.SetStartedMs(startedMs);
    process.SetCaptureFailure(std::move(captureFailure));
    return process;
}

void ReapChildren() {
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        g_pending.erase(std::remove_if(g_pending.begin(), g_pending.end(),
                                       [](HANDLE process) {
                                           if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                                               return false;
                                           }
                                           ::CloseHandle(process);
                                           return true;
                                       }),
                        g_pending.end());
    }
    // A group is over once its last process has ended, and its stop has been told.
    std::lock_guard<std::mutex> lock(g_groupsMutex);
    g_groups.erase(std::remove_if(g_groups.begin(), g_groups.end(),
                                  [](const Group& group) {
                                      return group.stopSignal == 0 && !GroupRunning(group);
                                  }),
                   g_groups.end());
}

std::size_t PendingChildren() {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    return g_pending.size();
}

bool SignalProcessGroup(ProcessId group, bool kill) {
    if (group <= 0 || group == CurrentProcessId()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_groupsMutex);
    const auto found = FindGroup(group);
    if (found == g_groups.end() || !GroupRunning(*found)) {
        return false;
    }
    const int signal = kill ? kKillSignal : kStopSignal;
    const UINT code = 128u + static_cast<UINT>(signal);
    const bool ended = found->job.Valid() ? ::TerminateJobObject(found->job.Get(), code) != 0
                                          : ::TerminateProcess(found->alone.Get(), code) != 0;
    if (ended) {
        found->stopSignal = signal;
    }
    return ended;
}

bool ProcessGroupExists(ProcessId group) {
    if (group <= 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_groupsMutex);
    const auto found = FindGroup(group);
    return found != g_groups.end() && GroupRunning(*found);
}

ProcessId CurrentProcessId() {
    return static_cast<ProcessId>(::GetCurrentProcessId());
}

ProcessHandle ShellOpen(const std::string& target) {
    ReapChildren();
    const std::int64_t startedMs = SteadyMs();
    // The line's first argument is what is opened, the rest its parameters.
    const std::size_t split = FirstArgumentEnd(target);
    std::string file = target.substr(0, split);
    file.erase(0, file.find_first_not_of(" \t"));
    file.erase(std::remove(file.begin(), file.end(), '"'), file.end());
    std::string parameters = target.substr(split);
    parameters.erase(0, parameters.find_first_not_of(" \t"));
    if (file.empty()) {
        throw ProcessStartError(target, SystemErrorText(ERROR_FILE_NOT_FOUND));
    }
    const std::wstring wideFile = Widen(file);
    const std::wstring wideParameters = Widen(parameters);
    const std::wstring directory = Widen(ExtractFilePath(file));

    const ComForShell com;
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof open;
    open.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    open.lpFile = wideFile.c_str();
    open.lpParameters = wideParameters.empty() ? nullptr : wideParameters.c_str();
    open.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    open.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&open)) {
        throw ProcessStartError(target, SystemErrorText(static_cast<long>(::GetLastError())));
    }
    // No process when the document went to a program already running: nothing to follow.
    if (open.hProcess == nullptr) {
        throw ProcessStartError(target,
                                "ouvert par un programme déjà lancé, sans processus à suivre");
    }
    const auto pid = static_cast<ProcessId>(::GetProcessId(open.hProcess));
    AddGroup(pid, open.hProcess);
    ProcessHandle process(pid, open.hProcess);
    process.SetStartedMs(startedMs);
    return process;
}

namespace {

// Run by the thread pool when a watched child ends: wakes whoever waits on the watcher.
void CALLBACK ChildEnded(PVOID wake, BOOLEAN /*timedOut*/) {
    ::SetEvent(wake);
}

} // namespace

ChildWatcher::ChildWatcher() {
    // Reset by TakeEnded before it looks, so that no end is missed between the two.
    wake_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ChildWatcher::~ChildWatcher() {
    for (Child& child : children_) {
        if (child.watch != NoWaitHandle) {
            ::UnregisterWaitEx(child.watch, INVALID_HANDLE_VALUE);
        }
    }
    if (wake_ != NoWaitHandle) {
        ::CloseHandle(wake_);
    }
}

void ChildWatcher::Watch(ProcessHandle process, std::uint64_t tag) {
    if (process.Pid() <= 0) {
        return;
    }
    Child child;
    child.tag = tag;
    child.startMs = process.StartedMs() != 0 ? process.StartedMs() : SteadyMs();
    if (wake_ != NoWaitHandle && process.Native() != NoProcessHandle) {
        HANDLE wait = nullptr;
        if (::RegisterWaitForSingleObject(&wait, process.Native(), ChildEnded, wake_, INFINITE,
                                          WT_EXECUTEONLYONCE)) {
            child.watch = wait;
        }
    }
    child.process = std::move(process);
    children_.push_back(std::move(child));
}

std::vector<ChildWatcher::Ended> ChildWatcher::TakeEnded() {
    if (wake_ != NoWaitHandle) {
        ::ResetEvent(wake_);
    }
    std::vector<Ended> ended;
    // Every watched child is asked (there are few): this also finds the ends of children that
    // got no wait.
    for (auto it = children_.begin(); it != children_.end();) {
        const NativeProcessHandle native = it->process.Native();
        if (native != NoProcessHandle && ::WaitForSingleObject(native, 0) == WAIT_TIMEOUT) {
            ++it;
            continue;
        }
        if (it->watch != NoWaitHandle) {
            ::UnregisterWaitEx(it->watch, INVALID_HANDLE_VALUE);
        }
        Ended end;
        end.tag = it->tag;
        end.durationMs = SteadyMs() - it->startMs;
        RecordEnd(it->process);
        end.process = std::move(it->process);
        ended.push_back(std::move(end));
        it = children_.erase(it);
    }
    return ended;
}

} // namespace zr
