// The scan for times missed while the program was stopped, as a start-up makes it: 1 000
// active tasks, three times a day each, every day. Once with the previous stop an hour before
// the start (the usual case: nothing to record, the journal's last eight days read), once with
// the stop seven days back (every one of 21 000 times recorded, in one transaction). Against
// the rest of the same start-up's core: the journal opened and the task list built. The
// program's whole start-up to its event loop is the "Start-up to the event loop" figure.
#include "config/TaskTable.h"
#include "data/packet/ClientDataSet.h"
#include "data/table/Field.h"
#include "engine/TaskEngine.h"
#include "history/RunJournal.h"
#include "platform/Clock.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using namespace zr;
using zr::test::TempDir;

constexpr int kTasks = 1000;

TDateTime MondayNoon() {
    return EncodeDate(2026, 12, 14) + EncodeTime(12, 0, 0);
}

void FillTable(TClientDataSet& table) {
    const TaskFields fields = AddTaskFields(table);
    table.CreateDataSet();
    table.SetLogChanges(false);
    for (int i = 0; i < kTasks; ++i) {
        table.Append();
        fields[0]->SetAsString("Tâche " + std::to_string(i));
        fields[1]->SetAsBoolean(true);
        fields[2]->SetAsDateTime(EncodeTime(8, i % 60, 0));
        fields[3]->SetAsDateTime(EncodeTime(13, 0, 0));
        fields[4]->SetAsDateTime(EncodeTime(18, 0, 0));
        fields[6]->SetAsString("/bin/true");
        fields[14]->SetAsInteger(0); // every day
        table.Post();
    }
}

// Each iteration: a fresh journal and task list (the build timed only when timeBuild), then
// the scan from lastStop (timed only when not timeBuild).
void Run(benchmark::State& state, TDateTime stoppedDaysAgo, bool timeBuild) {
    ManualClock clock(MondayNoon());
    ScopedClock useClock(clock);
    TClientDataSet table;
    FillTable(table);
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<TempDir> dir;
        dir.emplace();
        std::unique_ptr<TRunJournal> journal;
        std::optional<TTaskEngine> engine;
        engine.emplace(table);
        if (timeBuild) {
            state.ResumeTiming();
        }
        journal = std::make_unique<TRunJournal>(dir->Dir(), Now());
        engine->SetRecorder(journal.get());
        engine->RebuildTasks(true);
        if (timeBuild) {
            state.PauseTiming();
        } else {
            state.ResumeTiming();
        }
        engine->RecordMissedRuns(Now() - stoppedDaysAgo);
        if (!timeBuild) {
            state.PauseTiming();
        }
        engine.reset();
        journal.reset();
        dir.reset();
        state.ResumeTiming();
    }
}

void BM_StartupCore(benchmark::State& state) {
    Run(state, 0, true);
}
BENCHMARK(BM_StartupCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_MissedScanAfterAnHour(benchmark::State& state) {
    Run(state, 1.0 / 24, false);
}
BENCHMARK(BM_MissedScanAfterAnHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_MissedScanAfterSevenDays(benchmark::State& state) {
    Run(state, 7, false);
}
BENCHMARK(BM_MissedScanAfterSevenDays)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

} // namespace

BENCHMARK_MAIN();
