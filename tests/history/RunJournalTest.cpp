// The run journal on a real SQLite file in a temporary folder.

#ifndef _WIN32
#include "support/ChildProcess.h"
#endif
#include "support/EngineTestSupport.h"
#include "support/SchedulerFixture.h"
#include "support/TestFiles.h"

#include "config/Scheduler.h"
#include "history/RunJournal.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <functional>

namespace zr {
namespace {

#ifndef _WIN32
using test::ChildResult;
#endif
using test::LogCapture;
using test::ReadText;
#ifndef _WIN32
using test::RunInChild;
#endif
using test::TempDir;
using test::WriteText;

// Wednesday 16 December 2026, 10:00.
const TDateTime Today = EncodeDate(2026, 12, 16) + EncodeTime(10, 0, 0);

RunStart Start(const std::string& task, RunTrigger trigger, int slot, TDateTime at) {
    RunStart start;
    start.TaskName = task;
    start.CommandLine = "/bin/true " + task;
    start.Trigger = trigger;
    start.Slot = slot;
    start.SlotTime = slot != 0 ? EncodeTime(8, 0, 0) : 0;
    start.Planned = at;
    start.Started = at;
    start.Pid = 1234;
    return start;
}

TEST(RunRow, DurationsReadAsTheHistoryShowsThem) {
    const struct {
        std::optional<std::int64_t> ms;
        const char* text;
    } cases[] = {{std::nullopt, ""},
                 {0, "0 ms"},
                 {850, "850 ms"},
                 {1500, "1,5 s"},
                 {59'999, "59,9 s"},
                 {125'000, "2 min 05 s"},
                 {3'599'999, "59 min 59 s"},
                 {3'720'000, "1 h 02 min"},
                 {90'000'000, "25 h 00 min"}};
    for (const auto& c : cases) {
        RunRow row;
        row.DurationMs = c.ms;
        EXPECT_EQ(row.DurationText(), c.text) << c.ms.value_or(-1);
    }
}

// A stopped program leaves the journal whole in its file: a copy of it put back by hand, or the
// file removed, opens as that copy or as a new journal, never mixed with what came after.
TEST(RunJournal, AJournalPutBackOrRemovedWhileStoppedOpensAsItIs) {
    TempDir dir;
    const std::string file = dir.File("Zirorori.history.db");
    const auto startOnce = [&](const char* name) {
        TRunJournal journal(dir.Dir(), Today);
        journal.RunStarted(Start(name, RunTrigger::RunNow, 0, Today));
    };
    startOnce("first");
    std::filesystem::copy_file(file, dir.File("copy.db"));
    startOnce("second");

    std::filesystem::remove(file);
    std::filesystem::copy_file(dir.File("copy.db"), file);
    {
        TRunJournal journal(dir.Dir(), Today);
        EXPECT_EQ(journal.TaskNames(), std::vector<std::string>{"first"});
    }
    std::filesystem::remove(file);
    TRunJournal journal(dir.Dir(), Today);
    EXPECT_TRUE(journal.TaskNames().empty());
}

TEST(RunJournal, KeepsEachStartWithItsResult) {
    TempDir dir;
    ManualClock clock(Today);
    ScopedClock useClock(clock);
    struct Case {
        const char* result;
        bool failed;
        RunStart start;
        std::optional<RunEnd> end;
    };
    RunStart failedStart = Start("missing", RunTrigger::Slot, 2, Today);
    failedStart.Pid = 0;
    failedStart.Failure = "Impossible de lancer le process /nonexistent";
    const std::vector<Case> cases = {
        {"OK", false, Start("ok", RunTrigger::Slot, 1, Today), RunEnd{Today, 1500, 0, {}}},
        {"code 3", true, Start("three", RunTrigger::Startup, 0, Today), RunEnd{Today, 10, 3, {}}},
        {"signal 9", true, Start("killed", RunTrigger::RunNow, 0, Today), RunEnd{Today, 10, {}, 9}},
        {"échec du lancement", true, failedStart, std::nullopt},
        {"en cours", false, Start("running", RunTrigger::Slot, 3, Today), std::nullopt},
    };
    TRunJournal journal(dir.Dir(), Today);
    EXPECT_EQ(journal.FileName(), dir.File("Zirorori.history.db"));
    journal.BeginBatch();
    for (const Case& c : cases) {
        const std::int64_t id = journal.RunStarted(c.start);
        ASSERT_GT(id, 0);
        if (c.end) {
            journal.RunEnded(id, *c.end);
        }
    }
    journal.EndBatch();

    const std::vector<RunRow> rows = journal.Latest(100);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[cases.size() - 1 - i]; // newest first
        SCOPED_TRACE(c.result);
        EXPECT_EQ(rows[i].TaskName, c.start.TaskName);
        EXPECT_EQ(rows[i].CommandLine, c.start.CommandLine);
        EXPECT_EQ(rows[i].ResultText(), c.result);
        EXPECT_EQ(rows[i].Failed(), c.failed);
        EXPECT_EQ(rows[i].Failure, c.start.Failure);
        EXPECT_EQ(rows[i].Started, c.start.Started);
        EXPECT_EQ(rows[i].DurationMs,
                  c.end ? std::optional<std::int64_t>(c.end->DurationMs) : std::nullopt);
    }
    EXPECT_EQ(rows[4].TriggerText(), "H1 08:00");
    EXPECT_EQ(rows[3].TriggerText(), "démarrage");
    EXPECT_EQ(rows[2].TriggerText(), "à la demande");
    EXPECT_EQ(rows[4].Pid, 1234);
    EXPECT_EQ(journal.Latest(10, "three").size(), 1u);
    EXPECT_EQ(journal.TaskNames(),
              (std::vector<std::string>{"killed", "missing", "ok", "running", "three"}));

    // Slots count for their own day only; start-up and on-demand starts never count.
    const std::vector<StartedSlot> slots = journal.SlotsStartedOn(Today + 0.5);
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_TRUE(journal.SlotsStartedOn(Today + 1).empty());
}

// A session that stopped (killed, say) between writing a start and learning its outcome: the
// slot counts as started either way; the history tells what is known.
TEST(RunJournal, AJournalOfAnEarlierVersionOpensAndTakesTheTimesNotRun) {
    TempDir dir;
    ManualClock clock(Today);
    ScopedClock useClock(clock);
    {
        // The table as earlier versions wrote it, with one ended run.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.File("Zirorori.history.db").c_str(), &db), SQLITE_OK);
        const char* sql =
            "CREATE TABLE runs (id INTEGER PRIMARY KEY, task TEXT NOT NULL, command TEXT NOT "
            "NULL, trigger INTEGER NOT NULL, slot INTEGER NOT NULL, slot_time REAL NOT NULL, "
            "slot_time_ms INTEGER NOT NULL, planned REAL NOT NULL, started REAL NOT NULL, day "
            "INTEGER NOT NULL, pid INTEGER, ended REAL, duration_ms INTEGER, exit_code INTEGER, "
            "signal INTEGER, failure TEXT, output TEXT);"
            "INSERT INTO runs (task, command, trigger, slot, slot_time, slot_time_ms, planned, "
            "started, day, pid, ended, duration_ms, exit_code) VALUES ('old', '/bin/true', 1, 0, "
            "0, 0, 46372.4, 46372.4, 46372, 99, 46372.41, 10, 0);"
            "CREATE TABLE sessions (id INTEGER PRIMARY KEY, started REAL NOT NULL, seen REAL NOT "
            "NULL, stopped REAL);"
            "INSERT INTO sessions (started, seen, stopped) VALUES (46372.3, 46372.5, 46372.5);";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    struct Case {
        RunOutcome outcome;
        const char* result;
        bool failed;
    };
    const std::vector<Case> cases = {
        {RunOutcome::Grouped, "regroupée (H2 08:00)", false},
        {RunOutcome::PreviousRunning, "non lancée : exécution précédente en cours", true},
        {RunOutcome::MissedStopped, "manquée : Zirorori arrêté", true},
        {RunOutcome::MissedClockJump, "manquée : saut de l'horloge", true},
    };
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE("opening " + std::to_string(open));
        TRunJournal journal(dir.Dir(), Today);
        if (open == 0) {
            // Its runs wrote every missed time at once: none left.
            EXPECT_EQ(journal.BeginSession(Today), 46372.5);
            EXPECT_TRUE(journal.MissedSpansLeft().empty());
            std::vector<RunStart> rows;
            for (const Case& c : cases) {
                RunStart row = Start("t", RunTrigger::Slot, 2, Today - 1);
                row.Pid = 0;
                row.Outcome = c.outcome;
                rows.push_back(row);
            }
            journal.RecordNotRun(rows);
        }
        const std::vector<RunRow> rows = journal.Latest(100);
        ASSERT_EQ(rows.size(), cases.size() + 1);
        EXPECT_EQ(rows.back().ResultText(), "OK");
        EXPECT_EQ(rows.back().Outcome, RunOutcome::Run);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const RunRow& row = rows[cases.size() - 1 - i];
            SCOPED_TRACE(cases[i].result);
            EXPECT_EQ(row.ResultText(), cases[i].result);
            EXPECT_EQ(row.Failed(), cases[i].failed);
            EXPECT_FALSE(row.Unfollowed);
        }
        // Each counts its time as had on its own date, and none as the task's latest result.
        EXPECT_EQ(journal.SlotsStartedOn(Today - 1).size(), cases.size());
        EXPECT_TRUE(journal.TasksLastFailed().empty());
    }
}

TEST(RunJournal, EachStartKnowsWhenThePreviousRunOfTheProgramWasLastSeen) {
    TempDir dir;
    ManualClock clock(Today);
    ScopedClock useClock(clock);
    {
        TRunJournal journal(dir.Dir(), Today);
        EXPECT_EQ(journal.BeginSession(Today), 0);
        clock.Set(Today + 0.1);
        journal.SessionSeen(Today + 0.1);
        journal.SessionSeen(Today + 0.05); // never back with the clock
        clock.Set(Today + 0.2);
    }
    TRunJournal journal(dir.Dir(), Today + 1);
    EXPECT_EQ(journal.BeginSession(Today + 1), Today + 0.2);
}

TEST(RunJournal, TheTasksWhoseLatestEndedRunFailedAreKnown) {
    TempDir dir;
    ManualClock clock(Today);
    ScopedClock useClock(clock);
    TRunJournal journal(dir.Dir(), Today);
    const RunEnd ok{Today, 10, 0, {}};
    const RunEnd code1{Today, 10, 1, {}};
    const RunEnd killed{Today, 10, {}, 9};
    RunStart failedStart = Start("", RunTrigger::Slot, 1, Today);
    failedStart.Pid = 0;
    failedStart.Failure = "Impossible de lancer le process /nonexistent";
    // Each task's runs, oldest first; std::nullopt: a failed start, or a run still going.
    struct Case {
        std::string task;
        std::vector<std::optional<RunEnd>> runs;
        bool notRunLast; // a row "manquée" after them, which is not a run
        bool failed;
    };
    const std::vector<Case> cases = {
        {"recovered", {code1, ok}, false, false}, {"broke", {ok, code1}, false, true},
        {"killed", {ok, killed}, true, true},     {"cannot start", {ok, std::nullopt}, false, true},
        {"only ok", {ok}, true, false},
    };
    journal.BeginBatch();
    for (const Case& c : cases) {
        for (const std::optional<RunEnd>& end : c.runs) {
            RunStart start = end ? Start(c.task, RunTrigger::Slot, 1, Today) : failedStart;
            start.TaskName = c.task;
            const std::int64_t id = journal.RunStarted(start);
            if (end) {
                journal.RunEnded(id, *end);
            }
        }
        if (c.notRunLast) {
            RunStart missed = Start(c.task, RunTrigger::Slot, 2, Today - 1);
            missed.Outcome = RunOutcome::MissedStopped;
            journal.RecordNotRun({missed});
        }
    }
    // A run still going after a failure: the failure is the latest ended.
    journal.RunStarted(Start("broke", RunTrigger::RunNow, 0, Today));
    journal.EndBatch();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (c.failed) {
            expected.push_back(c.task);
        }
    }
    std::vector<std::string> failed = journal.TasksLastFailed();
    std::sort(failed.begin(), failed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(failed, expected);
}

TEST(RunJournal, TheMissedTimesARunHasStillToWriteOutliveItUntilWrittenWhole) {
    TempDir dir;
    ManualClock clock(Today);
    ScopedClock useClock(clock);
    const auto open = [&] { return std::make_unique<TRunJournal>(dir.Dir(), Today); };
    std::int64_t first = 0;
    std::int64_t second = 0;
    {
        auto journal = open();
        EXPECT_EQ(journal->KeepMissedSpan(Today - 7, Today - 0.5), 0); // no session yet
        journal->BeginSession(Today);
        first = journal->KeepMissedSpan(Today - 7, Today - 0.5);
        ASSERT_NE(first, 0);
        // Progress goes with the batch that wrote the rows.
        journal->BeginBatch();
        journal->MissedSpanWrittenTo(first, Today - 6);
        journal->EndBatch();
    }
    {
        auto journal = open();
        journal->BeginSession(Today);
        second = journal->KeepMissedSpan(Today - 0.4, Today - 0.2);
        EXPECT_EQ(journal->MissedSpansLeft(),
                  (std::vector<MissedSpan>{{first, Today - 6, Today - 0.5},
                                           {second, Today - 0.4, Today - 0.2}}));
        journal->MissedSpanWrittenTo(first, Today - 0.5); // written whole: forgotten
        journal->MissedSpanWrittenTo(0, Today);           // an id of no span: nothing
    }
    auto journal = open();
    EXPECT_EQ(journal->MissedSpansLeft(),
              (std::vector<MissedSpan>{{second, Today - 0.4, Today - 0.2}}));
}

TEST(RunJournal, StartsNotSeenEndingByAnEarlierSessionAreShownForWhatIsKnown) {
    struct Case {
        const char* name;
        bool launched; // the pid was written after the plan
        const char* whileRunning;
        const char* afterRestart;
        bool failedAfterRestart;
    };
    const std::vector<Case> cases = {
        {"started, end not seen", true, "en cours", "fin inconnue", false},
        {"planned, stopped before the pid was written", false, "en cours", "lancement interrompu",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ManualClock clock(Today);
        ScopedClock useClock(clock);
        {
            TRunJournal journal(dir.Dir(), Today);
            RunStart start = Start("left", RunTrigger::Slot, 1, Today);
            start.Pid = 0; // not started yet
            const std::int64_t id = journal.RunPlanned(start);
            ASSERT_GT(id, 0);
            if (c.launched) {
                start.Pid = 1234;
                journal.RunLaunched(id, start);
            }
            EXPECT_EQ(journal.Latest(1)[0].ResultText(), c.whileRunning);
        }
        TRunJournal reopened(dir.Dir(), Today);
        const RunRow row = reopened.Latest(1)[0];
        EXPECT_EQ(row.ResultText(), c.afterRestart);
        EXPECT_EQ(row.Failed(), c.failedAfterRestart);
        const std::vector<StartedSlot> slots = reopened.SlotsStartedOn(Today);
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_EQ(slots[0].TaskName, "left");
    }
}

TEST(RunJournal, OldRowsGoWithTheirOutputInBoundedBatchesNeverOnOpening) {
    TempDir dir;
    ManualClock clock(Today);
    ScopedClock useClock(clock);
    std::vector<std::string> oldOutputs;
    std::string recentOutput;
    {
        TRunJournal journal(dir.Dir(), Today - 100);
        for (const TDateTime at :
             {Today - 95, Today - 94, Today - 93, Today - 92, Today - 91, Today - 89}) {
            const bool old = at < Today - 90;
            RunStart start = Start(old ? "old" : "recent", RunTrigger::Slot, 1, at);
            start.OutputFile = journal.NewOutputFile();
            WriteText(start.OutputFile, "output");
            (old ? oldOutputs.emplace_back() : recentOutput) = start.OutputFile;
            journal.RunStarted(start);
        }
    }

    TRunJournal journal(dir.Dir(), Today);
    EXPECT_EQ(journal.Latest(10).size(), 6u) << "opening removes nothing";
    // Five old rows, two at a time.
    EXPECT_TRUE(journal.RemoveOldRuns(Today, 2));
    EXPECT_EQ(journal.Latest(10).size(), 4u);
    EXPECT_TRUE(journal.RemoveOldRuns(Today, 2));
    EXPECT_FALSE(journal.RemoveOldRuns(Today, 2));
    EXPECT_FALSE(journal.RemoveOldRuns(Today, 2));
    const std::vector<RunRow> rows = journal.Latest(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].TaskName, "recent");
    EXPECT_EQ(TRunJournal::Output(rows[0]), "output");
    for (const std::string& output : oldOutputs) {
        EXPECT_FALSE(std::filesystem::exists(output)) << output;
    }
    EXPECT_TRUE(std::filesystem::exists(recentOutput));
    // Two days later, the recent row's turn comes.
    EXPECT_FALSE(journal.RemoveOldRuns(Today + 2, 2));
    EXPECT_TRUE(journal.Latest(10).empty());
#ifndef _WIN32
    // Outputs may tell about the user's data: their folder is the owner's only (mode bits;
    // on Windows it inherits the user's data folder's access list).
    EXPECT_EQ(std::filesystem::status(journal.OutputDirectory()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
}

#ifndef _WIN32
// POSIX only: a full disk is made with the file-size limit, in a forked child.
// A full disk under the journal, then room again: the scheduler goes on, and the log says when
// writes start failing and when they work again, once each.
TEST(RunJournal, WritesFailingAndWorkingAgainAreToldOnceEach) {
    TempDir dir;
    const ChildResult child = RunInChild([&](std::string& report) {
        LogCapture log(dir.File("log.txt"));
        ManualClock clock(Today);
        ScopedClock useClock(clock);
        TRunJournal journal(dir.Dir(), Today);
        if (journal.RunStarted(Start("before", RunTrigger::Slot, 1, Today)) == 0) {
            report = "the first start was not recorded";
            return 1;
        }
        log.lines.clear();
        {
            // No byte more fits in the write-ahead log.
            const test::FileSizeLimit full(
                static_cast<rlim_t>(FileSize(journal.FileName() + "-wal")));
            for (int i = 0; i < 3; ++i) {
                journal.BeginBatch();
                if (journal.RunStarted(Start("full", RunTrigger::Slot, 2, Today)) != 0) {
                    report += "a start was recorded on a full disk; ";
                }
                journal.EndBatch();
            }
        }
        const std::size_t failing = log.lines.size();
        for (int i = 0; i < 2; ++i) {
            if (journal.RunStarted(Start("after", RunTrigger::Slot, 3, Today)) == 0) {
                report += "a start was not recorded once there was room; ";
            }
        }
        for (const std::string& line : log.lines) {
            report += line + "\n";
        }
        return failing == 1 && log.lines.size() == 2 ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.report.rfind("Journal des exécutions : échec (enregistrement d'un "
                                 "lancement) : ",
                                 0),
              0u)
        << child.report;
    EXPECT_NE(child.report.find("\nJournal des exécutions : l'enregistrement fonctionne de "
                                "nouveau\n"),
              std::string::npos)
        << child.report;
}
#endif

TEST(RunJournal, ADamagedFileIsMovedAsideNeverReplacingAnotherAndAFreshOneIsUsed) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    ManualClock clock(Today);
    ScopedClock useClock(clock);
    const std::string damaged(8192, 'x');
    WriteText(dir.File("Zirorori.history.db"), damaged);
    // A file already holds the name the damaged journal would get.
    const std::string taken = dir.File("Zirorori.history.db.endommagé-20261216-100000");
    WriteText(taken, "earlier");

    TRunJournal journal(dir.Dir(), Today);
    EXPECT_EQ(ReadText(taken), "earlier");
    const std::string aside = taken + "_1";
    EXPECT_EQ(ReadText(aside), damaged);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Journal des exécutions endommagé : mis de côté sous \"" + aside +
                                "\", un nouveau journal est créé");
    EXPECT_GT(journal.RunStarted(Start("after", RunTrigger::Slot, 1, Today)), 0);
    EXPECT_EQ(journal.Latest(10).size(), 1u);
}

TEST(RunJournal, WithoutAJournalTheSchedulerStartsItsTasksAndSaysWhyOnce) {
    test::SchedulerFixture f(Today);
    f.WriteTasks({test::Task("T", test::kSucceeds, {}, true)});
    // A folder where the journal file should be: SQLite cannot open it.
    std::filesystem::create_directory(f.dir.File("Zirorori.history.db"));
    std::vector<std::string>& lines = f.log.lines;
    lines.clear();

    TScheduler& scheduler = f.Start();
    EXPECT_EQ(scheduler.Journal(), nullptr);
    EXPECT_EQ(f.TakeStarts(), 1);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Dossier des données : " + f.dir.Dir());
    EXPECT_EQ(lines[1].rfind("Journal des exécutions indisponible : ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], std::string("Lancement du process  : ") + test::kSucceeds);
    EXPECT_EQ(lines[3], "Lancement de la tâche : T");
}

#ifndef _WIN32
// The journal, its write-ahead files and the captures hold what the tasks' command lines and
// outputs say (a password on a command line): the user's alone, whatever the folder's mode.
TEST(RunJournal, ItsFilesAreTheUsersAloneInAFolderOthersMayRead) {
    test::SchedulerFixture f(Today);
    ::chmod(f.dir.Dir().c_str(), 0755);
    const mode_t mask = ::umask(022);
    f.WriteTasks({test::Task("T", "echo secret", {}, true)});
    TRunJournal& journal = *f.Start().Journal();
    ASSERT_TRUE(f.WaitForRunsToEnd());
    const RunRow row = journal.Latest(1).at(0);
    ::umask(mask);
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const std::string db = f.dir.File("Zirorori.history.db");
    EXPECT_EQ(mode(db), 0600u);
    EXPECT_EQ(mode(db + "-wal"), 0600u);
    EXPECT_EQ(mode(db + "-shm"), 0600u);
    EXPECT_EQ(mode(f.dir.File("Zirorori.history.output")), 0700u);
    ASSERT_FALSE(row.OutputFile.empty());
    EXPECT_EQ(mode(row.OutputFile), 0600u);
    EXPECT_EQ(TRunJournal::Output(row), "secret\n");
    // Nobody can make the next capture first: its name says nothing of the program.
    const std::string name = ExtractFileName(journal.NewOutputFile());
    EXPECT_EQ(name.find(std::to_string(::getpid())), std::string::npos) << name;
    EXPECT_NE(name, ExtractFileName(journal.NewOutputFile()));
}

struct OutputFolderCase {
    const char* name;
    // Puts something in place of the output folder "out" in folder data; elsewhere is a
    // folder of another account that all may write to.
    void (*make)(const std::string& out, const std::string& elsewhere);
    const char* reason;
};

class RefusedOutputFolder : public ::testing::TestWithParam<OutputFolderCase> {};

// A capture folder that is not the user's own keeps nothing: no output is written anywhere,
// the log says why once, and each run's row says so.
TEST_P(RefusedOutputFolder, KeepsNoOutputAndSaysWhy) {
    const OutputFolderCase& c = GetParam();
    test::SchedulerFixture f(Today);
    const std::string elsewhere = f.dir.File("elsewhere");
    std::filesystem::create_directory(elsewhere);
    ::chown(elsewhere.c_str(), test::OrdinaryUid, test::OrdinaryUid);
    ::chmod(elsewhere.c_str(), 0777);
    c.make(f.dir.File("Zirorori.history.output"), elsewhere);
    f.WriteTasks({test::Task("T", "echo secret", {}, true), test::Task("U", "echo x", {}, true)});
    f.log.lines.clear();
    TRunJournal& journal = *f.Start().Journal();
    ASSERT_TRUE(f.WaitForRunsToEnd());

    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    const auto told = std::count_if(f.log.lines.begin(), f.log.lines.end(), [](const auto& l) {
        return l.rfind("Sortie des lancements non conservée : ", 0) == 0;
    });
    EXPECT_EQ(told, 1);
    const std::vector<RunRow> rows = journal.Latest(2);
    ASSERT_EQ(rows.size(), 2u);
    for (const RunRow& row : rows) {
        EXPECT_EQ(row.OutputFile, "");
        EXPECT_NE(row.OutputFailure.find(c.reason), std::string::npos) << row.OutputFailure;
        EXPECT_EQ(TRunJournal::Output(row).rfind("(sortie non conservée : ", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOutputFolder,
    ::testing::Values(
        OutputFolderCase{"link_to_another_accounts_folder",
                         [](const std::string& out, const std::string& elsewhere) {
                             std::filesystem::create_directory_symlink(elsewhere, out);
                         },
                         "est un lien symbolique"},
        OutputFolderCase{"another_accounts_folder",
                         [](const std::string& out, const std::string&) {
                             std::filesystem::create_directory(out);
                             ::chown(out.c_str(), test::OrdinaryUid, test::OrdinaryUid);
                         },
                         "appartient à un autre utilisateur"},
        OutputFolderCase{"writable_by_all",
                         [](const std::string& out, const std::string&) {
                             std::filesystem::create_directory(out);
                             ::chmod(out.c_str(), 0777);
                         },
                         "est modifiable par tous"},
        OutputFolderCase{"a_file",
                         [](const std::string& out, const std::string&) { WriteText(out, "x"); },
                         "n'est pas un dossier"}),
    [](const ::testing::TestParamInfo<OutputFolderCase>& row) { return row.param.name; });

// What stands in place of the journal's file that is not the user's plain file is refused at
// once, never waited on (a FIFO) nor followed (a link), and the scheduler goes on without it.
TEST(RunJournal, ADatabaseThatIsNotAPlainFileOfTheUsersIsRefused) {
    TempDir dir;
    const std::string db = dir.File(TRunJournal::kFileName);
    const std::string other = dir.File("other");
    WriteText(other, "");
    const std::function<void()> cases[] = {
        [&] { ::mkfifo(db.c_str(), 0600); },
        [&] { std::filesystem::create_symlink(other, db); },
        [&] { std::filesystem::create_hard_link(other, db); },
        [&] { ::mkfifo((db + "-wal").c_str(), 0600); },
    };
    for (const auto& make : cases) {
        std::filesystem::remove(db);
        std::filesystem::remove(db + "-wal");
        make();
        EXPECT_THROW({ TRunJournal journal(dir.Dir(), Today); }, JournalError);
    }
    EXPECT_EQ(ReadText(other), "");
}

// A FIFO in place of a capture: asking for the run's output never waits for a writer.
TEST(RunJournal, AFifoInPlaceOfACaptureIsNotRead) {
    TempDir dir;
    RunRow row;
    row.OutputFile = dir.File("capture.txt");
    ASSERT_EQ(::mkfifo(row.OutputFile.c_str(), 0600), 0);
    EXPECT_EQ(TRunJournal::Output(row), "");
}
#endif

} // namespace
} // namespace zr
