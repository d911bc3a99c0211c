#include "engine/TZirorori.h"

#include "engine/FonctionsUtiles.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace zr {

TZirorori::TZirorori(WindowHandle parentWindow) : TComponent(nullptr), ParentWindow(parentWindow) {}

bool TZirorori::IsDue() {
    CurrentCheck = Now();
    if (LastCheck == 0) {
        LastCheck = CurrentCheck;
    }
    bool result = false;
    if (AllDays || Days[static_cast<std::size_t>(IsoDayOfWeek(CurrentCheck))]) {
        if (DayNumber(LastCheck) < DayNumber(CurrentCheck)) {
            DoneH1 = false;
            DoneH2 = false;
            DoneH3 = false;
        }
        // Whole milliseconds, so a stored 08:00 and a computed 08:00 are the same time.
        const std::int64_t now = TimeOfDayMs(CurrentCheck);
        if (HasH1() && !DoneH1 && now > TimeOfDayMs(H1)) {
            DoneH1 = true;
            result = true;
        } else if (HasH2() && !DoneH2 && now > TimeOfDayMs(H2)) {
            DoneH2 = true;
            result = true;
        } else if (HasH3() && !DoneH3 && now > TimeOfDayMs(H3)) {
            DoneH3 = true;
            result = true;
        }
    }
    LastCheck = CurrentCheck;
    return result;
}

void TZirorori::RunTask() {
    if (OpensThroughShell(CommandLine)) {
        ShellOpen(CommandLine);
    } else {
        LaunchProcess(CommandLine, nullptr, false, true, TaskDirectory(CommandLine));
    }
    WriteLog("Lancement du process  : " + CommandLine, false, 1);
}

bool OpensThroughShell(const std::string& commandLine) {
    std::string lowered = commandLine;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered.find(".bat") != std::string::npos;
}

std::string TaskDirectory(const std::string& commandLine) {
    std::vector<std::string> arguments;
    try {
        arguments = SplitCommandLine(commandLine);
    } catch (const CommandLineError&) {
        return {};
    }
    if (arguments.empty()) {
        return {};
    }
    return ExtractFilePath(arguments.front());
}

} // namespace zr
