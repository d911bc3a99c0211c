// 200 tasks due in the same pass: one CheckTasks over a task table of 200 active tasks whose
// first time of the day has passed (command "/bin/true", the shared logger writing to a real
// file, as in the program), against 200 bare posix_spawn calls of /bin/true. Every child is
// reaped between iterations, outside the timing. The same pass with the run journal is set
// against the pass without it.
#include "BenchTasks.h"
#include "engine/TaskEngine.h"
#include "history/RunJournal.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/Clock.h"
#include "platform/Process.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace zr;

constexpr int kTasks = 200;

using zr::test::TempDir;

// Waits for every child of the process; returns how many there were.
int ReapAll() {
    int reaped = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid > 0) {
            ++reaped;
        } else if (errno != EINTR) {
            return reaped; // ECHILD: none left
        }
    }
}

// Waits for the end of every child the engine started and collects it (journal rows ended,
// captures cut), as the program does between passes.
void CollectEnds(TTaskEngine& engine) {
    while (engine.RunningCount() > 0) {
        pollfd watched{engine.ChildEndDescriptor(), POLLIN, 0};
        ::poll(&watched, 1, 1000);
        engine.CollectEndedRuns();
    }
}

// Every task is due at 08:00 every day.
void FillTable(TClientDataSet& table) {
    bench::FillTaskTable(table, kTasks, [](const TaskFields& fields, int) {
        fields[2]->SetAsDateTime(EncodeTime(8, 0, 0));
        fields[5]->SetAsBoolean(false);
        fields[6]->SetAsString("/bin/true");
        fields[14]->SetAsInteger(0); // every day
    });
}

// One pass starting 200 tasks, with the run journal in dir when withJournal.
void RunStarts200(benchmark::State& state, bool withJournal) {
    TempDir dir;
    Logger = std::make_unique<TLogger>(nullptr, dir.Dir() + "bench.log.txt", 6);
    Logger->AddDate = true;
    // The stop line and the last lines go to the file before its directory is removed.
    struct LoggerGuard {
        ~LoggerGuard() { Logger.reset(); }
    } loggerGuard;
    ManualClock clock(bench::MondayNoon());
    ScopedClock useClock(clock);
    TClientDataSet table;
    FillTable(table);
    TTaskEngine engine;
    std::unique_ptr<TRunJournal> journal;
    if (withJournal) {
        journal = std::make_unique<TRunJournal>(dir.Dir(), Now());
        engine.SetRecorder(journal.get());
    }
    engine.RebuildTasks(TaskDefinitions(table), false);
    // A first pass, outside the timing, shows that every task starts.
    {
        const std::int32_t batch = Logger->MaxBufferedLines;
        Logger->MaxBufferedLines = 100 * kTasks;
        Logger->Buffer.clear();
        engine.CheckTasks();
        int started = 0;
        int failed = 0;
        for (const std::string& line : Logger->Buffer) {
            started += line.find("Lancement de la tâche") != std::string::npos ? 1 : 0;
            failed += line.find("Impossible") != std::string::npos ? 1 : 0;
        }
        CollectEnds(engine);
        clock.AdvanceMs(MsPerDay);
        Logger->MaxBufferedLines = batch;
        if (started != kTasks || failed != 0) {
            state.SkipWithError("the pass did not start every task");
            return;
        }
    }
    for (auto _ : state) {
        engine.CheckTasks();
        state.PauseTiming();
        // The ends are collected between passes, as the program does when it is told of them.
        CollectEnds(engine);
        // The next day: every task is due again.
        clock.AdvanceMs(MsPerDay);
        state.ResumeTiming();
        if (PendingChildren() != 0 || engine.RunningCount() != 0) {
            state.SkipWithError("children left behind");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    if (journal && journal->Latest(1).empty()) {
        state.SkipWithError("nothing was recorded");
    }
}

void BM_CheckPassStarts200(benchmark::State& state) {
    RunStarts200(state, false);
}
BENCHMARK(BM_CheckPassStarts200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same with the run journal: a row per start, committed before the process starts and
// again with its process id, each child's output captured in a file of its own.
void BM_CheckPassStarts200Journal(benchmark::State& state) {
    RunStarts200(state, true);
}
BENCHMARK(BM_CheckPassStarts200Journal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BarePosixSpawn200(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        int started = 0;
        for (int i = 0; i < kTasks; ++i) {
            pid_t pid = -1;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) {
                ++started;
            }
        }
        state.PauseTiming();
        const int reaped = ReapAll();
        state.ResumeTiming();
        if (started != kTasks || reaped != kTasks) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_BarePosixSpawn200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
