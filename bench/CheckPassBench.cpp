// One check pass over 10 000 and 100 000 active tasks, none of them due, against a bare loop
// that makes the same comparisons (weekday, date change, three times of day) over a plain
// array. The due test reads the clock once per task, so the bare loop does too. Goal: the
// pass within 2x of the bare loop.
#include "BenchTasks.h"
#include "engine/TaskEngine.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace zr;

// A Monday morning.
TDateTime MondayMorning() {
    return EncodeDate(2026, 12, 14) + EncodeTime(7, 0, 0);
}

// Every task active, every day but Sunday, with three times later in the day: each test looks
// at all three slots and none fires.
void FillTable(TClientDataSet& table, int count) {
    bench::FillTaskTable(table, count, [](const TaskFields& fields, int i) {
        fields[2]->SetAsDateTime(EncodeTime(20, i % 60, 0));
        fields[3]->SetAsDateTime(EncodeTime(21, 0, 0));
        fields[4]->SetAsDateTime(EncodeTime(22, 0, 0));
        fields[6]->SetAsString("/usr/bin/true");
        for (int day = 7; day <= 12; ++day) {
            fields[static_cast<std::size_t>(day)]->SetAsInteger(1);
        }
        fields[14]->SetAsInteger(i % 2);
    });
}

// The engine's task list over count such tasks, on a Monday morning.
struct TaskList {
    ManualClock clock{MondayMorning()};
    ScopedClock useClock{clock};
    TClientDataSet table;
    TTaskEngine engine;

    explicit TaskList(int count) {
        FillTable(table, count);
        engine.RebuildTasks(TaskDefinitions(table), false);
    }
};

void BM_CheckPass(benchmark::State& state) {
    TaskList list(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        list.engine.CheckTasks();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckPass)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The next start of every task of the same list (the editor's column and the tray's tooltip),
// against one check pass of the same tasks.
void BM_NextStarts(benchmark::State& state) {
    TaskList list(static_cast<int>(state.range(0)));
    list.engine.CheckTasks(); // the tasks have been tested once, as in the program
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.engine.NextStarts(Now()));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NextStarts)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The same decisions with the times already in milliseconds. Like the due test, each task reads
// the clock; the date is decoded again only when the clock gives another value.
struct PlainTask {
    std::int64_t lastDay = 0;
    std::array<std::int64_t, 3> times{};
    std::array<bool, 3> done{};
    bool allDays = false;
    std::array<bool, 8> days{};
};

void BM_BareLoop(benchmark::State& state) {
    std::vector<PlainTask> tasks(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].times = {TimeOfDayMs(EncodeTime(20, static_cast<int>(i % 60), 0)),
                          TimeOfDayMs(EncodeTime(21, 0, 0)), TimeOfDayMs(EncodeTime(22, 0, 0))};
        tasks[i].allDays = i % 2 == 0;
        for (int day = 1; day <= 6; ++day) {
            tasks[i].days[static_cast<std::size_t>(day)] = true;
        }
        tasks[i].lastDay = DayNumber(MondayMorning());
    }
    ManualClock clock(MondayMorning());
    ScopedClock useClock(clock);
    TDateTime decoded = 0;
    std::int64_t today = 0;
    int weekday = 1;
    std::int64_t nowMs = 0;
    for (auto _ : state) {
        int fired = 0;
        for (PlainTask& t : tasks) {
            const TDateTime now = Now();
            if (now != decoded) {
                decoded = now;
                today = DayNumber(now);
                weekday = IsoWeekday(now);
                nowMs = TimeOfDayMs(now);
            }
            if (t.allDays || t.days[static_cast<std::size_t>(weekday)]) {
                if (t.lastDay < today) {
                    t.done = {};
                }
                for (std::size_t slot = 0; slot < 3; ++slot) {
                    if (t.times[slot] != 0 && !t.done[slot] && nowMs > t.times[slot]) {
                        t.done[slot] = true;
                        ++fired;
                        break;
                    }
                }
            }
            t.lastDay = today;
        }
        benchmark::DoNotOptimize(fired);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareLoop)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
