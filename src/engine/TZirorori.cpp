/*
 * Sets a task's times, starts its command and carries its done flags over a rebuild. SetTime fills
 * the compact arrays that the inline due test reads, while MarkStartedToday and TakeFiredSlots
 * preset the flags that test would otherwise set itself. StartTask chooses between shell and
 * process from the command line alone, and RunTask is the same start with its handle dropped.
 */
#include "engine/TZirorori.h"

#include "engine/FonctionsUtiles.h"
#include "log/Log.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <type_traits>

namespace zr {

static_assert(sizeof(TZirorori) <= 56, "a pass reads every task of the list: keep them small");
static_assert(std::is_nothrow_move_constructible_v<TZirorori> &&
                  !std::is_copy_constructible_v<TZirorori>,
              "the task list moves its tasks as it grows; a task is never copied");

void UpdateCheckMoment(CheckMoment& moment, TDateTime now) {
    moment.value = now;
    moment.day = DayNumber(now);
    moment.dayStart = StartOfDay(moment.day);
    moment.nextDayStart = StartOfDay(moment.day + 1);
    moment.weekday = IsoDayOfWeek(now);
    moment.timeMs = static_cast<std::int32_t>(TimeOfDayMs(now));
}

TZirorori::TZirorori(WindowHandle parentWindow) : details_(std::make_unique<Details>()) {
    details_->parentWindow = parentWindow;
}

// Keeps the three copies of a time in step. As 0 means not set, a slot at exactly midnight never
// fires.
void TZirorori::SetTime(std::size_t index, TDateTime time) {
    details_->times[index] = time;
    set_[index] = time != 0;
    timesMs_[index] = static_cast<std::int32_t>(TimeOfDayMs(time));
}

void TZirorori::RunTask() {
    // The child is left running; ReapChildren collects it once it has ended.
    StartTask({});
}

ProcessHandle TZirorori::StartTask(const std::string& outputFile) {
    ProcessHandle process;
    // outputFile is not used on this branch.
    if (OpensThroughShell(CommandLine())) {
        process = ShellOpen(CommandLine());
    } else {
        process = StartProcess(
            CommandLine(), ProcessOptions{TaskDirectory(CommandLine()), outputFile, true, true});
    }
    // Reached only when the start did not throw, so a failed start leaves no such line.
    WriteLog("Lancement du process  : " + CommandLine(), false, 1);
    return process;
}

std::int64_t TZirorori::SlotTimeMs(int slot) const {
    if (slot < 1 || slot > 3) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(slot - 1);
    return set_[index] ? timesMs_[index] : 0;
}

void TZirorori::MarkStartedToday(int slot, TDateTime now) {
    // EnterDate must run before the flag is set, since it clears all three flags when the date has
    // changed.
    if (slot >= 1 && slot <= 3 && EnterDate(CheckMomentOf(now), now)) {
        Done(static_cast<std::size_t>(slot - 1)) = true;
    }
}

void TZirorori::TakeFiredSlots(const TZirorori& previous) {
    // The flags belong to LastCheck's date: with LastCheck left at 0, NewDay would be false and an
    // earlier day's flags would survive the first test.
    LastCheck = previous.LastCheck;
    CurrentCheck = previous.CurrentCheck;
    // Moving 08:00 (28800000 ms) to 09:00 (32400000 ms) drops the flag, so the slot can fire again
    // that day.
    DoneH1 = previous.DoneH1 && SlotTimeMs(1) == previous.SlotTimeMs(1);
    DoneH2 = previous.DoneH2 && SlotTimeMs(2) == previous.SlotTimeMs(2);
    DoneH3 = previous.DoneH3 && SlotTimeMs(3) == previous.SlotTimeMs(3);
}

bool OpensThroughShell(const std::string& commandLine) {
    // Matches anywhere in the line, arguments included.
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
