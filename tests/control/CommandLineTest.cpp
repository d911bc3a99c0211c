/*
 * Checks the command line from its arguments to its exit code, its two output streams and the
 * handler it ends up asking. Most tests go through RunWith, which serves a RecordingHandler filled
 * by FillInstance over a real control endpoint, runs the command in this process and returns what
 * was printed and which calls arrived. Others run the command in a second process, or against a
 * listener of another account. The last tests compare the terminal, TSV and JSON forms of the same
 * data, so the expected texts there depend on the values in FillInstance. The serving loop has to
 * end before the recorded calls are read.
 */
#include "cli/CommandLine.h"
#include "cli/OutputFormat.h"
#include "control/ControlServer.h"
#include "platform/LocalFormat.h"

#include "control/ControlTestSupport.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include "support/ChildProcess.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif

namespace zr {
namespace {

using namespace std::chrono_literals;
using test::RecordingHandler;
using test::ServerLoop;
using test::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// 2026-12-17 08:00 and 2026-12-16 22:00:00 to 22:00:01.5.
const TDateTime NextMorning = EncodeDateTime({2026, 12, 17}, {8, 0});
const TDateTime LastEvening = EncodeDateTime({2026, 12, 16}, {22, 0});
// One second and a half after the start, matching DurationMs 1500 below. The JSON test relies on
// the half second: "fin" reads 22:00:01 while "dureeMs" keeps 1500.
const TDateTime LastEveningEnd = EncodeDateTime({2026, 12, 16}, {22, 0, 1, 500});

// Gives the instance two tasks and two runs chosen to differ in nearly every column: one task
// plain and scheduled, the other running with a name full of special characters. The expected
// texts of the format tests spell these values out, so a change here has to be carried over there.
void FillInstance(RecordingHandler& handler) {
    // Run 7 can be stopped. Run 8 is in the history but not in this list, so "-stop-run 8" is
    // answered with "Exécution inconnue".
    handler.runningRuns = {7};
    TaskSummary save;
    save.Name = "Sauvegarde";
    save.CommandLine = "/usr/bin/rsync -a ~/ /media/copie/";
    save.Active = true;
    save.Times = {"08:00", "12:30"};
    save.NextStart = NextMorning;
    save.NextStartText = DateTimeText(NextMorning);
    save.LastResult = "OK";
    TaskSummary evening;
    evening.Name = "Été \"soir\"\t\x1B[31m";
    // The backslashes have to come out doubled in both TSV and JSON.
    evening.CommandLine = "C:\\outils\\rapport.bat";
    evening.StartsWithSession = true;
    evening.SelectDays = true;
    // Monday first: the first and fifth entries give "lun ven" in the terminal, "1,5" in TSV and
    // [1, 5] in JSON.
    evening.Days = {true, false, false, false, true, false, false};
    evening.Running = true;
    evening.LastResult = "en cours";
    handler.tasks = {save, evening};
    // Naming the task here makes "-run" on it fail with "Tâche déjà en cours".
    handler.running = {evening.Name};

    RunRow ok;
    ok.Id = 7;
    ok.TaskName = "Sauvegarde";
    ok.CommandLine = save.CommandLine;
    ok.Trigger = RunTrigger::Slot;
    // Slot 1 with its time of 22:00 is what the history shows as "H1 22:00"; the other run has no
    // slot and shows "à la demande".
    ok.Slot = 1;
    ok.SlotTime = EncodeTime(22, 0, 0);
    ok.Started = LastEvening;
    ok.Ended = LastEveningEnd;
    ok.DurationMs = 1500;
    ok.ExitCode = 0;
    ok.OutputFile = "/tmp/7.txt";
    RunRow failed;
    failed.Id = 8;
    failed.TaskName = evening.Name;
    failed.CommandLine = evening.CommandLine;
    failed.Trigger = RunTrigger::RunNow;
    failed.Started = LastEvening;
    // This run has a failure message but no end, duration or exit code, so its duration cell is
    // expected empty. The escape and bell characters in the message must be made visible when
    // printed.
    failed.Failure = "Impossible de lancer le process \x1B]0;titre\x07";
    // Run 8 comes before run 7, and the history is expected in this same order.
    handler.runs = {failed, ok};
    // Holds an escape sequence, a carriage return and no final line feed. The terminal form shows
    // the escape as text, turns the carriage return into a space and ends the last line; JSON
    // keeps each of these characters, escaped.
    handler.outputs[7] = "copie faite\n\x1B[2Jeffacé\r\nfin";
}

// Editing: a running instance whose window holds edits not saved.
enum class Instance { Running, Editing, None, StaleSocket };

// What one run of the command line left behind. The code is empty when the arguments are not a
// command and the program should start normally.
struct Result {
    std::optional<int> code;
    std::string out;
    std::string err;
    std::vector<std::string> instanceCalls;
    std::vector<std::string> fileCalls;
    // Counted apart from fileCalls, so that an attempt to open the files shows even when opening
    // them throws and no handler is ever called.
    int filesOpened = 0;
};

// Runs the command line against an instance of the kind asked for, with a file reader that
// answers from a handler of its own (or fails).
Result RunWith(const std::vector<std::string>& arguments, Instance instance,
               bool filesUnreadable = false) {
    // Declared first, so it is destroyed last, after the server whose path was derived from it.
    TempDir dir;
    const std::string path = test::ControlPath(dir);
    RecordingHandler running;
    FillInstance(running);
    RecordingHandler files;
    TaskSummary offline;
    offline.Name = "Hors ligne";
    files.tasks = {offline};
    Result result;

    // The order matters: the loop refers to the server, and locals are destroyed in reverse, so
    // the loop goes first.
    std::optional<ControlServer> server;
    std::optional<ServerLoop> loop;
    if (instance == Instance::Editing) {
        // Set before the server exists, so no request can be answered without it.
        running.stopRefusal = "Zirorori n'a pas été arrêté : modifications non enregistrées.";
    }
    if (instance == Instance::Running || instance == Instance::Editing) {
        server.emplace(path, running, 300ms);
        // A stop ends the instance, as the program's own loop would.
        loop.emplace(*server, [&] {
            // Until a stop has been asked for, the callback leaves the server in place. In the
            // Editing case the handler has a refusal to give, and the command is expected to
            // report that text and not a stop.
            if (!running.StopAsked()) {
                return false;
            }
            // "-stop" waits for the instance to go, so the server has to disappear here, while
            // RunCommandLine is still waiting for it.
            server.reset();
            return true;
        });
    } else if (instance == Instance::StaleSocket) {
#ifndef _WIN32
        // Binding creates the socket file and closing the descriptor does not remove it, so the
        // path exists with nobody listening, as after a killed process. A connection to it is
        // refused, and the command line must treat that as no instance.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
#endif
        // A pipe leaves nothing behind when its instance is killed: there it is no instance.
    }
    std::ostringstream out;
    std::ostringstream err;
    const CommandLineContext context{path,
                                     [&]() -> std::unique_ptr<IControlHandler> {
                                         // Counted before the possible throw, so the unreadable
                                         // case still records one attempt.
                                         ++result.filesOpened;
                                         if (filesUnreadable) {
                                             throw std::runtime_error(
                                                 "Fichier des tâches illisible");
                                         }
                                         // The command line owns the handler it receives and
                                         // destroys it when done. This one passes calls on to
                                         // files, which lives in this function, so the calls can
                                         // still be read afterwards.
                                         return std::make_unique<test::ForwardingHandler>(files);
                                     },
                                     out, err};
    result.code = RunCommandLine(arguments, context);
    // Ends the serving before running.Calls() is read below, so no request can still be adding to
    // the list.
    loop.reset();
    result.out = out.str();
    result.err = err.str();
    result.instanceCalls = running.Calls();
    result.fileCalls = files.Calls();
    return result;
}

// One row of the table below. The standard output is searched for a part, while the standard error
// is compared whole, so a stray message on an otherwise successful command fails its case.
struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    Instance instance;
    // No value means that the arguments do not form a command and the caller goes on to start the
    // program.
    std::optional<int> code;
    std::string out; // found in the standard output
    std::string err; // the standard error, whole
    std::vector<std::string> instanceCalls;
    std::vector<std::string> fileCalls;
    // Defaulted so that only the case about unreadable files has to mention it.
    bool filesUnreadable = false;
};

// Pins down who answers each command. "-list" and "-history" ask the instance and fall back on the
// files when there is none; "-run", "-reload", "-stop", "-raise" and "-stop-run" need an instance
// and end with ExitNoInstance. Arguments that are wrong in themselves, such as an unknown option,
// two commands or a run number of "sept", are refused with both call lists empty, even though an
// instance is running.
TEST(CommandLine, ExitCodesMessagesAndWhoIsAsked) {
    const std::string noInstance = "Aucune instance de Zirorori n'est lancée\n";
    const CommandCase cases[] = {
        {"no argument starts the program", {}, Instance::Running, std::nullopt, "", "", {}, {}},
        {"start options start the program",
         {"-register", "-SHOW", "-nogui"},
         Instance::None,
         std::nullopt,
         "",
         "",
         {},
         {}},
        {"toolkit options start the program",
         {"-platform", "offscreen"},
         Instance::None,
         std::nullopt,
         "",
         "",
         {},
         {}},
        {"two-dash toolkit options and a value after '=' start the program",
         {"--platform", "offscreen", "-style=fusion", "--NOGUI"},
         Instance::None,
         std::nullopt,
         "",
         "",
         {},
         {}},
        {"an unknown option starts nothing",
         {"-nogui", "-v"},
         Instance::Running,
         ExitRefused,
         "",
         "Option inconnue : -v\nUsage : Duzizurad [option...]\n",
         {},
         {}},
        {"a stray word starts nothing",
         {"liste"},
         Instance::Running,
         ExitRefused,
         "",
         "Option inconnue : liste\nUsage : Duzizurad [option...]\n",
         {},
         {}},
        {"help", {"-help"}, Instance::None, ExitDone, "-register", "", {}, {}},
        {"help, short", {"-h"}, Instance::Running, ExitDone, "-register", "", {}, {}},
        {"help, question mark", {"-?"}, Instance::Running, ExitDone, "-register", "", {}, {}},
        {"help, two dashes", {"--help"}, Instance::Running, ExitDone, "-register", "", {}, {}},
        {"version",
         {"--version"},
         Instance::Running,
         ExitDone,
         "Zirorori " ZR_VERSION "\n",
         "",
         {},
         {}},
        {"version, one dash", {"-version"}, Instance::None, ExitDone, "Zirorori ", "", {}, {}},
        {"a command with two dashes",
         {"--list", "--tsv"},
         Instance::Running,
         ExitDone,
         "Sauvegarde",
         "",
         {"list"},
         {}},
        {"list asks the instance",
         {"-list"},
         Instance::Running,
         ExitDone,
         "Sauvegarde",
         "",
         {"list"},
         {}},
        {"options ignore case",
         {"-LIST"},
         Instance::Running,
         ExitDone,
         "Sauvegarde",
         "",
         {"list"},
         {}},
        {"list reads the files without an instance",
         {"-list"},
         Instance::None,
         ExitDone,
         "Hors ligne",
         "",
         {},
         {"list"}},
        {"a stale socket is no instance",
         {"-list"},
         Instance::StaleSocket,
         ExitDone,
         "Hors ligne",
         "",
         {},
         {"list"}},
        {"unreadable files",
         {"-list"},
         Instance::None,
         ExitRefused,
         "",
         "Fichier des tâches illisible\n",
         {},
         {},
         true},
        {"run",
         {"-run", "Sauvegarde"},
         Instance::Running,
         ExitDone,
         "Tâche lancée : Sauvegarde",
         "",
         {"run Sauvegarde"},
         {}},
        {"run an unknown task",
         {"-run", "Inconnue"},
         Instance::Running,
         ExitRefused,
         "",
         "Tâche inconnue : Inconnue\n",
         {"run Inconnue"},
         {}},
        {"run a running task, its name kept harmless",
         {"-run", "Été \"soir\"\t\x1B[31m"},
         Instance::Running,
         ExitRefused,
         "",
         "Tâche déjà en cours : Été \"soir\"\t\\x1B[31m\n",
         {"run Été \"soir\"\t\x1B[31m"},
         {}},
        {"run without an instance",
         {"-run", "Sauvegarde"},
         Instance::None,
         ExitNoInstance,
         "",
         noInstance,
         {},
         {}},
        {"run with a stale socket",
         {"-run", "Sauvegarde"},
         Instance::StaleSocket,
         ExitNoInstance,
         "",
         noInstance,
         {},
         {}},
        {"run without a name",
         {"-run"},
         Instance::Running,
         ExitRefused,
         "",
         "L'option -run attend une valeur (voir -help)\n",
         {},
         {}},
        {"reload",
         {"-reload"},
         Instance::Running,
         ExitDone,
         "Fichier des tâches relu",
         "",
         {"reload"},
         {}},
        {"reload without an instance",
         {"-reload"},
         Instance::None,
         ExitNoInstance,
         "",
         noInstance,
         {},
         {}},
        {"stop waits for the instance to go",
         {"-stop"},
         Instance::Running,
         ExitDone,
         "Zirorori arrêté",
         "",
         {"stop"},
         {}},
        {"stop refused while the window holds edits",
         {"-stop"},
         Instance::Editing,
         ExitRefused,
         "",
         "Zirorori n'a pas été arrêté : modifications non enregistrées.\n",
         {"stop"},
         {}},
        {"stop without an instance",
         {"-stop"},
         Instance::None,
         ExitNoInstance,
         "",
         noInstance,
         {},
         {}},
        {"raise", {"-raise"}, Instance::Running, ExitDone, "", "", {"show"}, {}},
        {"stop a run",
         {"-stop-run", "7"},
         Instance::Running,
         ExitDone,
         "Arrêt demandé de l'exécution 7",
         "",
         {"stop-run 7"},
         {}},
        {"stop a run that does not go",
         {"-stop-run", "8"},
         Instance::Running,
         ExitRefused,
         "",
         "Exécution inconnue : 8\n",
         {"stop-run 8"},
         {}},
        {"stop a run without an instance",
         {"-stop-run", "7"},
         Instance::None,
         ExitNoInstance,
         "",
         noInstance,
         {},
         {}},
        {"stop a run that is no number",
         {"-stop-run", "sept"},
         Instance::Running,
         ExitRefused,
         "",
         "Numéro d'exécution invalide : sept\n",
         {},
         {}},
        {"raise without an instance",
         {"-raise"},
         Instance::None,
         ExitNoInstance,
         "",
         noInstance,
         {},
         {}},
        {"history of one task",
         {"-history", "Sauvegarde", "-limit", "3"},
         Instance::Running,
         ExitDone,
         "Sauvegarde",
         "",
         {"history 3 Sauvegarde"},
         {}},
        {"history takes no option as a name",
         {"-history", "-tsv"},
         Instance::Running,
         ExitDone,
         "Sauvegarde",
         "",
         {"history 50 "},
         {}},
        {"history without an instance",
         {"-history"},
         Instance::None,
         ExitDone,
         "Aucune exécution",
         "",
         {},
         {"history 50 "}},
        {"output",
         {"-output", "7"},
         Instance::Running,
         ExitDone,
         "copie faite",
         "",
         {"row 7", "row 7", "output 7"},
         {}},
        {"output of an unknown run",
         {"-output", "99"},
         Instance::Running,
         ExitRefused,
         "",
         "Exécution inconnue : 99\n",
         {"row 99"},
         {}},
        {"output of no number",
         {"-output", "sept"},
         Instance::Running,
         ExitRefused,
         "",
         "Numéro d'exécution invalide : sept\n",
         {},
         {}},
        {"unknown option",
         {"-list", "-bogus\x1B"},
         Instance::Running,
         ExitRefused,
         "",
         "Option inconnue : -bogus\\x1B\nUsage : Duzizurad [option...]\n",
         {},
         {}},
        {"start option with a command",
         {"-list", "-register"},
         Instance::Running,
         ExitRefused,
         "",
         "L'option -register ne s'emploie pas avec les commandes\n",
         {},
         {}},
        {"two commands",
         {"-list", "-stop"},
         Instance::Running,
         ExitRefused,
         "",
         "Une seule commande à la fois : -list et -stop\n",
         {},
         {}},
        {"a format alone",
         {"-json"},
         Instance::Running,
         ExitRefused,
         "",
         "Aucune commande indiquée (voir -help)\n",
         {},
         {}},
        {"two formats",
         {"-list", "-json", "-tsv"},
         Instance::Running,
         ExitRefused,
         "",
         "Choisissez -tsv ou -json, pas les deux\n",
         {},
         {}},
        {"bad limit",
         {"-history", "-limit", "0"},
         Instance::Running,
         ExitRefused,
         "",
         "L'option -limit attend un nombre positif\n",
         {},
         {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new instance and new handlers, so recorded calls do not carry over from
        // one case to the next.
        const Result result = RunWith(c.arguments, c.instance, c.filesUnreadable);
        EXPECT_EQ(result.code, c.code);
        EXPECT_THAT(result.out, HasSubstr(c.out));
        EXPECT_EQ(result.err, c.err);
        // Order and number count here: "-output 7" must produce "row 7", "row 7" and "output 7",
        // not just contain them.
        EXPECT_THAT(result.instanceCalls, ElementsAreArray(c.instanceCalls));
        EXPECT_THAT(result.fileCalls, ElementsAreArray(c.fileCalls));
        // The files are read only for a reading command without an instance.
        EXPECT_EQ(result.filesOpened > 0, !c.fileCalls.empty() || c.filesUnreadable);
    }
}

#ifdef _WIN32
// What the other process printed (its results, then its messages) and its exit code.
struct ChildRun {
    // Stays at -1 when the child could not be started or its exit code could not be read; the
    // report then holds the reason or whatever was printed.
    int status = -1;
    std::string report;
};

// One argument of a Windows command line, quoted so that the child reads it back as it is.
std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    // Length of the run of backslashes just before the current character. Windows argument parsing
    // gives backslashes a special meaning only when a quote follows them, so the run has to be
    // known when a quote arrives.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // The run has already been copied once. Adding it again doubles it, and one more
            // backslash escapes the quote: one backslash and a quote become three backslashes and
            // a quote, which the child reads back as the original two characters.
            quoted.append(backslashes + 1, '\\');
            backslashes = 0;
        } else {
            // Any other character ends the run, and its backslashes stay single: C:\outils is
            // passed unchanged.
            backslashes = 0;
        }
        quoted += c;
    }
    // Backslashes at the very end come before the closing quote and must be doubled too. Without
    // this, an argument ending in a backslash would escape the closing quote and swallow the next
    // argument.
    quoted.append(backslashes, '\\');
    return quoted + "\"";
}

// Converts UTF-8 to UTF-16. The length of -1 makes the reported size include the terminating zero,
// which is dropped at the end, so an empty text asks for one character and returns none.
std::wstring Wide(const std::string& text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.pop_back();
    return result;
}

// Runs the command line in another process: the test helper beside this program.
ChildRun RunCommandLineInChild(const std::string& path, const std::vector<std::string>& arguments) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring helper(self, length);
    // Keeps the folder with its separator and replaces the program name: C:\build\tests.exe leads
    // to C:\build\command_line_child.exe. With no separator, npos + 1 is 0 and the bare helper
    // name remains.
    helper = helper.substr(0, helper.find_last_of(L"\\/") + 1) + L"command_line_child.exe";
    // The first word takes the place of the program name, which the helper skips. The path comes
    // next because the helper takes its first argument as the pipe and hands the rest to the
    // command line.
    std::string line = Quoted("command_line_child") + " " + Quoted(path);
    for (const std::string& argument : arguments) {
        line += " " + Quoted(argument);
    }
    // Kept in a modifiable string because CreateProcessW may write into the command line buffer it
    // is given.
    std::wstring commandLine = Wide(line);

    ChildRun run;
    // Makes both ends of the pipe inheritable. The read end has this taken away just after, so the
    // child receives the write end alone.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        run.report = "no pipe";
        return run;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Both streams share one pipe, so an error message of the child also lands in the report.
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // Handle inheritance has to be on, or the child could not use the write end named in startup.
    // The parent's own copy is closed straight after the call: while it stayed open, the reading
    // loop below would not see the end of the pipe.
    const BOOL started =
        ::CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        run.report = "not started: error " + std::to_string(::GetLastError());
        return run;
    }
    char buffer[4096];
    DWORD n = 0;
    // Reads until the child has closed its end, at which point ReadFile fails. This comes before
    // the wait: a child that filled the pipe would block on its output while the parent waited for
    // it to finish.
    while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        run.report.append(buffer, n);
    }
    ::CloseHandle(readEnd);
    // The code is read after the wait, since a process still running reports STILL_ACTIVE in place
    // of an exit code.
    DWORD code = 0;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    if (::GetExitCodeProcess(process.hProcess, &code)) {
        run.status = static_cast<int>(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return run;
}
#else
// Runs the command line in a forked child; its report is what it printed (its results, then
// its messages).
test::ChildResult RunCommandLineInChild(const std::string& path,
                                        const std::vector<std::string>& arguments) {
    return test::RunInChild([&](std::string& report) {
        std::ostringstream out;
        std::ostringstream err;
        // The null entry means there is no way to read the files, so "-list" without an instance
        // ends with ExitNoInstance here and not with the tasks on disk.
        const std::optional<int> code = RunCommandLine(arguments, {path, nullptr, out, err});
        report = out.str() + err.str();
        // 99 stands for "no command, start the program", the same value the Windows helper
        // returns, so tests can treat both kinds of child alike.
        return code.value_or(99);
    });
}
#endif

#ifndef _WIN32
// Listens at path as another account until the deadline, and reports how many bytes its
// clients sent. bindFirst: the socket file is made before the account is left (the file is
// the user's, the listener is not).
pid_t ListenAsAnotherAccount(const std::string& path, bool bindFirst, int report) {
    // Made before the fork so that parent and child share the descriptor; the parent closes its
    // copy and returns the child's pid, which the caller has to wait for. The report descriptor is
    // the write end of a pipe and carries an "r" once listening, then the byte count.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Bound here, the socket file belongs to the account running the test. Bound in the child
    // after it has changed account, the file belongs to the other account. The mode lets that
    // account's clients and listener reach the file in either case.
    if (bindFirst) {
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::chmod(path.c_str(), 0666);
    }
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(fd);
        return pid;
    }
    // The account changes before listen in both variants, so the listening process is the other
    // account's even when the file is not. On failure the child exits without writing, the caller
    // reads no ready byte, and the test stops there.
    if (!test::BecomeOrdinaryUser() ||
        (!bindFirst && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ||
        ::listen(fd, 16) != 0) {
        ::_exit(98);
    }
    std::string received = "0";
    // Sent once listen has succeeded. Sent earlier, the first command could find nobody listening
    // and the check would prove nothing.
    if (::write(report, "r", 1) != 1) {
        ::_exit(97);
    }
    std::size_t total = 0;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The deadline starts again after each client: 1.5 seconds without a new connection ends
        // the child, so no signal is needed to stop it.
        if (::poll(&ready, 1, 1500) <= 0) {
            break;
        }
        const int client = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        ssize_t n = 0;
        pollfd data{client, POLLIN, 0};
        // Collects what one client sends until it closes or stays silent for 300 ms. A client that
        // connects, checks who is listening and leaves adds nothing to the total.
        while (::poll(&data, 1, 300) > 0 && (n = ::read(client, buffer, sizeof buffer)) > 0) {
            total += static_cast<std::size_t>(n);
        }
        ::close(client);
    }
    // The total goes out as decimal text, after the ready byte the caller has already taken.
    received = std::to_string(total);
    [[maybe_unused]] const ssize_t written = ::write(report, received.data(), received.size());
    ::_exit(0);
}

// Whatever listens on the control socket must be the user's own instance: a socket of another
// account (in a folder left open to all), or another account listening behind the user's
// socket file, hears nothing; the command line says why and ends as with no instance, without
// reading the files in its stead.
TEST(CommandLine, AnImpostorOnTheSocketIsSentNothing) {
    // Changing account needs the superuser, and the expected message names root as the user the
    // socket should belong to.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's listener needs the superuser";
    }
    // False makes both the file and the listener foreign; true leaves the file with the user, so
    // the listener itself has to be recognised.
    for (const bool bindFirst : {false, true}) {
        SCOPED_TRACE(bindFirst ? "listener of another account" : "socket of another account");
        TempDir dir;
        ::chmod(dir.Path().c_str(), 0777);
        const std::string path = (dir.Path() / "control").string();
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t impostor = ListenAsAnotherAccount(path, bindFirst, report[1]);
        ::close(report[1]);
        char ready = 0;
        // Waits until the listener is in place. The folder must stay open to others until then,
        // because in the first variant the other account creates its socket inside it.
        ASSERT_EQ(::read(report[0], &ready, 1), 1);
        // The folder is the user's private one again: the socket or the peer gives it away.
        ::chmod(dir.Path().c_str(), 0700);
        // One command that could be answered from the files and two that act on the instance. The
        // same refusal is expected for each, which shows that "-list" does not fall back on the
        // files here.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-list"}, {"-run", "Sauvegarde"}, {"-stop"}}) {
            std::ostringstream out;
            std::ostringstream err;
            // Has to stay 0; the null handler returned below is not meant to be used.
            int filesOpened = 0;
            const CommandLineContext context{path,
                                             [&]() -> std::unique_ptr<IControlHandler> {
                                                 ++filesOpened;
                                                 return nullptr;
                                             },
                                             out, err};
            EXPECT_EQ(RunCommandLine(arguments, context), ExitNoInstance);
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(),
                      "Le socket de contrôle \"" + path + "\" n'appartient pas à root\n");
            EXPECT_EQ(filesOpened, 0);
        }
        std::string received;
        char buffer[32];
        ssize_t n = 0;
        // Ends when the child exits and the last write end closes, which takes about 1.5 seconds
        // after the last connection. The parent closed its own write end earlier, or this loop
        // would not finish.
        while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(report[0]);
        ::waitpid(impostor, nullptr, 0);
        // The ready byte was consumed above, so the text is the count alone: "0" means that the
        // three commands together sent not one byte.
        EXPECT_EQ(received, "0");
    }
}
#endif

TEST(CommandLine, AnotherProcessDrivesTheInstance) {
    TempDir dir;
    const std::string path = test::ControlPath(dir);
    RecordingHandler running;
    FillInstance(running);
    {
        // Server and loop live in this block, so both are gone by the closing brace and the last
        // command of the test finds no instance.
        ControlServer server(path, running);
        ServerLoop loop(server);
        const auto run = RunCommandLineInChild(path, {"-run", "Sauvegarde"});
        EXPECT_EQ(run.status, ExitDone);
        EXPECT_EQ(run.report, "Tâche lancée : Sauvegarde\n");
        // The name of the second task, with its quotes, tab and escape character, has to reach the
        // instance unchanged across a process boundary. On Windows this also exercises Quoted and
        // the helper's conversion to UTF-8.
        const auto busy = RunCommandLineInChild(path, {"-run", running.tasks[1].Name});
        EXPECT_EQ(busy.status, ExitRefused);
        const auto list = RunCommandLineInChild(path, {"-list", "-tsv"});
        EXPECT_EQ(list.status, ExitDone);
        // The line feed before and the tab after show that the name is the first field of a data
        // row, below the header.
        EXPECT_THAT(list.report, HasSubstr("\nSauvegarde\t"));
    }
    // Read after the loop has ended. The refused second "-run" is in the list too: the refusal
    // came from the instance, not from the child.
    EXPECT_THAT(running.Calls(), ElementsAreArray(std::vector<std::string>{
                                     "run Sauvegarde", "run " + running.tasks[1].Name, "list"}));
    // Without an instance, and no files to read: nobody to ask.
    const auto gone = RunCommandLineInChild(path, {"-list"});
    // The child has no file reader, so a reading command ends here as an acting one would.
    EXPECT_EQ(gone.status, ExitNoInstance);
    EXPECT_EQ(gone.report, "Aucune instance de Zirorori n'est lancée\n");
}

TEST(CommandLine, HelpNamesEveryOption) {
    const Result result = RunWith({"-help"}, Instance::None);
    for (const char* option :
         {"-show", "-register", "-nogui", "-list", "-run <nom>", "-stop-run <n°>", "-history [nom]",
          "-output <n°>", "-raise", "-reload", "-stop", "-help", "-version", "-limit <n>", "-tsv",
          "-json"}) {
        // The two spaces before and the space after make each option match as a whole: "-stop" is
        // not satisfied by the line for "-stop-run".
        EXPECT_THAT(result.out, HasSubstr(std::string("  ") + option + " ")) << option;
    }
}

// The bytes below 0x20 a line of terminal text may hold: none but its line feed.
bool HasControlCharacters(const std::string& text) {
    for (const char c : text) {
        // The cast matters where char is signed: the bytes of "É" would be negative, fall below
        // 0x20 and be taken for control characters. 0x7F is the delete character, which lies above
        // that range.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) {
            return true;
        }
    }
    return false;
}

TEST(CommandLine, TerminalTextIsInColumnsAndHarmless) {
    // The expected text is built with Columns and DateTimeText, so this checks the cells and their
    // order whatever the local date format. Column widths are checked on their own in
    // TsvFieldsAndColumns.
    const Result list = RunWith({"-list"}, Instance::Running);
    EXPECT_FALSE(HasControlCharacters(list.out)) << list.out;
    EXPECT_EQ(
        list.out,
        Columns({{"Tâche", "Active", "Horaires", "Jours", "Prochain lancement", "Dernier résultat"},
                 {"Sauvegarde", "oui", "08:00 12:30", "tous les jours", DateTimeText(NextMorning),
                  "OK"},
                 {"Été \"soir\" \\x1B[31m", "non", "", "lun ven", "aucun", "en cours"}}));

    // Run 8 has no duration and shows the failure as its result; run 7 shows its 1500 ms as "1,5
    // s".
    const Result history = RunWith({"-history"}, Instance::Running);
    EXPECT_FALSE(HasControlCharacters(history.out)) << history.out;
    EXPECT_EQ(history.out,
              Columns({{"N°", "Début", "Tâche", "Horaire", "Durée", "Résultat"},
                       {"8", DateTimeText(LastEvening), "Été \"soir\" \\x1B[31m", "à la demande",
                        "", "échec du lancement"},
                       {"7", DateTimeText(LastEvening), "Sauvegarde", "H1 22:00", "1,5 s", "OK"}}));

    // A short heading, an empty line, then the captured text. The line feed after "fin" is added,
    // since the captured text does not end with one.
    const Result output = RunWith({"-output", "7"}, Instance::Running);
    EXPECT_EQ(output.out, "Tâche : Sauvegarde\n"
                          "Commande : /usr/bin/rsync -a ~/ /media/copie/\n"
                          "Début : " +
                              DateTimeText(LastEvening) +
                              "\n"
                              "Résultat : OK\n"
                              "\n"
                              "copie faite\n"
                              "\\x1B[2Jeffacé \n"
                              "fin\n");
    // Run 8 captured nothing, so its failure message appears after the empty line, where the
    // output would be.
    const Result failure = RunWith({"-output", "8"}, Instance::Running);
    EXPECT_FALSE(HasControlCharacters(failure.out)) << failure.out;
    EXPECT_THAT(failure.out, HasSubstr("\n\nImpossible de lancer le process \\x1B]0;titre\\x07\n"));
}

TEST(CommandLine, ScriptFormatsKeepEveryCharacterEscaped) {
    // A task without selected days lists all seven, and a missing next start leaves its field
    // empty. The tab inside the name is written as \t, so a real tab still separates fields and
    // each task stays on one line.
    EXPECT_EQ(RunWith({"-list", "-tsv"}, Instance::Running).out,
              "nom\tcommande\tactive\tauDemarrage\thoraires\tjours\tprochainLancement\tenCours\t"
              "dernierResultat\n"
              "Sauvegarde\t/usr/bin/rsync -a ~/ /media/copie/\t1\t0\t08:00 12:30\t"
              "1,2,3,4,5,6,7\t2026-12-17T08:00:00\t0\tOK\n"
              "Été \"soir\"\\t\\x1B[31m\tC:\\\\outils\\\\rapport.bat\t0\t1\t\t1,5\t\t1\t"
              "en cours\n");
    // The same data with JSON types: days as numbers, flags as true or false, no times as an empty
    // array, and a missing next start as null, where TSV leaves an empty field.
    EXPECT_EQ(RunWith({"-list", "-json"}, Instance::Running).out,
              "[\n"
              " {\"nom\": \"Sauvegarde\", \"commande\": \"/usr/bin/rsync -a ~/ /media/copie/\", "
              "\"active\": true, \"auDemarrage\": false, \"horaires\": [\"08:00\", \"12:30\"], "
              "\"jours\": [1, 2, 3, 4, 5, 6, 7], \"prochainLancement\": \"2026-12-17T08:00:00\", "
              "\"enCours\": false, \"dernierResultat\": \"OK\"},\n"
              " {\"nom\": \"Été \\\"soir\\\"\\t\\u001b[31m\", "
              "\"commande\": \"C:\\\\outils\\\\rapport.bat\", \"active\": false, "
              "\"auDemarrage\": true, \"horaires\": [], \"jours\": [1, 5], "
              "\"prochainLancement\": null, \"enCours\": true, \"dernierResultat\": \"en cours\"}\n"
              "]\n");
    // The name keeps run 8 out. "fin" is cut to whole seconds, so the exact length has to be taken
    // from "dureeMs".
    EXPECT_EQ(RunWith({"-history", "Sauvegarde", "-json"}, Instance::Running).out,
              "[\n"
              " {\"id\": 7, \"tache\": \"Sauvegarde\", "
              "\"commande\": \"/usr/bin/rsync -a ~/ /media/copie/\", \"horaire\": \"H1 22:00\", "
              "\"debut\": \"2026-12-16T22:00:00\", \"fin\": \"2026-12-16T22:00:01\", "
              "\"dureeMs\": 1500, \"codeSortie\": 0, \"signal\": null, \"resultat\": \"OK\", "
              "\"echec\": false, \"messageEchec\": \"\"}\n"
              "]\n");
    // Unlike the terminal form, the carriage return and line feed survive as \r\n and nothing is
    // added after "fin", so a script can restore the exact text.
    EXPECT_THAT(RunWith({"-output", "7", "-json"}, Instance::Running).out,
                HasSubstr(", \"sortie\": \"copie faite\\n\\u001b[2Jeffacé\\r\\nfin\"}\n"));
    // The fields at the end of the row are the failure flag, its message and the output, which is
    // empty for a run that did not start.
    EXPECT_THAT(RunWith({"-output", "8", "-tsv"}, Instance::Running).out,
                HasSubstr("\t1\tImpossible de lancer le process \\x1B]0;titre\\x07\t\n"));
    // An unknown task name still gives a valid JSON document, an empty array.
    EXPECT_EQ(RunWith({"-history", "nobody", "-json"}, Instance::Running).out, "[]\n");
}

TEST(OutputFormat, JsonStringsAreValidWhateverTheBytes) {
    const struct {
        // A std::string built with an explicit length, because one case starts with a zero byte
        // that would end a plain C string.
        std::string text;
        std::string json;
    } cases[] = {
        {"", "\"\""},
        {"simple", "\"simple\""},
        {"\"\\/", "\"\\\"\\\\/\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\u0008\\u000c\""},
        {std::string("\0\x1F\x7F", 3), "\"\\u0000\\u001f\\u007f\""},
        {"Été ☀ 日本 😀", "\"Été ☀ 日本 😀\""},
        {"\xC2\x9B"
         "c1",
         "\"\\u009bc1\""},
        {"\xFF"
         "a\xC3",
         "\"\\ufffda\\ufffd\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) {
        // PrintToString shows unprintable bytes in escaped form when a case fails.
        EXPECT_EQ(JsonString(c.text), c.json) << ::testing::PrintToString(c.text);
    }
}

TEST(OutputFormat, TsvFieldsAndColumns) {
    // The backslash is doubled so that a written \t cannot be confused with a backslash followed
    // by a "t" in the data.
    EXPECT_EQ(TsvField("a\tb\nc\rd\\e\x1B"
                       "f é"),
              "a\\tb\\nc\\rd\\\\e\\x1Bf é");
    // Columns are as wide as their widest cell plus two spaces: "tous les jours" takes 14, so
    // "Jours" is followed by 11 spaces. A row whose last cell is empty ends at "lun" with no
    // trailing spaces.
    EXPECT_EQ(
        Columns({{"Tâche", "Jours", "X"}, {"Été ☀", "lun", ""}, {"a", "tous les jours", "z"}}),
        "Tâche  Jours           X\n"
        "Été ☀  lun\n"
        "a      tous les jours  z\n");
    // Counts characters and not bytes: "é" and "☀" take one column each and the invalid byte
    // another, so six bytes give 3.
    EXPECT_EQ(DisplayWidth("é\xFF☀"), 3u);
    // A zero date means "none" and gives an empty text, not the calendar's first day.
    EXPECT_EQ(IsoDateTime(0), "");
    // The 600 milliseconds are dropped, not rounded up to 03:04:06.
    EXPECT_EQ(IsoDateTime(EncodeDateTime({2026, 1, 2}, {3, 4, 5, 600})), "2026-01-02T03:04:05");
}

} // namespace
} // namespace zr
