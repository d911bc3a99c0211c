// The scan for times missed while the program was stopped, as a start-up makes it: 1 000
// active tasks, three times a day each, every day. Once with the previous stop an hour before
// the start (the usual case: nothing to record), once with the stop seven days back (21 000
// times: the start-up counts them and keeps the span to write in the journal). Then what the
// passes do with them: the first pass's share of the rows (TTaskEngine::kMissedRowsPerCall,
// one transaction), and for scale every row written. Against the rest of the same start-up's
// core: the journal opened and the task list built. The program's whole start-up to its event
// loop is the "Start-up to the event loop" figure.
#include "BenchTasks.h"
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

void FillTable(TClientDataSet& table) {
    bench::FillTaskTable(table, kTasks, [](const TaskFields& fields, int i) {
        fields[2]->SetAsDateTime(EncodeTime(8, i % 60, 0));
        fields[3]->SetAsDateTime(EncodeTime(13, 0, 0));
        fields[4]->SetAsDateTime(EncodeTime(18, 0, 0));
        fields[6]->SetAsString("/bin/true");
        fields[14]->SetAsInteger(0); // every day
    });
}

// What one iteration times.
enum class Timed { Build, Scan, FirstPass, AllPasses };

// Each iteration: a fresh journal and task list, the scan from the stop stoppedDaysAgo and the
// rows written by the passes that follow; only the part named by timed is timed.
void Run(benchmark::State& state, TDateTime stoppedDaysAgo, Timed timed) {
    ManualClock clock(bench::MondayNoon());
    ScopedClock useClock(clock);
    TClientDataSet table;
    FillTable(table);
    const auto timing = [&state, timed](Timed part, bool on) {
        if (part == timed) {
            on ? state.ResumeTiming() : state.PauseTiming();
        }
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<TempDir> dir;
        dir.emplace();
        std::unique_ptr<TRunJournal> journal;
        std::optional<TTaskEngine> engine;
        engine.emplace();
        timing(Timed::Build, true);
        journal = std::make_unique<TRunJournal>(dir->Dir(), Now());
        journal->BeginSession(Now());
        engine->SetRecorder(journal.get());
        engine->RebuildTasks(TaskDefinitions(table), true);
        timing(Timed::Build, false);
        timing(Timed::Scan, true);
        engine->RecordMissedRuns(Now() - stoppedDaysAgo);
        timing(Timed::Scan, false);
        timing(Timed::FirstPass, true);
        timing(Timed::AllPasses, true);
        bool more = engine->RecordMissedRunsLeft();
        timing(Timed::FirstPass, false);
        while (more && timed == Timed::AllPasses) {
            more = engine->RecordMissedRunsLeft();
        }
        timing(Timed::AllPasses, false);
        engine.reset();
        journal.reset();
        dir.reset();
        state.ResumeTiming();
    }
}

void BM_StartupCore(benchmark::State& state) {
    Run(state, 0, Timed::Build);
}
BENCHMARK(BM_StartupCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_MissedScanAfterAnHour(benchmark::State& state) {
    Run(state, 1.0 / 24, Timed::Scan);
}
BENCHMARK(BM_MissedScanAfterAnHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_MissedScanAfterSevenDays(benchmark::State& state) {
    Run(state, 7, Timed::Scan);
}
BENCHMARK(BM_MissedScanAfterSevenDays)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

void BM_MissedRowsFirstPass(benchmark::State& state) {
    Run(state, 7, Timed::FirstPass);
}
BENCHMARK(BM_MissedRowsFirstPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_MissedRowsAllPasses(benchmark::State& state) {
    Run(state, 7, Timed::AllPasses);
}
BENCHMARK(BM_MissedRowsAllPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
