#include "engine/TZirorori.h"

#include "engine/FonctionsUtiles.h"
#include "log/Log.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace zr {

TZirorori::TZirorori(WindowHandle parentWindow) : TComponent(nullptr), ParentWindow(parentWindow) {}

namespace {

// The parts of "now" the due test needs. Every task of a pass asks for them; they are worked
// out again only when the clock gives another value.
struct NowParts {
    TDateTime value = std::numeric_limits<double>::quiet_NaN();
    std::int64_t day = 0;
    int weekday = 1;
    std::int64_t timeMs = 0;
};

const NowParts& PartsOf(TDateTime now) {
    thread_local NowParts parts;
    if (parts.value != now) {
        parts.value = now;
        parts.day = DayNumber(now);
        parts.weekday = IsoDayOfWeek(now);
        parts.timeMs = TimeOfDayMs(now);
    }
    return parts;
}

// Day numbers and times of day both fit in 32 bits.
template <typename Convert>
std::int64_t Cached(TDateTime value, std::int32_t& cachedValue, TDateTime& cachedSource,
                    Convert convert) {
    if (cachedSource != value) {
        cachedSource = value;
        cachedValue = static_cast<std::int32_t>(convert(value));
    }
    return cachedValue;
}

} // namespace

bool TZirorori::IsDue() {
    CurrentCheck = Now();
    if (LastCheck == 0) {
        LastCheck = CurrentCheck;
    }
    const NowParts& now = PartsOf(CurrentCheck);
    bool result = false;
    if (AllDays || Days[static_cast<std::size_t>(now.weekday)]) {
        const std::int64_t lastDay = Cached(LastCheck, lastCheckDay_, lastCheckSource_, DayNumber);
        if (lastDay < now.day) {
            DoneH1 = false;
            DoneH2 = false;
            DoneH3 = false;
        }
        // Whole milliseconds, so a stored 08:00 and a computed 08:00 are the same time.
        if (HasH1() && !DoneH1 && now.timeMs > Cached(H1, h1Ms_, h1Source_, TimeOfDayMs)) {
            DoneH1 = true;
            result = true;
        } else if (HasH2() && !DoneH2 && now.timeMs > Cached(H2, h2Ms_, h2Source_, TimeOfDayMs)) {
            DoneH2 = true;
            result = true;
        } else if (HasH3() && !DoneH3 && now.timeMs > Cached(H3, h3Ms_, h3Source_, TimeOfDayMs)) {
            DoneH3 = true;
            result = true;
        }
    }
    LastCheck = CurrentCheck;
    lastCheckSource_ = CurrentCheck;
    lastCheckDay_ = static_cast<std::int32_t>(now.day);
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
    return LowerAscii(commandLine).find(".bat") != std::string::npos;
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
