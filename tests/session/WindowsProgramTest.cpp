// The real program on Windows where the system, or the console, ends it.
//
// At the end of the user's session the system sends WM_QUERYENDSESSION, then WM_ENDSESSION, to
// every top-level window, and ends the process as soon as WM_ENDSESSION has been handled. The
// program's hidden window must hold that answer until the log has its buffered lines and its
// stop line, and the journal its run and the stop. The test plays the system: it finds the
// running program's hidden window by its class, sends it both messages, and ends the process
// the moment the second one comes back.
//
// Behind its console companion (Duzizurad.com), the program shares the console: what it prints
// shows there as text, and a Ctrl+C typed there stops a running scheduler cleanly, the
// companion ending with the program's exit code.

#include "support/EngineTestSupport.h"
#include "support/JournalSessions.h"

#include "WideText.h"

#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "history/RunJournal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::LatestStop;
using test::TempDir;
using win32::Widen;

// The class of the program's hidden window that hears the end of the session.
constexpr wchar_t kSessionWindowClass[] = L"ZirororiSessionEnd";

// The top-level window of class kSessionWindowClass that the process owns; nullptr when none.
HWND SessionWindowOf(DWORD processId) {
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t name[64];
            if (owner == s->processId && ::GetClassNameW(window, name, 64) > 0 &&
                std::wstring(name) == kSessionWindowClass) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The program runs once per user, and ctest runs these cases side by side: each takes its turn,
// for as long as it lives.
class ProgramTurn {
public:
    ProgramTurn() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\ZirororiProgramTestTurn")) {
        ::WaitForSingleObject(mutex_, INFINITE);
    }
    ~ProgramTurn() {
        ::ReleaseMutex(mutex_);
        ::CloseHandle(mutex_);
    }
    ProgramTurn(const ProgramTurn&) = delete;
    ProgramTurn& operator=(const ProgramTurn&) = delete;

private:
    HANDLE mutex_;
};

// The program and its console companion, copied into a folder of the test's own (the data
// folder then), with a start-up task that leaves a file behind. The programs a case starts end
// before the object goes, and so before its turn ends.
struct ProgramCopy {
    ProgramTurn turn;
    TempDir dir;
    std::string program = dir.File("Duzizurad.exe");
    std::string companion = dir.File("Duzizurad.com");
    std::string marker = dir.File("started.txt");

    ProgramCopy() {
        const std::string built = ZR_DUZIZURAD_PATH;
        fs::copy_file(built, test::Utf8Path(program));
        fs::copy_file(built.substr(0, built.size() - 4) + ".com", test::Utf8Path(companion));
        TTaskStore store(dir.Dir());
        store.CDS().Append();
        store.CDSnom->SetAsString("Demarrage");
        store.CDStache->SetAsString("cmd /c echo run>\"" + marker + "\"");
        store.CDSactif->SetAsBoolean(true);
        store.CDSExecOnStart->SetAsBoolean(true);
        store.CDS().Post();
        store.Save();
    }
};

// The started program; ended at the latest with the object. A program started in the test's
// console (the companion) runs in a job of the test's own, so that the program it starts in
// turn ends with the object too.
class RunningProgram {
public:
    // console: the screen of the console the program shares and writes to (nullptr: none, its
    // output and error go to errorFile).
    RunningProgram(const std::string& program, const std::string& arguments,
                   const std::string& errorFile, HANDLE console = nullptr) {
        if (console) {
            job_ = ::CreateJobObjectW(nullptr, nullptr);
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits);
        }
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE error = console;
        if (!console) {
            error = ::CreateFileW(Widen(errorFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = error;
        startup.hStdError = error;
        std::wstring line = L"\"" + Widen(program) + L"\" " + Widen(arguments);
        if (::CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                             (console ? 0 : CREATE_NO_WINDOW) | CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &process_)) {
            if (job_) {
                ::AssignProcessToJobObject(job_, process_.hProcess);
            }
            ::ResumeThread(process_.hThread);
            ::CloseHandle(process_.hThread);
        }
        if (!console) {
            ::CloseHandle(error);
        }
    }
    ~RunningProgram() {
        if (process_.hProcess) {
            if (job_) {
                ::TerminateJobObject(job_, 1);
            }
            ::TerminateProcess(process_.hProcess, 1);
            ::WaitForSingleObject(process_.hProcess, INFINITE);
            ::CloseHandle(process_.hProcess);
        }
        if (job_) {
            ::CloseHandle(job_);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    DWORD Id() const { return process_.dwProcessId; }
    HANDLE Process() const { return process_.hProcess; }

    // The exit code once the program has ended within a minute; -1 otherwise.
    long WaitForExit() const {
        DWORD code = 0;
        if (::WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(process_.hProcess, &code)) {
            return -1;
        }
        return static_cast<long>(code);
    }

private:
    HANDLE job_ = nullptr;
    PROCESS_INFORMATION process_{};
};

// Waits up to a minute, far beyond a normal start, for the process's session window.
HWND WaitForSessionWindow(const RunningProgram& program) {
    for (int i = 0; i < 600; ++i) {
        if (HWND window = SessionWindowOf(program.Id())) {
            return window;
        }
        if (::WaitForSingleObject(program.Process(), 0) == WAIT_OBJECT_0) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

// Both modes: windowless, and the window (on Qt's offscreen platform: the hidden window is the
// program's own, whatever Qt draws on).
TEST(WindowsSessionEnd, TheLogAndTheJournalAreWholeWhenTheSystemEndsTheProcess) {
    struct Mode {
        const char* name;
        const char* arguments;
    };
    for (const Mode& mode : {Mode{"windowless", "-nogui"}, Mode{"window", "-platform offscreen"}}) {
        SCOPED_TRACE(mode.name);
        ProgramCopy copy;
        const std::string errors = copy.dir.File("errors.txt");
        RunningProgram program(copy.program, mode.arguments, errors);
        ASSERT_TRUE(program.Started()) << "error " << ::GetLastError();
        ASSERT_TRUE(test::WaitForFile(copy.marker)) << test::ReadText(errors);
        // The run's end taken: the journal has its row (the log's lines may still wait).
        const std::unique_ptr<TRunJournal> journal = TRunJournal::OpenReadOnly(copy.dir.Dir());
        for (int i = 0; i < 600 && (journal->Latest(1).empty() || !journal->Latest(1)[0].Ended);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const HWND window = WaitForSessionWindow(program);
        ASSERT_NE(window, nullptr) << test::ReadText(errors);

        // The session may end: the program agrees.
        DWORD_PTR answer = 0;
        ASSERT_NE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                        SMTO_NORMAL, 10000, &answer),
                  0);
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        // The session ends: once the message is handled the system ends the process, so does
        // the test. The answer comes back when the program has ended on its own.
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000,
                              &answer);
        ::TerminateProcess(program.Process(), 1);
        ::WaitForSingleObject(program.Process(), INFINITE);

        const std::vector<RunRow> rows = journal->Latest(10);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].TaskName, "Demarrage");
        EXPECT_EQ(rows[0].ResultText(), "OK");
        EXPECT_NE(LatestStop(journal->FileName()), 0);
        const std::string log = test::ReadText(copy.dir.File("Duzizurad.exe.log.txt"));
        EXPECT_NE(log.find(" - Lancement de la tâche : Demarrage"), std::string::npos) << log;
        EXPECT_NE(log.find(" - Arrêt du log - "), std::string::npos) << log;
    }
}

// A console of the test's own (under ctest it has none), whose screen the test reads back.
// The test itself lets the console's Ctrl+C and Ctrl+Break go by.
class TestConsole {
public:
    TestConsole() {
        ::FreeConsole();
        ::AllocConsole();
        ::SetConsoleCtrlHandler(LetGoBy, TRUE);
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        screen_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                nullptr);
    }
    ~TestConsole() {
        ::CloseHandle(screen_);
        ::SetConsoleCtrlHandler(LetGoBy, FALSE);
        ::FreeConsole();
    }
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    HANDLE Screen() const { return screen_; }

    // The characters of the screen's first lines, line after line. Wine's console without a
    // window tells neither the screen's size nor how many characters it gave: a fixed part of
    // the screen is read, and the cells never written stay blank.
    std::wstring Text() const {
        std::wstring text(80 * 50, L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen_, text.data(), static_cast<DWORD>(text.size()),
                                      COORD{0, 0}, &read);
        return text;
    }

private:
    static BOOL WINAPI LetGoBy(DWORD /*controlType*/) { return TRUE; }

    HANDLE screen_ = INVALID_HANDLE_VALUE;
};

// What the program prints reaches the console as text, accents included, whatever the
// console's code page; the companion ends with the program's exit code.
TEST(ConsoleCompanion, PrintsInTheConsoleAndEndsWithTheProgramsCode) {
    ProgramCopy copy;
    TestConsole console;
    {
        RunningProgram list(copy.companion, "-list", {}, console.Screen());
        ASSERT_TRUE(list.Started()) << "error " << ::GetLastError();
        EXPECT_EQ(list.WaitForExit(), 0);
    }
    {
        RunningProgram wrong(copy.companion, "-bogus", {}, console.Screen());
        EXPECT_EQ(wrong.WaitForExit(), 1);
    }
    const std::wstring screen = console.Text();
    EXPECT_NE(screen.find(L"T\u00e2che"), std::wstring::npos);
    EXPECT_NE(screen.find(L"Demarrage"), std::wstring::npos);
    EXPECT_NE(screen.find(L"Option inconnue : -bogus"), std::wstring::npos);
}

// A Ctrl+C typed in the console stops the windowless scheduler that the companion relays as it
// stops one started without it: cleanly, the log and the journal whole; the companion waits for
// it and ends with its code. A Ctrl+Break takes the same path in both programs; Wine does not
// send one (GenerateConsoleCtrlEvent refuses it with ERROR_INVALID_HANDLE).
TEST(ConsoleCompanion, ACtrlCStopsTheRelayedSchedulerCleanly) {
    ProgramCopy copy;
    TestConsole console;
    RunningProgram companion(copy.companion, "-nogui", {}, console.Screen());
    ASSERT_TRUE(companion.Started()) << "error " << ::GetLastError();
    ASSERT_TRUE(test::WaitForFile(copy.marker)) << win32::Narrow(console.Text());
    // Sent to every process of the console, the test's own included, as the console does with
    // the key typed there.
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << "error " << ::GetLastError();
    EXPECT_EQ(companion.WaitForExit(), 0);

    const std::unique_ptr<TRunJournal> journal = TRunJournal::OpenReadOnly(copy.dir.Dir());
    EXPECT_NE(LatestStop(journal->FileName()), 0);
    const std::string log = test::ReadText(copy.dir.File("Duzizurad.exe.log.txt"));
    EXPECT_NE(log.find(" - Arrêt du zirorori : signal 2 reçu"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Arrêt du log - "), std::string::npos) << log;
}

} // namespace
} // namespace zr
