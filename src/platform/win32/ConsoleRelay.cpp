#include "platform/ConsoleRelay.h"

#include "CommandLineRules.h"
#include "Handle.h"
#include "WideText.h"

#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace zr {

using win32::UniqueHandle;
using win32::Widen;

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// The length of the longest prefix of bytes that ends on a whole UTF-8 character: the rest
// waits for the next read.
std::size_t WholeCharacters(const std::string& bytes) {
    std::size_t end = bytes.size();
    // A character is at most four bytes: look back over at most three continuation bytes.
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        end = length > back ? bytes.size() - back : bytes.size();
        break;
    }
    return end;
}

// Copies the program's UTF-8 output from pipe to the console, as UTF-16 text: the console shows
// it whatever its code page.
void RelayToConsole(HANDLE pipe, HANDLE console) {
    std::string pending;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        pending.append(buffer, read);
        const std::size_t whole = WholeCharacters(pending);
        const std::wstring text = Widen(pending.substr(0, whole));
        pending.erase(0, whole);
        DWORD written = 0;
        ::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    if (!pending.empty()) {
        const std::wstring text = Widen(pending);
        DWORD written = 0;
        ::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

// One standard stream of the child: this process's own handle when it is a file or a pipe
// (the bytes go there as they are), else a pipe read by a thread that writes to the console.
class Stream {
public:
    explicit Stream(DWORD which) : own_(::GetStdHandle(which)) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (IsConsole(own_)) {
            HANDLE read = nullptr;
            HANDLE write = nullptr;
            if (::CreatePipe(&read, &write, &inherit, 0)) {
                ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
                read_.Reset(read);
                childEnd_.Reset(write);
            }
        } else if (own_ != nullptr && own_ != INVALID_HANDLE_VALUE) {
            HANDLE self = ::GetCurrentProcess();
            HANDLE copy = nullptr;
            if (::DuplicateHandle(self, own_, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
                childEnd_.Reset(copy);
            }
        }
    }
    ~Stream() { Finish(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The handle the child writes to (nullptr: none).
    HANDLE ChildEnd() const { return childEnd_.Get(); }

    // Once the child has its copy: the relay starts, and this process keeps no write end.
    void Start() {
        childEnd_.Reset();
        if (read_.Valid()) {
            relay_ = std::thread(RelayToConsole, read_.Get(), own_);
        }
    }
    // Waits until everything the child wrote has reached the console.
    void Finish() {
        if (relay_.joinable()) {
            relay_.join();
        }
    }

private:
    HANDLE own_;
    UniqueHandle read_;
    UniqueHandle childEnd_;
    std::thread relay_;
};

std::wstring OwnFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            std::wstring file(path.data(), length);
            return file.substr(0, file.find_last_of(L"\\/") + 1);
        }
        path.resize(path.size() * 2);
    }
}

void WriteError(const std::string& message) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (IsConsole(error)) {
        const std::wstring text = Widen(message + "\n");
        ::WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        const std::string text = message + "\r\n";
        ::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

// The program started, while this process waits for it.
HANDLE g_program = nullptr;

// The program shares this console (it joins it as it starts): a Ctrl+C, a Ctrl+Break or the
// console's close reach it too, and it answers them itself (a running scheduler stops
// cleanly, its log and journal whole; a command ends at once). This process stays to relay
// the program's last words and its exit code: it ignores Ctrl+C and Ctrl+Break, and on the
// console's close, the log-off or the shut-down (after which the system ends this process as
// soon as the handler returns) it waits for the program's end.
BOOL WINAPI OnControlEvent(DWORD controlType) {
    if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT && g_program) {
        ::WaitForSingleObject(g_program, INFINITE);
    }
    return TRUE;
}

} // namespace

int RunBesideInConsole(const std::string& programFile) {
    const std::wstring own = ::GetCommandLineW();
    const std::wstring program = OwnFolder() + Widen(programFile);
    std::wstring line = L"\"" + program + L"\"" + own.substr(win32::ProgramWordEnd(own));

    Stream output(STD_OUTPUT_HANDLE);
    Stream error(STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output.ChildEnd();
    startup.hStdError = error.ChildEnd();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started)) {
        const DWORD reason = ::GetLastError();
        WriteError("Impossible de lancer " + win32::Narrow(program) + " : " +
                   win32::WindowsErrorMessage(reason));
        return 1;
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    g_program = process.Get();
    ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
    output.Start();
    error.Start();
    ::WaitForSingleObject(process.Get(), INFINITE);
    output.Finish();
    error.Finish();
    DWORD code = 1;
    ::GetExitCodeProcess(process.Get(), &code);
    return static_cast<int>(code);
}

} // namespace zr
