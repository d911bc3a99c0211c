#include "engine/TZirorori.h"

#include "engine/FonctionsUtiles.h"
#include "log/Log.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <algorithm>
#include <limits>

namespace zr {

TZirorori::TZirorori(WindowHandle parentWindow) : ParentWindow(parentWindow) {}

namespace {

// The parts of "now" the due test needs. Every task of a pass asks for them; they are worked
// out again only when the clock gives another value.
struct NowParts {
    TDateTime value = std::numeric_limits<double>::quiet_NaN();
    std::int64_t day = 0;
    TDateTime dayStart = 0; // a value before it is on an earlier day
    int weekday = 1;
    std::int64_t timeMs = 0;
};

const NowParts& PartsOf(TDateTime now) {
    thread_local NowParts parts;
    if (parts.value != now) {
        parts.value = now;
        parts.day = DayNumber(now);
        parts.dayStart = StartOfDay(parts.day);
        parts.weekday = IsoDayOfWeek(now);
        parts.timeMs = TimeOfDayMs(now);
    }
    return parts;
}

} // namespace

std::int64_t TZirorori::TimeMs(TDateTime time, SlotMs& cached) const {
    if (cached.source != time) {
        cached.source = time;
        cached.ms = TimeOfDayMs(time);
    }
    return cached.ms;
}

int TZirorori::DueSlot() {
    CurrentCheck = Now();
    if (LastCheck == 0) {
        LastCheck = CurrentCheck;
    }
    const NowParts& now = PartsOf(CurrentCheck);
    int slot = 0;
    if (AllDays || Days[static_cast<std::size_t>(now.weekday)]) {
        if (LastCheck < now.dayStart) { // the previous test was on an earlier day
            DoneH1 = false;
            DoneH2 = false;
            DoneH3 = false;
        }
        // Times are compared in whole milliseconds, so a stored 08:00 and a computed 08:00
        // are the same time.
        if (HasH1() && !DoneH1 && now.timeMs > TimeMs(H1, slotMs_[0])) {
            DoneH1 = true;
            slot = 1;
        } else if (HasH2() && !DoneH2 && now.timeMs > TimeMs(H2, slotMs_[1])) {
            DoneH2 = true;
            slot = 2;
        } else if (HasH3() && !DoneH3 && now.timeMs > TimeMs(H3, slotMs_[2])) {
            DoneH3 = true;
            slot = 3;
        }
    }
    LastCheck = CurrentCheck;
    return slot;
}

void TZirorori::RunTask() {
    // The child is left running; ReapChildren collects it once it has ended.
    StartTask({});
}

ProcessHandle TZirorori::StartTask(const std::string& outputFile) {
    ProcessHandle process;
    if (OpensThroughShell(CommandLine)) {
        process = ShellOpen(CommandLine);
    } else {
        process =
            StartProcess(CommandLine, ProcessOptions{TaskDirectory(CommandLine), outputFile, true});
    }
    WriteLog("Lancement du process  : " + CommandLine, false, 1);
    return process;
}

std::int64_t TZirorori::SlotTimeMs(int slot) const {
    switch (slot) {
    case 1:
        return HasH1() ? TimeOfDayMs(H1) : 0;
    case 2:
        return HasH2() ? TimeOfDayMs(H2) : 0;
    case 3:
        return HasH3() ? TimeOfDayMs(H3) : 0;
    default:
        return 0;
    }
}

void TZirorori::MarkStartedToday(int slot, TDateTime now) {
    switch (slot) {
    case 1:
        DoneH1 = true;
        break;
    case 2:
        DoneH2 = true;
        break;
    case 3:
        DoneH3 = true;
        break;
    default:
        return;
    }
    LastCheck = now;
}

TDateTime TZirorori::NextStart(TDateTime now) const {
    const NowParts& today = PartsOf(now);
    // A multiplication rather than a division: long lists are worked out faster.
    constexpr double DaysPerMs = 1.0 / static_cast<double>(MsPerDay);
    const TDateTime midnight = static_cast<TDateTime>(today.day);
    // Today: the earliest time still to fire (in whole milliseconds) fires at the first test
    // after it, at once when it is past. The next test clears the flags when the date changed
    // since the previous test.
    if (AllDays || Days[static_cast<std::size_t>(today.weekday)]) {
        const bool newDay = LastCheck != 0 && LastCheck < today.dayStart;
        std::int64_t pending = MsPerDay;
        if (HasH1() && (!DoneH1 || newDay)) {
            pending = TimeMs(H1, slotMs_[0]);
        }
        if (HasH2() && (!DoneH2 || newDay)) {
            pending = std::min(pending, TimeMs(H2, slotMs_[1]));
        }
        if (HasH3() && (!DoneH3 || newDay)) {
            pending = std::min(pending, TimeMs(H3, slotMs_[2]));
        }
        if (pending < MsPerDay) {
            return std::max(now, midnight + static_cast<double>(pending) * DaysPerMs);
        }
    }
    // A later day: its flags are clear, so its earliest time fires first.
    std::int64_t first = MsPerDay;
    if (HasH1()) {
        first = TimeMs(H1, slotMs_[0]);
    }
    if (HasH2()) {
        first = std::min(first, TimeMs(H2, slotMs_[1]));
    }
    if (HasH3()) {
        first = std::min(first, TimeMs(H3, slotMs_[2]));
    }
    if (first == MsPerDay) {
        return 0; // no time set
    }
    for (int ahead = 1; ahead <= 7; ++ahead) {
        const int weekday = (today.weekday - 1 + ahead) % 7 + 1;
        if (AllDays || Days[static_cast<std::size_t>(weekday)]) {
            return midnight + ahead + static_cast<double>(first) * DaysPerMs;
        }
    }
    return 0;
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
