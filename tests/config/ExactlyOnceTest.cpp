// Each time of a task fires once a day, across restarts and saves: the scheduler's sequence with
// its real journal, real children and a clock moved by hand.

#ifndef _WIN32
#include "support/ChildProcess.h"
#endif
#include "support/SchedulerFixture.h"
#include "support/TestFiles.h"

#include "config/Scheduler.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#ifndef _WIN32
#endif

namespace zr {
namespace {

#ifndef _WIN32
using test::ChildResult;
using test::RunInChild;
#endif
using test::SchedulerFixture;
using test::Task;

// Monday 14 December 2026, as a constant: date helpers are not usable during static set-up.
constexpr TDateTime Monday = 46370;

TDateTime At(int day, int hour, int minute) {
    return Monday + day + EncodeTime(hour, minute, 30);
}

enum class Op {
    Start,         // the program starts at `at`; `starts` tasks start at once
    Pass,          // a pass at `at` starts `starts` tasks (failed starts included)
    Save,          // the editor saves at `at`, H1 := `h1` when given
    Stop,          // the program ends
    DeleteJournal, // the journal's files are removed
};

struct Step {
    Op op;
    TDateTime at = 0;
    int starts = 0;
    std::optional<TDateTime> h1 = {};
};

struct Case {
    const char* name;
    TDateTime h1;
    const char* command;
    bool execOnStart;
    std::vector<Step> steps;
};

const TDateTime Eight = EncodeTime(8, 0, 0);

const std::vector<Case> kCases = {
    {"a restart and a save do not fire a time again; a new day does",
     Eight,
     test::kSucceeds,
     false,
     {{Op::Start, At(0, 7, 0)},
      {Op::Pass, At(0, 8, 1), 1},
      {Op::Stop},
      {Op::Start, At(0, 12, 0)},
      {Op::Pass, At(0, 12, 1), 0},
      {Op::Save, At(0, 12, 5)},
      {Op::Pass, At(0, 12, 6), 0},
      {Op::Pass, At(0, 23, 59), 0},
      {Op::Pass, At(1, 8, 1), 1},
      {Op::Pass, At(1, 8, 2), 0}}},
    {"a time missed before start-up fires once",
     Eight,
     test::kSucceeds,
     false,
     {{Op::Start, At(0, 10, 0)},
      {Op::Pass, At(0, 10, 1), 1},
      {Op::Pass, At(0, 10, 2), 0},
      {Op::Stop},
      {Op::Start, At(0, 10, 30)},
      {Op::Pass, At(0, 10, 31), 0}}},
    {"a changed time fires once",
     Eight,
     test::kSucceeds,
     false,
     {{Op::Start, At(0, 7, 0)},
      {Op::Pass, At(0, 8, 1), 1},
      {Op::Save, At(0, 12, 0), 0, EncodeTime(13, 0, 0)},
      {Op::Pass, At(0, 12, 1), 0},
      {Op::Pass, At(0, 13, 1), 1},
      {Op::Pass, At(0, 13, 2), 0},
      {Op::Stop},
      {Op::Start, At(0, 14, 0)},
      {Op::Pass, At(0, 14, 1), 0}}},
    {"a time changed to one already past counts from tomorrow",
     Eight,
     test::kSucceeds,
     false,
     {{Op::Start, At(0, 7, 0)},
      {Op::Pass, At(0, 8, 1), 1},
      {Op::Save, At(0, 12, 0), 0, EncodeTime(9, 0, 0)},
      {Op::Pass, At(0, 12, 1), 0},
      {Op::Pass, At(1, 9, 1), 1}}},
    {"yesterday's start does not count today",
     Eight,
     test::kSucceeds,
     false,
     {{Op::Start, At(0, 7, 0)},
      {Op::Pass, At(0, 8, 1), 1},
      {Op::Stop},
      {Op::Start, At(1, 12, 0)},
      {Op::Pass, At(1, 12, 1), 1}}},
    {"a failed start counts as a start",
     Eight,
     "/nonexistent-zr-dir/missing-program",
     false,
     {{Op::Start, At(0, 7, 0)},
      {Op::Pass, At(0, 8, 1), 1},
      {Op::Stop},
      {Op::Start, At(0, 12, 0)},
      {Op::Pass, At(0, 12, 1), 0}}},
    {"start-up tasks start at every start-up",
     Eight,
     test::kSucceeds,
     true,
     {{Op::Start, At(0, 9, 0), 1},
      {Op::Pass, At(0, 9, 1), 1}, // 08:00 was missed before the start
      {Op::Stop},
      {Op::Start, At(0, 12, 0), 1},
      {Op::Pass, At(0, 12, 1), 0}}},
    {"the clock set back across midnight and forward again fires 00:10 once for its date",
     EncodeTime(0, 10, 0),
     test::kSucceeds,
     false,
     {{Op::Start, At(1, 0, 5)},
      {Op::Pass, At(1, 0, 10), 1},
      {Op::Pass, At(0, 22, 30), 0},
      {Op::Pass, At(1, 0, 0), 0},
      {Op::Pass, At(1, 0, 10), 0},
      {Op::Pass, At(1, 0, 11), 0},
      {Op::Pass, At(2, 0, 11), 1}}},
    {"a restart while the clock is set back: the later date's start still counts",
     EncodeTime(0, 10, 0),
     test::kSucceeds,
     false,
     {{Op::Start, At(1, 0, 5)},
      {Op::Pass, At(1, 0, 10), 1},
      {Op::Stop},
      {Op::Start, At(0, 22, 30)},
      {Op::Pass, At(0, 22, 31), 1}, // the earlier date's 00:10 never started
      {Op::Pass, At(1, 0, 10), 0},
      {Op::Pass, At(1, 0, 11), 0}}},
    {"a deleted journal gives the behaviour without one: times past fire again",
     Eight,
     test::kSucceeds,
     false,
     {{Op::Start, At(0, 7, 0)},
      {Op::Pass, At(0, 8, 1), 1},
      {Op::Stop},
      {Op::DeleteJournal},
      {Op::Start, At(0, 12, 0)},
      {Op::Pass, At(0, 12, 1), 1},
      {Op::Pass, At(0, 12, 2), 0}}},
};

TEST(ExactlyOnce, TableOfCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f(Monday);
        f.WriteTasks({Task("T", c.command, {c.h1}, c.execOnStart)});

        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            if (step.at != 0) {
                f.clock.Set(step.at);
            }
            switch (step.op) {
            case Op::Start:
                f.Start();
                EXPECT_NE(f.scheduler->Journal(), nullptr);
                EXPECT_EQ(f.TakeStarts(), step.starts);
                // A task still running is not started again: let the start-up runs end.
                EXPECT_TRUE(f.WaitForRunsToEnd());
                break;
            case Op::Pass:
                // The earlier runs have ended: a time that fires here is started, not skipped.
                EXPECT_TRUE(f.WaitForRunsToEnd());
                f.scheduler->Pass();
                EXPECT_EQ(f.TakeStarts(), step.starts);
                break;
            case Op::Save:
                if (step.h1) {
                    f.scheduler->Store().CDS().Last();
                    f.scheduler->Store().CDS().Edit();
                    f.scheduler->Store().CDSH1->SetAsDateTime(*step.h1);
                }
                f.scheduler->Store().Save();
                EXPECT_EQ(f.TakeStarts(), 0);
                break;
            case Op::Stop:
                f.Stop();
                break;
            case Op::DeleteJournal:
                for (const char* suffix : {"", "-wal", "-shm"}) {
                    std::filesystem::remove(
                        f.dir.File(std::string("Zirorori.history.db") + suffix));
                }
                break;
            }
        }
    }
}

#ifndef _WIN32
// POSIX only: a full disk is made with the file-size limit, in a forked child.
// The journal stops taking writes (a full disk) while the program runs: what this run fired
// stays fired across saves all the same. A restart knows only what the journal took.
// A full disk: a start whose row the journal cannot take is not made (made anyway, it could run
// again after a restart), it is logged, told once, and tried again at each pass of its day; it
// runs once the journal takes it. No time ever runs twice, a restart included.
TEST(ExactlyOnce, AStartTheJournalCannotTakeIsNotMadeAndIsTriedAgain) {
    const ChildResult child = RunInChild([&](std::string& report) {
        SchedulerFixture f(At(0, 7, 0));
        const std::string runs = f.dir.File("runs.txt");
        test::WriteScript(f.dir.File("run.sh"), "echo run >> '" + runs + "'");
        f.WriteTasks({Task("T", "/bin/sh " + f.dir.File("run.sh"), {Eight, EncodeTime(9, 0, 0)})});
        f.Start();
        const auto pass = [&](int hour, int minute) {
            f.clock.Set(At(0, hour, minute));
            f.scheduler->Pass();
            f.WaitForRunsToEnd();
        };
        const auto expectRuns = [&](const char* step, std::size_t count) {
            const std::string text = FileExists(runs) ? ReadWholeFile(runs) : "";
            if (const auto made =
                    static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
                made != count) {
                report += std::string(step) + ": " + std::to_string(made) + " runs; ";
            }
        };
        pass(8, 1);
        expectRuns("08:01, journal writing", 1);

        {
            // The write-ahead log may not grow any more.
            const test::FileSizeLimit full(
                static_cast<rlim_t>(FileSize(f.scheduler->Journal()->FileName() + "-wal")));
            const std::size_t told = f.reports.size();
            for (const int minute : {1, 10, 20}) {
                pass(9, minute);
            }
            expectRuns("09:01 to 09:20, journal full", 1);
            const std::string notice = "Journal plein : « T » n'a pas été lancée";
            if (f.reports.size() != told + 1 || f.reports.back().Failure != notice) {
                report += "not told once; ";
            }
            if (std::count(f.log.lines.begin(), f.log.lines.end(), notice) != 3) {
                report += "not logged at each pass; ";
            }
        }
        pass(9, 30);
        expectRuns("09:30, journal writing again", 2);

        f.Stop();
        f.clock.Set(At(0, 11, 0));
        f.Start();
        pass(11, 1);
        expectRuns("restart", 2);
        return report.empty() ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0) << child.report;
}
#endif

} // namespace
} // namespace zr
