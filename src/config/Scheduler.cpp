#include "config/Scheduler.h"

#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ResourceLimits.h"

namespace zr {

TScheduler::TScheduler(std::string programDirectory, WindowHandle parentWindow)
    : store_(std::move(programDirectory), parentWindow) {}

void TScheduler::Start() {
    // The caller created the shared logger by now: what the store's start-up had to say goes
    // first (the window writes it earlier still, right after its first line).
    store_.WriteStartupNotices();
    try {
        journal_ = std::make_unique<TRunJournal>(ExtractFilePath(store_.TaskFileName()), Now());
        store_.Engine().SetRecorder(journal_.get());
    } catch (const std::exception& e) {
        WriteLog(std::string("Journal des exécutions indisponible : ") + e.what(), false, 1);
    }
    store_.Engine().RebuildTasks(true);
}

void TScheduler::Pass() {
    store_.Engine().CheckTasks();
}

void TScheduler::RunPasses(ManualClock& clock, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        clock.AdvanceMs(60'000);
        Pass();
    }
}

void RunHeadless(const std::string& programDirectory, std::int64_t passes,
                 const std::function<void()>& betweenPasses) {
    RaiseOpenFileLimit();
    TScheduler run(programDirectory);
    run.Start();
    for (std::int64_t i = 0; i < passes; ++i) {
        if (betweenPasses) {
            betweenPasses();
        }
        run.Pass();
    }
}

} // namespace zr
