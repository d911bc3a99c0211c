#pragma once

#include "support/EngineTestSupport.h"

#include "config/Scheduler.h"
#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "engine/TaskDefinition.h"
#include "platform/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace zr::test {

// The scheduler of the desktop program and of the windowless run, in a fresh temporary folder,
// with a clock moved by hand from start and the shared logger's lines recorded. Every scheduler
// it starts reports its starts, ends and missed runs to it.
class SchedulerFixture {
public:
    explicit SchedulerFixture(TDateTime start) : clock(start) {}
    SchedulerFixture(const SchedulerFixture&) = delete;
    SchedulerFixture& operator=(const SchedulerFixture&) = delete;

    // Writes "Zirorori.xml" with these tasks, as the editor saves them.
    void WriteTasks(const std::vector<TaskDefinition>& tasks) const {
        TTaskStore store(dir.Dir());
        for (const TaskDefinition& task : tasks) {
            store.InsertTask();
            store.CDSnom->SetAsString(task.Name);
            store.CDStache->SetAsString(task.CommandLine);
            store.CDSactif->SetAsBoolean(task.Active);
            store.CDSExecOnStart->SetAsBoolean(task.ExecOnStart);
            TField* times[3] = {store.CDSH1, store.CDSH2, store.CDSH3};
            for (std::size_t i = 0; i < 3; ++i) {
                if (task.Times[i] != 0) {
                    times[i]->SetAsDateTime(task.Times[i]);
                }
            }
            store.CDSselectDays->SetAsInteger(task.SelectDays ? 1 : 0);
            TField* days[7] = {store.CDSlundi,   store.CDSmardi,    store.CDSmercredi,
                               store.CDSjeudi,   store.CDSvendredi, store.CDSsamedi,
                               store.CDSdimanche};
            for (std::size_t i = 0; i < 7; ++i) {
                days[i]->SetAsInteger(task.Days[i] ? 1 : 0);
            }
        }
        store.Save();
    }

    // A new scheduler on the folder (the previous one stopped first), started: its start-up
    // tasks are started and reported.
    TScheduler& Start() {
        scheduler.reset();
        scheduler.emplace(dir.Dir());
        scheduler->Engine().RunReported = [this](const RunReport& report) {
            reports.push_back(report);
        };
        scheduler->Engine().MissedRunsReported = [this](const std::string& summary) {
            missedSummaries.push_back(summary);
        };
        scheduler->Start();
        return *scheduler;
    }
    void Stop() { scheduler.reset(); }

    TTaskEngine& Engine() { return scheduler->Engine(); }
    bool WaitForRunsToEnd() { return test::WaitForRunsToEnd(Engine()); }

    // The starts reported since the previous call (failed ones included), as the window is
    // told of them.
    int TakeStarts() {
        int count = 0;
        for (std::size_t i = reportsTaken_; i < reports.size(); ++i) {
            count += reports[i].Ended ? 0 : 1;
        }
        reportsTaken_ = reports.size();
        return count;
    }
    // The ends reported so far.
    std::vector<RunReport> Ends() const {
        std::vector<RunReport> ends;
        for (const RunReport& report : reports) {
            if (report.Ended) {
                ends.push_back(report);
            }
        }
        return ends;
    }

    TempDir dir;
    LogCapture log{dir.File("log.txt")};
    ManualClock clock;
    ScopedClock useClock{clock};
    // Every start and end reported by the schedulers of this fixture, and the missed-run
    // summaries.
    std::vector<RunReport> reports;
    std::vector<std::string> missedSummaries;
    // Declared last: stopped before the clock and the logger go.
    std::optional<TScheduler> scheduler;

private:
    std::size_t reportsTaken_ = 0;
};

} // namespace zr::test
