// The run policy of the scheduler: one run for a backlog of times, never a second copy of a
// task still running, a row for every time not run, a run that can be stopped with what it
// started, the recovery of a failing task and the ends in the log. The scheduler's sequence
// with its real journal, real children and a clock moved by hand.

#ifndef _WIN32
#include "support/ChildProcess.h"
#endif
#include "support/SchedulerFixture.h"

#include "config/Scheduler.h"
#include "platform/Clock.h"
#include "platform/LocalFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

namespace zr {
namespace {

#ifndef _WIN32
using test::RunInChild;
#endif
using test::SchedulerFixture;
using test::Task;
using test::TempDir;
using test::WaitForFile;
using test::WriteScript;

// Monday 14 December 2026, as a constant: date helpers are not usable during static set-up.
constexpr TDateTime Monday = 46370;

TDateTime At(int day, int hour, int minute) {
    return Monday + day + EncodeTime(hour, minute, 30);
}

int CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// "H1 06:00 -> regroupée (H1 06:00)" for each row but the runs, whose end may still be coming;
// a run shows as "H3 08:00 -> run". Oldest first.
std::vector<std::string> RowTexts(TRunJournal& journal) {
    std::vector<RunRow> rows = journal.Latest(100);
    std::reverse(rows.begin(), rows.end());
    std::vector<std::string> texts;
    for (const RunRow& row : rows) {
        texts.push_back(row.TriggerText() + " -> " +
                        (row.Outcome == RunOutcome::Run ? std::string("run") : row.ResultText()));
    }
    return texts;
}

// A child that runs until the file "release" of dir exists.
std::string LongChild(const TempDir& dir) {
    const std::string script = test::ScriptFile(dir.File("long"));
    WriteScript(script, test::ForThisSystem(
                            "while [ ! -e '" + dir.File("release") + "' ]; do sleep 0.05; done",
                            ":wait\nif exist \"" + dir.File("release") +
                                "\" exit /b 0\nping -n 2 127.0.0.1 >NUL\ngoto wait"));
    return script;
}

const TDateTime H6 = EncodeTime(6, 0, 0);
const TDateTime H7 = EncodeTime(7, 0, 0);
const TDateTime H8 = EncodeTime(8, 0, 0);

TEST(RunPolicy, ABacklogOfTimesGivesOneRunAgainstTheLatest) {
    struct Case {
        const char* name;
        std::vector<TDateTime> times;
        TDateTime start;
        std::optional<TDateTime> jumpTo; // else the first pass comes a minute after the start
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"three times missed before start-up",
         {H6, H7, H8},
         At(0, 9, 0),
         {},
         {"H1 06:00 -> regroupée (H1 06:00)", "H2 07:00 -> regroupée (H2 07:00)",
          "H3 08:00 -> run"}},
        {"two of three times missed before start-up",
         {H6, H8, H7},
         At(0, 7, 30),
         {},
         {"H1 06:00 -> regroupée (H1 06:00)", "H3 07:00 -> run"}},
        {"one time missed before start-up", {H6, H7, H8}, At(0, 6, 30), {}, {"H1 06:00 -> run"}},
        {"three times skipped by a jump forward",
         {H6, H7, H8},
         At(0, 5, 0),
         At(0, 9, 0),
         {"H1 06:00 -> regroupée (H1 06:00)", "H2 07:00 -> regroupée (H2 07:00)",
          "H3 08:00 -> run"}},
        {"two times skipped by a jump forward",
         {H6, H7, H8},
         At(0, 5, 0),
         At(0, 7, 10),
         {"H1 06:00 -> regroupée (H1 06:00)", "H2 07:00 -> run"}},
        {"one time skipped by a jump forward",
         {H6, H7, H8},
         At(0, 5, 0),
         At(0, 6, 10),
         {"H1 06:00 -> run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f(c.start);
        f.WriteTasks({Task("T", test::kSucceeds, c.times)});
        TScheduler& scheduler = f.Start();
        f.clock.AdvanceMs(60'000);
        scheduler.Pass();
        if (c.jumpTo) {
            f.clock.Set(*c.jumpTo);
            scheduler.Pass();
        }
        // Later passes of the day start nothing more; a restart neither.
        ASSERT_TRUE(f.WaitForRunsToEnd());
        f.clock.AdvanceMs(60'000);
        scheduler.Pass();
        EXPECT_EQ(f.TakeStarts(), 1);
        EXPECT_EQ(RowTexts(*scheduler.Journal()), c.rows);
    }
}

TEST(RunPolicy, ATaskStillRunningIsNotStartedAgain) {
    enum class Second { NextTime, TimeAfterStartUpRun, RunNow };
    struct Case {
        const char* name;
        bool execOnStart;
        std::vector<TDateTime> times;
        Second second;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"a long child and its next time",
         false,
         {H6, H7},
         Second::NextTime,
         {"H1 06:00 -> run", "H2 07:00 -> non lancée : exécution précédente en cours"}},
        {"a start-up run and a timed one",
         true,
         {H7},
         Second::TimeAfterStartUpRun,
         {"démarrage -> run", "H1 07:00 -> non lancée : exécution précédente en cours"}},
        {"run now while running", false, {H6}, Second::RunNow, {"H1 06:00 -> run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f(At(0, 5, 0));
        f.WriteTasks({Task("T", LongChild(f.dir), c.times, c.execOnStart)});
        TScheduler& scheduler = f.Start();
        switch (c.second) {
        case Second::NextTime:
            f.clock.Set(At(0, 6, 1));
            scheduler.Pass();
            f.clock.Set(At(0, 7, 1));
            scheduler.Pass();
            break;
        case Second::TimeAfterStartUpRun:
            f.clock.Set(At(0, 7, 1));
            scheduler.Pass();
            break;
        case Second::RunNow:
            f.clock.Set(At(0, 6, 1));
            scheduler.Pass();
            EXPECT_EQ(scheduler.Engine().RunTaskNow(*scheduler.Engine().FindTask("T")).Message,
                      "La tâche « T » est encore en cours : elle n'est pas relancée.");
            break;
        }
        EXPECT_EQ(f.TakeStarts(), 1);
        EXPECT_EQ(scheduler.Engine().RunningCount(), 1u);
        EXPECT_TRUE(scheduler.Engine().IsRunning("T"));
        // The time not run is told to no one but the journal and the log.
        EXPECT_EQ(f.reports.size(), 1u);
        EXPECT_EQ(RowTexts(*scheduler.Journal()), c.rows);

        test::WriteText(f.dir.File("release"), "");
        ASSERT_TRUE(f.WaitForRunsToEnd());
        EXPECT_FALSE(scheduler.Engine().IsRunning("T"));
        // The time counts as done: the next pass does not start it.
        f.clock.AdvanceMs(60'000);
        scheduler.Pass();
        EXPECT_EQ(f.TakeStarts(), 0);
    }
}

TEST(RunPolicy, TimesMissedWhileStoppedOrSkippedByAJumpAreRecordedOnce) {
    // Every day at 09:00 and 18:00.
    const std::vector<TDateTime> times = {EncodeTime(9, 0, 0), EncodeTime(18, 0, 0)};
    const std::string missedStopped = "manquée : Zirorori arrêté";
    const std::string missedJump = "manquée : saut de l'horloge";
    enum class Stop { Clean, Crash };
    struct Case {
        const char* name;
        Stop stop;
        TDateTime lastSeen; // the stop, or the last pass before a crash
        TDateTime restart;  // its first pass a minute later
        std::optional<TDateTime> jumpTo;
        std::vector<std::string> missed; // rows of missed times, oldest first
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"stopped over the weekend",
         Stop::Clean,
         At(5, 17, 0),
         At(7, 10, 0), // next Monday: its 09:00 is caught up, not missed
         {},
         {"H2 18:00 -> " + missedStopped, "H1 09:00 -> " + missedStopped,
          "H2 18:00 -> " + missedStopped},
         "3 exécutions manquées depuis samedi 18:00"},
        {"ended without recording its stop",
         Stop::Crash,
         At(5, 17, 0),
         At(6, 10, 0),
         {},
         {"H2 18:00 -> " + missedStopped},
         "1 exécution manquée depuis samedi 18:00"},
        {"a jump across midnight",
         Stop::Clean,
         At(0, 8, 0),
         At(0, 8, 0),
         At(2, 8, 0),
         {"H1 09:00 -> " + missedJump, "H2 18:00 -> " + missedJump, "H1 09:00 -> " + missedJump,
          "H2 18:00 -> " + missedJump},
         "4 exécutions manquées depuis lundi 09:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f(c.lastSeen - EncodeTime(0, 5, 0));
        f.WriteTasks({Task("T", test::kSucceeds, times)});
        if (c.stop == Stop::Crash) {
#ifdef _WIN32
            continue; // the crash is a forked child's: POSIX only
#else
            // A child runs the program and ends without any clean-up.
            const test::ChildResult child = RunInChild([&](std::string&) {
                TScheduler& scheduler = f.Start();
                f.clock.Set(c.lastSeen);
                scheduler.Pass();
                ::_exit(0);
                return 0;
            });
            ASSERT_EQ(child.status, 0);
#endif
        } else if (!c.jumpTo) {
            f.Start();
            f.clock.Set(c.lastSeen);
            f.Stop();
        }

        for (int restart = 0; restart < 2; ++restart) {
            SCOPED_TRACE("start " + std::to_string(restart));
            f.clock.Set(restart == 0 ? c.restart : f.clock.Now() + EncodeTime(0, 30, 0));
            TScheduler& scheduler = f.Start();
            f.clock.AdvanceMs(60'000);
            scheduler.Pass();
            if (c.jumpTo && restart == 0) {
                f.clock.Set(*c.jumpTo);
                scheduler.Pass();
            }
            ASSERT_TRUE(f.WaitForRunsToEnd());
            std::vector<std::string> missed;
            for (const std::string& row : RowTexts(*scheduler.Journal())) {
                if (row.find("manquée") != std::string::npos) {
                    missed.push_back(row);
                }
            }
            EXPECT_EQ(missed, c.missed);
            f.Stop();
        }
        EXPECT_EQ(f.missedSummaries, std::vector<std::string>{c.summary});
        EXPECT_EQ(CountLines(f.log.lines, c.summary), 1);
    }
}

TEST(RunPolicy, MissedTimesAreWrittenAShareAPassAndARestartWritesTheRestOnce) {
    // 100 tasks at 09:00, 13:00 and 18:00, stopped a whole week: 2 100 times missed, more than
    // two passes write. The first start after the week comes at 00:30, before any time of the
    // day (no child is started).
    constexpr int kTasks = 100;
    constexpr std::size_t kMissed = kTasks * 3 * 7;
    std::vector<TaskDefinition> tasks;
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(Task("T" + std::to_string(i), test::kSucceeds,
                             {EncodeTime(9, 0, 0), EncodeTime(13, 0, 0), EncodeTime(18, 0, 0)}));
    }
    struct Case {
        const char* name;
        int passes; // before the restart
        bool crash; // ended without any clean-up
    };
    const std::vector<Case> cases = {
        {"stopped right after the start-up", 0, false},
        {"stopped after one pass", 1, false},
        {"killed after two passes", 2, true},
        {"stopped once every row was written", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.crash) {
            continue; // the crash is a forked child's: POSIX only
        }
#endif
        SchedulerFixture f(At(0, 8, 0));
        f.WriteTasks(tasks);
        ManualClock& clock = f.clock;
        const TempDir& dir = f.dir;
        {
            TScheduler scheduler(dir.Dir());
            scheduler.Start();
        }
        std::vector<std::string> summaries;
        const auto missedRows = [](TRunJournal& journal) {
            std::vector<RunRow> missed;
            for (RunRow& row : journal.Latest(10 * kMissed)) {
                if (row.Outcome == RunOutcome::MissedStopped) {
                    missed.push_back(std::move(row));
                }
            }
            return missed;
        };
        const auto firstStart = [&] {
            clock.Set(At(7, 0, 30));
            TScheduler scheduler(dir.Dir());
            scheduler.Engine().MissedRunsReported = [&](const std::string& text) {
                summaries.push_back(text);
            };
            scheduler.Start();
            // Counted and told at once; written a share at each pass.
            EXPECT_TRUE(missedRows(*scheduler.Journal()).empty());
            for (int pass = 1; pass <= c.passes; ++pass) {
                clock.AdvanceMs(60'000);
                scheduler.Pass();
                EXPECT_EQ(missedRows(*scheduler.Journal()).size(),
                          std::min(kMissed, pass * TTaskEngine::kMissedRowsPerCall));
            }
#ifndef _WIN32
            if (c.crash) {
                ::_exit(0);
            }
#endif
        };
        if (c.crash) {
#ifndef _WIN32
            // Its summary goes with the child.
            const test::ChildResult child = RunInChild([&](std::string&) {
                firstStart();
                return 0;
            });
            ASSERT_EQ(child.status, 0);
#endif
        } else {
            firstStart();
        }

        clock.Set(At(7, 1, 0));
        TScheduler scheduler(dir.Dir());
        scheduler.Engine().MissedRunsReported = [&](const std::string& text) {
            summaries.push_back(text);
        };
        scheduler.Start();
        for (int pass = 0; pass < 3; ++pass) {
            clock.AdvanceMs(60'000);
            scheduler.Pass();
        }
        EXPECT_FALSE(scheduler.Engine().RecordMissedRunsLeft());
        // Every time of the week once, from Monday 09:00 to Sunday 18:00.
        std::set<std::tuple<std::string, std::int64_t, int>> seen;
        const std::vector<RunRow> missed = missedRows(*scheduler.Journal());
        for (const RunRow& row : missed) {
            seen.emplace(row.TaskName, DayNumber(row.Started), row.Slot);
        }
        EXPECT_EQ(seen.size(), kMissed);
        EXPECT_EQ(missed.size(), kMissed);
        const auto [oldest, newest] =
            std::minmax_element(missed.begin(), missed.end(), [](const RunRow& a, const RunRow& b) {
                return a.Started < b.Started;
            });
        ASSERT_NE(oldest, missed.end());
        EXPECT_EQ(oldest->Started, Monday + EncodeTime(9, 0, 0));
        EXPECT_EQ(newest->Started, Monday + 6 + EncodeTime(18, 0, 0));
        // Told once, by the start that found them.
        const std::vector<std::string> told = {"2100 exécutions manquées depuis lundi 09:00"};
        EXPECT_EQ(summaries, c.crash ? std::vector<std::string>{} : told);
    }
}

#ifndef _WIN32
// POSIX only: the stop is SIGTERM, which a shell script can ignore and the grace time then
// follows; on Windows a stop ends the job at once (WindowsProcessTest).

// True once the process has ended (gone, or a zombie no one reaps).
bool ProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

bool WaitForProcessGone(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        if (ProcessGone(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(RunPolicy, AStoppedRunEndsWithTheChildItStarted) {
    struct Case {
        const char* name;
        const char* prelude; // before the run starts its own child
        bool needsKill;      // the group ignores SIGTERM
    };
    const std::vector<Case> cases = {
        {"the run ends at SIGTERM", "", false},
        {"the run ignores SIGTERM and is killed after the grace time", "trap '' TERM\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f(At(0, 10, 0));
        const TempDir& dir = f.dir;
        const std::string script = dir.File("parent.sh");
        WriteScript(script, std::string(c.prelude) + "echo avant\nsleep 300 &\necho $! > '" +
                                dir.File("child.tmp") + "'\nmv '" + dir.File("child.tmp") + "' '" +
                                dir.File("child") + "'\nwait\n");
        f.WriteTasks({Task("T", script)});
        TScheduler& scheduler = f.Start();
        scheduler.Engine().RunTaskNow(*scheduler.Engine().FindTask("T"));
        ASSERT_TRUE(WaitForFile(dir.File("child")));
        const pid_t child = std::stoi(test::ReadText(dir.File("child")));
        const std::int64_t id = scheduler.Journal()->Latest(1).at(0).Id;
        ASSERT_TRUE(scheduler.Engine().IsRunningRun(id));

        EXPECT_TRUE(scheduler.Engine().StopRun(id));
        if (c.needsKill) {
            // Within the grace time nothing is killed; once it is over, the whole group is.
            scheduler.Engine().KillOverdueStops();
            EXPECT_FALSE(ProcessGone(child));
            f.clock.AdvanceMs(TTaskEngine::kStopGraceMs);
            scheduler.Engine().KillOverdueStops();
        }
        ASSERT_TRUE(f.WaitForRunsToEnd());
        EXPECT_TRUE(WaitForProcessGone(child));
        EXPECT_FALSE(scheduler.Engine().StopRun(id));

        const RunRow row = scheduler.Journal()->Latest(1).at(0);
        EXPECT_EQ(row.ResultText(), "arrêtée");
        EXPECT_FALSE(row.Failed());
        // The capture's drainer is not in the stopped group: what was written is kept.
        EXPECT_NE(TRunJournal::Output(row).find("avant"), std::string::npos);
        const std::vector<RunReport> ends = f.Ends();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_TRUE(ends[0].Stopped);
        EXPECT_FALSE(ends[0].Failed());
        const std::regex end("Fin de la tâche : T — arrêtée, [0-9]+[" +
                             std::string(1, DecimalSeparator()) + "][0-9] s");
        EXPECT_EQ(std::count_if(f.log.lines.begin(), f.log.lines.end(),
                                [&](const std::string& l) { return std::regex_match(l, end); }),
                  1);
    }
}
#endif

TEST(RunPolicy, ARecoveryIsToldOnceEvenAcrossARestart) {
    SchedulerFixture f(At(0, 10, 0));
    const std::string script = test::ScriptFile(f.dir.File("job"));
    WriteScript(script, test::ForThisSystem("[ -e '" + f.dir.File("fail") + "' ] && exit 1\nexit 0",
                                            "if exist \"" + f.dir.File("fail") +
                                                "\" exit /b 1\nexit /b 0"));
    f.WriteTasks({Task("T", script), Task("Absent", "/nonexistent-zr-dir/missing")});

    struct Step {
        bool fail;
        bool restartBefore;
        bool recovered;
        const char* logged; // the end's result in the log
    };
    const std::vector<Step> steps = {
        {false, false, false, "OK"}, {true, false, false, "code 1"}, {false, false, true, "OK"},
        {false, false, false, "OK"}, {true, false, false, "code 1"}, {false, true, true, "OK"},
        {false, false, false, "OK"},
    };
    const std::string separator(1, DecimalSeparator());
    std::vector<std::string>& lines = f.log.lines;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (!f.scheduler || step.restartBefore) {
            f.Start();
        }
        if (step.fail) {
            test::WriteText(f.dir.File("fail"), "");
        } else {
            std::filesystem::remove(f.dir.File("fail"));
        }
        const std::size_t endsBefore = f.Ends().size();
        lines.clear();
        f.Engine().RunTaskNow(*f.Engine().FindTask("T"));
        ASSERT_TRUE(f.WaitForRunsToEnd());
        const std::vector<RunReport> ends = f.Ends();
        ASSERT_EQ(ends.size(), endsBefore + 1);
        EXPECT_EQ(ends.back().Recovered, step.recovered);
        EXPECT_EQ(ends.back().Failed(), step.fail);
        // A start on demand is logged like a timed one, and so is its end.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "Lancement de la tâche : T");
        EXPECT_TRUE(std::regex_match(lines[2], std::regex(std::string("Fin de la tâche : T — ") +
                                                          step.logged + ", [0-9]+[" + separator +
                                                          "][0-9] s")))
            << lines[2];
    }

    // A start on demand that fails is logged as a timed one is, after the failure and its
    // reason.
    lines.clear();
    const ActionResult failed = f.Engine().RunTaskNow(*f.Engine().FindTask("Absent"));
    EXPECT_FALSE(failed.Done);
    EXPECT_THAT(failed.Message, testing::StartsWith("Impossible de lancer le process "));
    EXPECT_EQ(CountLines(lines, failed.Message), 1);
    EXPECT_EQ(CountLines(lines, "Impossible de lancer la tâche : Absent"), 1);
}

} // namespace
} // namespace zr
