// Eight simulated weeks of minute passes over a few hundred random tasks, with saves (and edits)
// at random moments, in a time zone with daylight saving: four weeks around the March change
// and four around the October one. Every start the engine logs is checked against a model of
// the rules written apart from the engine: for each task and each local day it enumerates the
// day's checks and the slots that fire at them.

#include "support/EngineTestSupport.h"

#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zr {
namespace {

using test::LogCapture;
using test::TempDir;

#ifndef ZR_SOAK_TASKS
#define ZR_SOAK_TASKS 300
#endif
constexpr int kTasks = ZR_SOAK_TASKS;
constexpr int kMinutesPerWindow = 4 * 7 * 24 * 60;
constexpr std::int64_t kMinuteMs = 60'000;

// One task as the table holds it; an empty optional is a null field.
struct TaskPlan {
    std::string name;
    std::string commandLine;
    std::optional<bool> active;
    std::optional<bool> execOnStart;
    std::array<std::optional<std::int64_t>, 3> slotMs; // time of day in milliseconds
    std::array<std::optional<int>, 7> weekdays;        // Monday first
    std::optional<int> selectDays;
};

// One pass: the local date and time the clock shows.
struct Check {
    std::int64_t day = 0; // local date, days since 1899-12-30
    int weekday = 1;      // 1 = Monday ... 7 = Sunday
    std::int64_t timeMs = 0;
    TDateTime clock = 0;
    std::string text;
};

// A save before the pass at a check, with the plans that hold from then on.
struct Save {
    std::size_t check = 0;
    std::vector<TaskPlan> plans;
};

struct Scenario {
    std::vector<Check> checks;
    std::vector<TaskPlan> initial;
    std::vector<Save> saves;
};

// The passes of one window: the local time of successive UTC minutes from utcStart.
void AddWindow(std::vector<Check>& checks, std::time_t utcStart) {
    for (int minute = 1; minute <= kMinutesPerWindow; ++minute) {
        const std::time_t t = utcStart + static_cast<std::time_t>(minute) * 60;
        std::tm local{};
        ::localtime_r(&t, &local);
        Check check;
        const TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        check.day = static_cast<std::int64_t>(date);
        check.weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
        check.timeMs = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000;
        check.clock = date + EncodeTime(local.tm_hour, local.tm_min, local.tm_sec);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local);
        check.text = text;
        checks.push_back(check);
    }
}

std::time_t UtcOf(int year, int month, int day, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return ::timegm(&tm);
}

class Randomizer {
public:
    explicit Randomizer(unsigned seed) : random_(seed) {}

    int Percent() { return std::uniform_int_distribution<int>(0, 99)(random_); }
    template <class T> T Pick(std::initializer_list<T> values) {
        std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
        return *(values.begin() + index(random_));
    }
    std::int64_t Between(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }

    std::optional<std::int64_t> Slot() {
        const int p = Percent();
        if (p < 25) {
            return std::nullopt;
        }
        if (p < 30) {
            return 0; // 00:00: no time
        }
        if (p < 42) { // in the hour that the clock skips or repeats
            return Between(2 * 60, 2 * 60 + 59) * kMinuteMs;
        }
        if (p < 80) { // a whole minute: equal to a pass's time, it fires at the next pass
            return Between(0, 24 * 60 - 1) * kMinuteMs;
        }
        return Between(1, MsPerDay - 1);
    }
    std::optional<int> Weekday() {
        const int p = Percent();
        return p < 50   ? std::optional<int>(1)
               : p < 70 ? std::nullopt
                        : std::optional<int>(Pick({0, 2, -1}));
    }
    std::optional<int> SelectDays() {
        const int p = Percent();
        return p < 40   ? std::optional<int>(0)
               : p < 55 ? std::nullopt
                        : std::optional<int>(Pick({1, 2, 7, -1}));
    }
    std::optional<bool> Active() {
        const int p = Percent();
        return p < 88   ? std::optional<bool>(true)
               : p < 94 ? std::optional<bool>(false)
                        : std::nullopt;
    }

    TaskPlan Task(int index) {
        TaskPlan plan;
        plan.name = "tâche " + std::to_string(index);
        // Most starts fail (a failed start is logged all the same): a line that cannot be split
        // (an open quote) fails before any process is made, a missing program after one. A
        // few programs are real.
        const int kind = Percent();
        plan.commandLine = kind < 4 ? "/bin/true " + std::to_string(index)
                           : kind < 20
                               ? "/nonexistent-zr-soak/programme-" + std::to_string(index)
                               : "\"/nonexistent-zr-soak/programme " + std::to_string(index);
        plan.active = Active();
        plan.execOnStart = Percent() < 10;
        for (auto& slot : plan.slotMs) {
            slot = Slot();
        }
        for (auto& day : plan.weekdays) {
            day = Weekday();
        }
        plan.selectDays = SelectDays();
        return plan;
    }

    // Changes one thing of a task, as the editor would before a save.
    void Edit(TaskPlan& plan) {
        switch (Between(0, 3)) {
        case 0:
            plan.slotMs[static_cast<std::size_t>(Between(0, 2))] = Slot();
            break;
        case 1:
            plan.weekdays[static_cast<std::size_t>(Between(0, 6))] = Weekday();
            break;
        case 2:
            plan.selectDays = SelectDays();
            break;
        default:
            plan.active = Active();
            break;
        }
    }

private:
    std::mt19937 random_;
};

Scenario MakeScenario(unsigned seed) {
    Scenario scenario;
    // Local midnight in Paris (UTC+1 in winter): the clock jumps forward on 28 March 2027 and
    // back on 31 October 2027.
    AddWindow(scenario.checks, UtcOf(2027, 3, 14, 23));
    AddWindow(scenario.checks, UtcOf(2027, 10, 17, 22));

    Randomizer random(seed);
    for (int i = 0; i < kTasks; ++i) {
        scenario.initial.push_back(random.Task(i));
    }
    std::vector<TaskPlan> plans = scenario.initial;
    for (std::size_t check = 1; check < scenario.checks.size(); ++check) {
        if (random.Between(0, 1499) != 0) {
            continue;
        }
        // A save, most often after editing a few tasks.
        for (std::int64_t edits = random.Between(0, 3); edits > 0; --edits) {
            random.Edit(plans[static_cast<std::size_t>(random.Between(0, kTasks - 1))]);
        }
        scenario.saves.push_back({check, plans});
    }
    return scenario;
}

// ---- The model: for each task, each stretch between two saves, each local day of it. ----

bool Fires(const TaskPlan& plan) {
    return plan.active.value_or(false);
}

bool DaySelected(const TaskPlan& plan, int weekday) {
    if (plan.selectDays.value_or(0) == 0) {
        return true;
    }
    return plan.weekdays[static_cast<std::size_t>(weekday - 1)].value_or(0) == 1;
}

struct Expected {
    std::string name;
    bool started = false;
    friend bool operator<(const Expected& a, const Expected& b) {
        return a.name != b.name ? a.name < b.name : a.started < b.started;
    }
    friend bool operator==(const Expected& a, const Expected& b) {
        return a.name == b.name && a.started == b.started;
    }
};

bool Startable(const TaskPlan& plan) {
    return plan.commandLine.rfind("/bin/true", 0) == 0;
}

// Starts at each pass (index into checks), sorted.
std::vector<std::vector<Expected>> ModelStarts(const Scenario& scenario) {
    std::vector<std::vector<Expected>> starts(scenario.checks.size());
    // Stretches of passes that one set of task objects lives through.
    std::vector<std::size_t> bounds{0};
    std::vector<const std::vector<TaskPlan>*> stretchPlans{&scenario.initial};
    for (const auto& save : scenario.saves) {
        bounds.push_back(save.check);
        stretchPlans.push_back(&save.plans);
    }
    bounds.push_back(scenario.checks.size());

    // What each active task had fired on the last day of the previous stretch: a save keeps a
    // slot done for the rest of that day when its time is unchanged.
    struct Fired {
        std::int64_t day = 0;
        std::array<bool, 3> done{};
        std::array<std::int64_t, 3> slotMs{};
    };
    std::map<std::string, Fired> carried;
    for (std::size_t stretch = 0; stretch + 1 < bounds.size(); ++stretch) {
        std::map<std::string, Fired> firedInStretch;
        for (const TaskPlan& plan : *stretchPlans[stretch]) {
            if (!Fires(plan)) {
                continue;
            }
            std::size_t first = bounds[stretch];
            const std::size_t end = bounds[stretch + 1];
            Fired& fired = firedInStretch[plan.name];
            for (std::size_t slot = 0; slot < 3; ++slot) {
                fired.slotMs[slot] = plan.slotMs[slot].value_or(0);
            }
            if (const auto previous = carried.find(plan.name); previous != carried.end()) {
                fired.day = previous->second.day;
                for (std::size_t slot = 0; slot < 3; ++slot) {
                    fired.done[slot] = previous->second.done[slot] &&
                                       previous->second.slotMs[slot] == fired.slotMs[slot];
                }
            }
            // A time new since the last build (a task added, a time changed) that is already
            // past when the save rebuilds the tasks counts from then: done for the rest of that
            // day. The start-up's own build keeps every time of the day.
            if (stretch > 0 && first < end) {
                const Check& saved = scenario.checks[first];
                const auto previous = carried.find(plan.name);
                if (fired.day != saved.day) {
                    fired.day = saved.day;
                    fired.done = {};
                }
                for (std::size_t slot = 0; slot < 3; ++slot) {
                    const std::int64_t ms = fired.slotMs[slot];
                    const bool changed =
                        previous == carried.end() || previous->second.slotMs[slot] != ms;
                    if (ms != 0 && changed && saved.timeMs > ms) {
                        fired.done[slot] = true;
                    }
                }
            }
            // One local day at a time; a day starts with no slot done, except what the task
            // object that this one replaced fired that same day.
            while (first < end) {
                std::size_t last = first;
                while (last < end && scenario.checks[last].day == scenario.checks[first].day) {
                    ++last;
                }
                std::array<bool, 3> done{};
                if (fired.day == scenario.checks[first].day) {
                    done = fired.done;
                }
                if (DaySelected(plan, scenario.checks[first].weekday)) {
                    // Every slot passed and not done fires at once, as one start.
                    for (std::size_t c = first; c < last; ++c) {
                        bool fires = false;
                        for (std::size_t slot = 0; slot < 3; ++slot) {
                            const std::int64_t ms = plan.slotMs[slot].value_or(0);
                            if (ms != 0 && !done[slot] && scenario.checks[c].timeMs > ms) {
                                done[slot] = true;
                                fires = true;
                            }
                        }
                        if (fires) {
                            starts[c].push_back({plan.name, Startable(plan)});
                        }
                    }
                }
                fired.day = scenario.checks[first].day;
                fired.done = done;
                first = last;
            }
        }
        carried = std::move(firedInStretch);
    }
    for (auto& pass : starts) {
        std::sort(pass.begin(), pass.end());
    }
    return starts;
}

// ---- The engine, through the task table and the log. ----

void WritePlan(TTaskStore& store, const TaskPlan& plan) {
    auto setOptional = [](TField* field, const auto& value) {
        if (value) {
            using T = std::decay_t<decltype(*value)>;
            if constexpr (std::is_same_v<T, bool>) {
                field->SetAsBoolean(*value);
            } else {
                field->SetAsInteger(*value);
            }
        } else {
            field->Clear();
        }
    };
    store.CDSnom->SetAsString(plan.name);
    store.CDStache->SetAsString(plan.commandLine);
    setOptional(store.CDSactif, plan.active);
    setOptional(store.CDSExecOnStart, plan.execOnStart);
    TField* const slots[] = {store.CDSH1, store.CDSH2, store.CDSH3};
    for (std::size_t i = 0; i < 3; ++i) {
        if (plan.slotMs[i]) {
            slots[i]->SetAsDateTime(static_cast<double>(*plan.slotMs[i]) /
                                    static_cast<double>(MsPerDay));
        } else {
            slots[i]->Clear();
        }
    }
    TField* const days[] = {store.CDSlundi,    store.CDSmardi,  store.CDSmercredi, store.CDSjeudi,
                            store.CDSvendredi, store.CDSsamedi, store.CDSdimanche};
    for (std::size_t i = 0; i < 7; ++i) {
        setOptional(days[i], plan.weekdays[i]);
    }
    setOptional(store.CDSselectDays, plan.selectDays);
}

// Brings the table to plans (same names, same order), editing only the records that differ.
void ApplyPlans(TTaskStore& store, const std::vector<TaskPlan>& before,
                const std::vector<TaskPlan>& after) {
    store.CDS().First();
    for (std::size_t i = 0; i < after.size(); ++i, store.CDS().Next()) {
        ASSERT_EQ(store.CDSnom->AsString(), after[i].name);
        const TaskPlan& a = before[i];
        const TaskPlan& b = after[i];
        if (a.active != b.active || a.slotMs != b.slotMs || a.weekdays != b.weekdays ||
            a.selectDays != b.selectDays) {
            store.CDS().Edit();
            WritePlan(store, b);
            store.CDS().Post();
        }
    }
}

std::vector<Expected> EngineStarts(std::vector<std::string>& lines,
                                   const std::map<std::string, const TaskPlan*>& byName) {
    std::vector<Expected> starts;
    const std::string started = "Lancement de la tâche : ";
    const std::string failed = "Impossible de lancer la tâche : ";
    const std::string process = "Lancement du process  : ";
    // A failed start's own line, with its reason, comes before the pass's.
    const std::string failure = "Impossible de lancer le process ";
    // A real program may still run when its next time comes: that time is handled all the same.
    const std::string notStarted = "Tâche non lancée, exécution précédente en cours : ";
    const std::string ended = "Fin de la tâche : ";
    for (const auto& line : lines) {
        if (line.rfind(started, 0) == 0) {
            starts.push_back({line.substr(started.size()), true});
        } else if (line.rfind(notStarted, 0) == 0) {
            starts.push_back({line.substr(notStarted.size()), true});
        } else if (line.rfind(failed, 0) == 0) {
            starts.push_back({line.substr(failed.size()), false});
        } else if (line.rfind(process, 0) != 0 && line.rfind(ended, 0) != 0 &&
                   line.rfind(failure, 0) != 0) {
            ADD_FAILURE() << "unexpected log line: " << line;
        }
    }
    lines.clear();
    for (const auto& start : starts) {
        EXPECT_TRUE(byName.count(start.name)) << start.name;
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

std::string Describe(const std::vector<Expected>& starts) {
    std::ostringstream out;
    for (const auto& s : starts) {
        out << "[" << s.name << (s.started ? " started" : " failed") << "] ";
    }
    return out.str();
}

class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(SoakTest, EightWeeksOfPassesMatchTheModelAcrossClockChanges) {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Paris")) {
        GTEST_SKIP() << "no time zone data (Debian package tzdata)";
    }
    TimeZone paris("Europe/Paris");
    unsigned seed = std::random_device{}();
    if (const char* fixed = std::getenv("ZR_SOAK_SEED")) {
        seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
    }
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with ZR_SOAK_SEED=" + std::to_string(seed) + ")");
    const Scenario scenario = MakeScenario(seed);

    // The clock changes are inside the windows: a day of 23 hours and one of 25.
    std::map<std::int64_t, int> passesPerDay;
    for (const auto& check : scenario.checks) {
        ++passesPerDay[check.day];
    }
    int shortDays = 0;
    int longDays = 0;
    for (const auto& [day, count] : passesPerDay) {
        shortDays += count == 23 * 60;
        longDays += count == 25 * 60;
    }
    ASSERT_EQ(shortDays, 1) << "no daylight saving in Europe/Paris on this system";
    ASSERT_EQ(longDays, 1);

    const std::vector<std::vector<Expected>> expected = ModelStarts(scenario);

    TempDir dir;
    {
        TTaskStore first(dir.Dir());
        for (const auto& plan : scenario.initial) {
            first.CDS().Insert();
            WritePlan(first, plan);
            first.CDS().Post();
        }
        first.Save();
    }
    std::map<std::string, const TaskPlan*> byName;
    for (const auto& plan : scenario.initial) {
        byName[plan.name] = &plan;
    }

    ManualClock clock(scenario.checks.front().clock - 1.0 / 1440);
    ScopedClock useClock(clock);
    LogCapture log(dir.File("soak.log.txt"));
    // Start-up: the store loads the file the first store wrote, then the start-up rebuild.
    TTaskStore store(dir.Dir());
    ASSERT_EQ(store.CDS().RecordCount(), kTasks);
    store.RebuildTasks(true);
    {
        std::vector<Expected> atStart;
        for (const auto& plan : scenario.initial) {
            if (Fires(plan) && plan.execOnStart.value_or(false)) {
                atStart.push_back({plan.name, Startable(plan)});
            }
        }
        std::sort(atStart.begin(), atStart.end());
        ASSERT_EQ(EngineStarts(log.lines, byName), atStart);
    }

    const std::vector<TaskPlan>* current = &scenario.initial;
    std::size_t nextSave = 0;
    std::size_t total = 0;
    int mismatches = 0;
    for (std::size_t c = 0; c < scenario.checks.size(); ++c) {
        const Check& check = scenario.checks[c];
        clock.Set(check.clock);
        if (nextSave < scenario.saves.size() && scenario.saves[nextSave].check == c) {
            ApplyPlans(store, *current, scenario.saves[nextSave].plans);
            current = &scenario.saves[nextSave].plans;
            store.Save();
            ++nextSave;
        }
        store.Engine().CheckTasks();
        const std::vector<Expected> actual = EngineStarts(log.lines, byName);
        total += actual.size();
        if (actual != expected[c]) {
            ADD_FAILURE() << "pass " << c << " at " << check.text
                          << "\n  engine: " << Describe(actual)
                          << "\n  model:  " << Describe(expected[c]);
            if (++mismatches >= 5) {
                break;
            }
        }
    }
    ASSERT_EQ(mismatches, 0);
    std::cout << scenario.checks.size() << " passes, " << scenario.saves.size() << " saves, "
              << total << " starts checked\n";
    EXPECT_EQ(nextSave, scenario.saves.size());
    EXPECT_GT(scenario.saves.size(), 10u);
    EXPECT_GT(total, static_cast<std::size_t>(kTasks) * 10);

    // The real programs end and are reaped; nothing is left behind.
    for (int i = 0; i < 6000 && PendingChildren() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ReapChildren();
    }
    EXPECT_EQ(PendingChildren(), 0u);
}

} // namespace
} // namespace zr
