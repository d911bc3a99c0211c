// The session on a temporary data folder with a manual clock: a read-only look that changes no
// file, the start-up work as its own call, what the listeners are told, the run policy of a
// start on request, the reload after an outside edit and when passes are due.

#include "control/ControlTestSupport.h"
#include "support/EngineTestSupport.h"
#include "support/SessionAccess.h"
#include "support/TestCommands.h"

#include "config/TaskStore.h"
#include "control/ControlClient.h"
#include "data/table/Field.h"
#include "platform/Clock.h"
#include "platform/ClockChange.h"
#include "platform/EventWait.h"
#include "platform/LocalSocket.h"
#include "session/ReadOnlySession.h"
#include "session/Session.h"
#include "session/Windowless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Monday 14 December 2026.
constexpr TDateTime Monday = 46370;

struct Task {
    std::string name;
    std::string command;
    bool active = true;
    bool atStart = false;
    std::optional<TDateTime> h1 = {};
};

// Writes "Zirorori.xml" in directory through a store of its own.
void WriteTasks(const std::string& directory, const std::vector<Task>& tasks) {
    TTaskStore store(directory);
    while (!store.CDS().IsEmpty()) {
        store.CDS().Delete();
    }
    for (const Task& task : tasks) {
        store.CDS().Append();
        store.CDSnom->SetAsString(task.name);
        store.CDStache->SetAsString(task.command);
        store.CDSactif->SetAsBoolean(task.active);
        store.CDSExecOnStart->SetAsBoolean(task.atStart);
        if (task.h1) {
            store.CDSH1->SetAsDateTime(*task.h1);
        }
        store.CDS().Post();
    }
    store.Save();
}

// Every file under a folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                        entry.last_write_time()};
    }
    return files;
}

// A command that runs until the file gate exists.
std::string GatedCommand(const TempDir& dir, const std::string& gate) {
    const std::string script = test::ScriptFile(dir.File("wait-" + gate));
    test::WriteScript(
        script, test::ForThisSystem("while [ ! -e '" + dir.File(gate) + "' ]; do sleep 0.05; done",
                                    ":wait\nif exist \"" + dir.File(gate) +
                                        "\" exit /b 0\nping -n 2 127.0.0.1 >NUL\n"
                                        "goto wait"));
    return test::ForThisSystem("/bin/sh " + script, script);
}

// A command that ends at once with code 0.
const std::string Succeeds = test::kSucceeds;

std::vector<NativeWaitHandle> WatchedHandles(const Session& session) {
    std::vector<NativeWaitHandle> handles;
    for (const Watch& watch : session.Watches()) {
        handles.push_back(watch.Handle);
    }
    return handles;
}

// Follows the session's watches until done() holds (a generous limit for a loaded machine).
bool FollowUntil(Session& session, const std::function<bool()>& done) {
    for (int i = 0; i < 600 && !done(); ++i) {
        for (const std::size_t ready : WaitForHandles(WatchedHandles(session), 100)) {
            session.Watches()[ready].OnReady();
        }
    }
    return done();
}

// A clock the test's thread sets while the loop's thread reads it.
class SharedClock : public Clock {
public:
    TDateTime Now() const override { return now_.load(); }
    void Set(TDateTime value) { now_.store(value); }

private:
    std::atomic<TDateTime> now_{0};
};

// Asks the running loop to stop through its control socket.
void StopLoop(const std::string& socketPath, std::string& failure) {
    try {
        ControlClient(socketPath).Stop();
    } catch (const std::exception& e) {
        failure += std::string(" no stop: ") + e.what();
    }
}

class SessionTest : public ::testing::Test {
protected:
    SessionTest() : scoped_(clock_) { clock_.Set(Monday + EncodeTime(10, 0, 30)); }

    TempDir dir_;
    ManualClock clock_;
    ScopedClock scoped_;
};

// A read-only look at the tasks and the history leaves every file as it was, whatever the
// folder holds: a journal and the leftover of a killed save, a legacy file waiting for its
// conversion, a damaged task file.
TEST_F(SessionTest, AReadOnlyLookChangesNoFile) {
    const struct {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        std::size_t tasks;
    } cases[] = {
        {"tasks, journal and a leftover",
         [](const TempDir& dir) {
             WriteTasks(dir.Dir(), {{"Demarrage", Succeeds, true, true},
                                    {"Midi", Succeeds, true, false, EncodeTime(12, 0, 0)},
                                    {"Repos", Succeeds, false}});
             {
                 Session scheduling(dir.Dir());
                 scheduling.RunStartupWork();
                 scheduling.Start();
                 ASSERT_TRUE(FollowUntil(scheduling, [&] {
                     return SessionAccess::Engine(scheduling).RunningCount() == 0;
                 }));
             }
             test::WriteText(dir.File(".Zirorori.xml.tmp-AbC123"), "partial");
         },
         3},
        {"legacy file",
         [](const TempDir& dir) {
             test::WriteText(dir.File("Shedule.ini"), "[general]\nCommandLine=true\n");
         },
         0},
        {"damaged task file",
         [](const TempDir& dir) { test::WriteText(dir.File("Zirorori.xml"), "<DATAPACKET"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own: on Windows a file that a finished run's capture still closes
        // cannot go at once (TempDir waits for it).
        const TempDir dir;
        c.prepare(dir);
        const auto before = Snapshot(dir.Path());

        const std::unique_ptr<IControlHandler> look = std::make_unique<ReadOnlySession>(dir.Dir());
        const std::vector<TaskSummary> tasks = look->Tasks();
        ASSERT_EQ(tasks.size(), c.tasks);
        const std::vector<RunRow> history = look->History(10, {});
        EXPECT_FALSE(look->RunTask("Demarrage").Done);
        if (c.tasks > 0) {
            EXPECT_EQ(tasks[0].LastResult, "OK");
            EXPECT_EQ(tasks[1].Times, std::vector<std::string>{"12:00"});
            EXPECT_EQ(tasks[1].NextStart, Monday + EncodeTime(12, 0, 0));
            EXPECT_FALSE(tasks[2].Active);
            EXPECT_EQ(tasks[2].NextStart, 0);
            ASSERT_EQ(history.size(), 1u);
            EXPECT_EQ(look->Run(history[0].Id)->TaskName, "Demarrage");
            EXPECT_FALSE(look->Run(history[0].Id + 1));
        }
        look->Reload();
        EXPECT_EQ(Snapshot(dir.Path()), before);
    }
}

// Opening reads; the start-up work is a call of its own: the legacy settings are converted and
// saved, the leftover of a killed save goes, and a damaged file is copied aside then.
TEST_F(SessionTest, StartUpWorkIsItsOwnCall) {
    test::WriteText(dir_.File("Shedule.ini"), "[general]\nCommandLine=" + Succeeds + "\n");
    test::WriteText(dir_.File(".Zirorori.xml.tmp-AbC123"), "partial");
    Session session(dir_.Dir());
    EXPECT_EQ(SessionAccess::Store(session).CDS().RecordCount(), 0);
    EXPECT_FALSE(fs::exists(dir_.File("Zirorori.xml")));
    EXPECT_TRUE(fs::exists(dir_.File("Shedule.ini")));

    session.RunStartupWork();
    EXPECT_EQ(SessionAccess::Store(session).CDS().RecordCount(), 1);
    EXPECT_TRUE(fs::exists(dir_.File("Zirorori.xml")));
    EXPECT_FALSE(fs::exists(dir_.File("Shedule.ini")));
    EXPECT_TRUE(fs::exists(dir_.File("Shedule.ini.old.ini")));
    EXPECT_FALSE(fs::exists(dir_.File(".Zirorori.xml.tmp-AbC123")));
    EXPECT_FALSE(SessionAccess::Store(session).Modified());
    ASSERT_EQ(session.Tasks().size(), 1u);
    EXPECT_EQ(session.Tasks()[0].CommandLine, Succeeds);
}

// The subscribers hear of the rebuilds, of each start and of each end (followed through the
// session's watches); a reload after an outside edit rebuilds, and is refused while the table
// holds changes not saved.
TEST_F(SessionTest, SubscribersHearOfRunsAndRebuildsAndAReloadFollowsTheFile) {
    WriteTasks(dir_.Dir(), {{"Demarrage", Succeeds, true, true}});
    Session session(dir_.Dir());
    std::vector<std::string> events;
    const Subscription rebuilt =
        session.Events().TasksRebuilt.Subscribe([&] { events.push_back("rebuilt"); });
    const Subscription reported =
        session.Events().RunReported.Subscribe([&](const RunReport& report) {
            events.push_back((report.Ended ? "end " : "start ") + report.TaskName);
        });
    session.RunStartupWork();
    session.Start();
    ASSERT_TRUE(FollowUntil(session, [&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"rebuilt", "start Demarrage", "end Demarrage"}));
    EXPECT_EQ(session.Tasks()[0].LastResult, "OK");
    // The end was taken: a watch left ready would wake the event loop again at once, for ever.
    EXPECT_TRUE(WaitForHandles(WatchedHandles(session), 0).empty());

    events.clear();
    WriteTasks(dir_.Dir(), {{"Nouvelle", Succeeds, true, false, EncodeTime(18, 0, 0)}});
    EXPECT_TRUE(session.Reload().Done);
    EXPECT_EQ(events, std::vector<std::string>{"rebuilt"});
    ASSERT_EQ(session.Tasks().size(), 1u);
    EXPECT_EQ(session.Tasks()[0].Name, "Nouvelle");
    ASSERT_TRUE(session.SoonestStart());
    EXPECT_EQ(session.SoonestStart()->TaskName, "Nouvelle");

    // An edit not saved: the file is not read again, nothing is rebuilt.
    events.clear();
    SessionAccess::Store(session).InsertTask();
    SessionAccess::Store(session).CDSnom->SetAsString("En cours d'édition");
    SessionAccess::Store(session).CDStache->SetAsString(Succeeds);
    WriteTasks(dir_.Dir(), {});
    const ActionResult refused = session.Reload();
    EXPECT_FALSE(refused.Done);
    EXPECT_EQ(refused.Message.rfind("Rechargement refusé : ", 0), 0u) << refused.Message;
    EXPECT_TRUE(events.empty());
    SessionAccess::Store(session).Save();
    EXPECT_FALSE(SessionAccess::Store(session).Modified());

    // A file that cannot be read whole leaves the tasks as they are.
    test::WriteText(dir_.File("Zirorori.xml"), "<DATAPACKET");
    EXPECT_FALSE(session.Reload().Done);
    EXPECT_EQ(session.Tasks().size(), 2u);
}

// What every front-end lists reads a stored weekday as the engine does: only 1 selects it.
// Monday holds each value in turn; the task runs on Mondays alone, at 12:00.
TEST_F(SessionTest, TheListAndTheEngineAgreeOnEveryStoredWeekday) {
    const struct {
        const char* name;
        std::optional<int> monday;
        bool selected;
    } cases[] = {{"0", 0, false}, {"1", 1, true}, {"2", 2, false}, {"empty", {}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TTaskStore store(dir_.Dir());
            while (!store.CDS().IsEmpty()) {
                store.CDS().Delete();
            }
            store.CDS().Append();
            store.CDSnom->SetAsString("Lundi");
            store.CDStache->SetAsString(Succeeds);
            store.CDSactif->SetAsBoolean(true);
            store.CDSH1->SetAsDateTime(EncodeTime(12, 0, 0));
            store.CDSselectDays->SetAsInteger(1);
            if (c.monday) {
                store.CDSlundi->SetAsInteger(*c.monday);
            }
            store.CDS().Post();
            store.Save();
        }
        ReadOnlySession look(dir_.Dir());
        Session scheduling(dir_.Dir());
        scheduling.Start();
        const std::vector<TDateTime> engine = SessionAccess::Engine(scheduling).NextStarts(Now());
        ASSERT_EQ(engine.size(), 1u);
        for (IControlHandler* session :
             std::initializer_list<IControlHandler*>{&look, &scheduling}) {
            const std::vector<TaskSummary> tasks = session->Tasks();
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_TRUE(tasks[0].SelectDays);
            EXPECT_EQ(tasks[0].Days[0], c.selected);
            EXPECT_EQ(tasks[0].NextStart, engine[0]);
            EXPECT_EQ(tasks[0].NextStart, c.selected ? Monday + EncodeTime(12, 0, 0) : 0);
            EXPECT_EQ(tasks[0].NextStartText.empty(), !c.selected);
        }
    }
}

// A start on request: unknown and inactive names, a task still running and a start that fails
// are refused with a French message; a start goes to the history as "à la demande". A run
// that goes can be stopped, once; an ended or unknown one is refused.
TEST_F(SessionTest, RunTaskFollowsTheRunPolicyAndStopRunEndsARun) {
    // A program in a folder that does not exist: no system starts it (a shell runs a missing
    // program and says so in its exit code, a missing working folder fails the start itself).
    const std::string missing = dir_.File("missing-folder/program");
    WriteTasks(
        dir_.Dir(),
        {{"Longue", GatedCommand(dir_, "gate")}, {"Repos", Succeeds, false}, {"Cassée", missing}});
    Session session(dir_.Dir());
    session.RunStartupWork();
    session.Start();

    const struct {
        const char* name;
        bool done;
        std::string message;
    } cases[] = {
        {"Absente", false, "Tâche inconnue : Absente"},
        {"Repos", false, "Tâche inactive : Repos"},
        {"Longue", true, ""},
        {"Longue", false, "La tâche « Longue »"},
        {"Cassée", false, "Impossible de lancer le process " + missing + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ActionResult result = session.RunTask(c.name);
        EXPECT_EQ(result.Done, c.done);
        EXPECT_EQ(result.Message.rfind(c.message, 0), 0u) << result.Message;
    }
    EXPECT_TRUE(session.Tasks()[0].Running);
    EXPECT_EQ(session.Tasks()[0].NextStartText, "en cours");
    const std::vector<std::int64_t> running = session.RunningRuns();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(session.StopRun(running[0]).Done);
    ASSERT_TRUE(FollowUntil(session, [&] { return session.RunningRuns().empty(); }));
    EXPECT_EQ(session.StopRun(running[0]).Message, "Cette exécution est déjà terminée.");
    EXPECT_EQ(session.StopRun(9999).Message, "Exécution inconnue : 9999");
    const std::vector<RunRow> history = session.History(10, "Longue");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].TriggerText(), "à la demande");
    EXPECT_EQ(history[0].ResultText(), "arrêtée");
    const std::vector<RunRow> failed = session.History(10, "Cassée");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].ResultText(), "échec du lancement");
    EXPECT_EQ(failed[0].Failure.rfind("Impossible de lancer le process " + missing + ": ", 0), 0u);
}

// Passes come every minute, on the minute; the show and stop requests reach the front-ends
// that subscribed, while their tokens last; a stop is refused while the editor holds edits not
// saved.
TEST_F(SessionTest, PassesAreDueOnTheMinuteAndRequestsReachTheFrontEnd) {
    WriteTasks(dir_.Dir(), {});
    Session session(dir_.Dir());
    EXPECT_FALSE(session.PassDue());
    session.Start();
    EXPECT_FALSE(session.PassDue());
    EXPECT_EQ(session.MsUntilNextPass(), 30'000);
    clock_.AdvanceMs(29'999);
    EXPECT_EQ(session.MsUntilNextPass(), 1);
    clock_.AdvanceMs(1);
    EXPECT_TRUE(session.PassDue());
    EXPECT_EQ(session.MsUntilNextPass(), 0);
    session.Pass();
    EXPECT_FALSE(session.PassDue());
    EXPECT_EQ(session.MsUntilNextPass(), 60'000);

    int shown = 0;
    int stopped = 0;
    session.ShowWindow();
    EXPECT_TRUE(session.Stop().Done);
    {
        const Subscription show = session.Events().ShowWindowRequested.Subscribe([&] { ++shown; });
        const Subscription stop = session.Events().StopRequested.Subscribe([&] { ++stopped; });
        // A second front-end hears the same request, until its token goes.
        Subscription again = session.Events().StopRequested.Subscribe([&] { ++stopped; });
        session.ShowWindow();
        EXPECT_TRUE(session.Stop().Done);
        again.Reset();
        EXPECT_TRUE(session.Stop().Done);
    }
    // The tokens went: nobody is told.
    session.ShowWindow();
    EXPECT_TRUE(session.Stop().Done);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(stopped, 3);

    // The editor's edits not saved: the stop is refused and nobody is told; once they are
    // saved or dropped it goes.
    stopped = 1;
    const Subscription stop = session.Events().StopRequested.Subscribe([&] { ++stopped; });
    TTaskStore& store = SessionAccess::Store(session);
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "saved" : "dropped");
        store.InsertTask();
        store.CDSnom->SetAsString("En cours d'édition");
        store.CDStache->SetAsString(Succeeds);
        const ActionResult refused = session.Stop();
        EXPECT_FALSE(refused.Done);
        EXPECT_EQ(refused.Message, "Zirorori n'a pas été arrêté : la fenêtre a des modifications "
                                   "non enregistrées. Enregistrez-les ou annulez-les d'abord.");
        EXPECT_EQ(stopped, 1);
        if (save) {
            store.Save();
        } else {
            store.CDS().Cancel();
        }
        EXPECT_TRUE(session.Stop().Done);
        EXPECT_EQ(stopped, 2);
        stopped = 1;
    }
}

// A time the scheduler cannot use is said in the log once for each load of the task file: at
// start-up and at each reload, never by a pass.
TEST_F(SessionTest, AnUnusableTimeIsSaidAtEachLoadAndNeverByAPass) {
    WriteTasks(dir_.Dir(), {{"Midi", Succeeds, true, false, EncodeTime(12, 0, 0)}});
    std::string file = test::ReadText(dir_.File("Zirorori.xml"));
    const std::size_t at = file.find("12:00:00000");
    ASSERT_NE(at, std::string::npos);
    test::WriteText(dir_.File("Zirorori.xml"), file.replace(at, 11, "25:61:00000"));
    const std::string line = "Heure 1 invalide pour « Midi » : 25:61:00000 — ignorée";

    test::LogCapture log(dir_.File("log.txt"));
    Session session(dir_.Dir());
    session.RunStartupWork();
    session.Start();
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), line), 1);
    clock_.AdvanceMs(60'000);
    session.Pass();
    EXPECT_TRUE(session.Reload().Done);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), line), 2);
    session.Pass();
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), line), 2);
}

// The wall clock set back and forward by an hour, and a resume, under a running session: each
// is seen at once through the clock watch (the faked clock tells its jumps the way the system
// does), the pass comes then, and the run policy holds: a time already run does not run again,
// a time the jump skipped past midnight is "manquée : saut de l'horloge".
TEST_F(SessionTest, AClockSetOrAResumeBringsThePassAtOnce) {
    WriteTasks(dir_.Dir(), {{"Dix", Succeeds, true, false, EncodeTime(10, 0, 0)},
                            {"Nuit", Succeeds, true, false, EncodeTime(23, 45, 0)}});
    clock_.Set(Monday + EncodeTime(9, 59, 30));
    Session session(dir_.Dir());
    test::LogCapture log(dir_.File("log.txt"));
    session.Start();
    ASSERT_NE(session.ClockWatch(), nullptr);
    const auto jump = [&](TDateTime to, ClockChange change) {
        clock_.Set(to);
        session.ClockWatch()->Signal(change);
        const std::vector<std::size_t> ready = WaitForHandles(WatchedHandles(session), 1000);
        ASSERT_FALSE(ready.empty());
        for (const std::size_t index : ready) {
            session.Watches()[index].OnReady();
        }
    };
    const auto runs = [&](const std::string& name) { return session.History(10, name); };

    clock_.Set(Monday + EncodeTime(10, 0, 1));
    session.Pass();
    ASSERT_TRUE(
        FollowUntil(session, [&] { return SessionAccess::Engine(session).RunningCount() == 0; }));
    ASSERT_EQ(runs("Dix").size(), 1u);

    // Back by an hour: the pass comes now, and the next one on the minute of the new time.
    jump(Monday + EncodeTime(9, 0, 10), ClockChange::ClockSet);
    EXPECT_FALSE(session.PassDue());
    EXPECT_EQ(session.MsUntilNextPass(), 50'000);
    clock_.Set(Monday + EncodeTime(10, 0, 5));
    session.Pass();
    EXPECT_EQ(runs("Dix").size(), 1u);

    // Forward by an hour past midnight: the skipped evening time is told at once.
    clock_.Set(Monday + EncodeTime(23, 30, 0));
    session.Pass();
    jump(Monday + 1 + EncodeTime(0, 30, 0), ClockChange::ClockSet);
    EXPECT_FALSE(session.PassDue());
    const std::vector<RunRow> night = runs("Nuit");
    ASSERT_EQ(night.size(), 1u);
    EXPECT_EQ(night[0].ResultText(), "manquée : saut de l'horloge");

    // A resume is told once in the log, and passes like a clock set.
    jump(Monday + 1 + EncodeTime(7, 15, 0), ClockChange::Resumed);
    EXPECT_FALSE(session.PassDue());
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Reprise après une mise en veille"),
              1);
}

// Fifty clients connected to the control socket that say nothing hold neither the windowless
// loop nor its pass: while they hang, a "-list" is answered, the time reached starts its task at
// that pass, and not one of them has had a reply yet.
TEST_F(SessionTest, SilentClientsDelayNeitherThePassNorTheAnswers) {
    WriteTasks(dir_.Dir(), {{"Huit", Succeeds, true, false, EncodeTime(8, 0, 0)}});
    SharedClock clock;
    clock.Set(Monday + EncodeTime(7, 59, 59) + 0.95 / 86'400);
    const ScopedClock scoped(clock);
    const std::string socketPath = test::ControlPath(dir_);
    Session session(dir_.Dir());
    // Longer than the test: the silent clients never reach it.
    session.ServeControl(socketPath, std::chrono::minutes(10));

    std::string failure;
    std::size_t listed = 0;
    std::vector<RunRow> started;
    int unanswered = 0;
    std::thread client([&] {
        try {
            std::vector<LocalConnection> silent;
            for (int i = 0; i < 50; ++i) {
                LocalConnectResult connected = ConnectLocal(socketPath, std::chrono::seconds(5));
                if (connected.Outcome != LocalConnectResult::Status::Connected) {
                    throw std::runtime_error("connect: " + connected.Failure);
                }
                silent.push_back(std::move(connected.Connection));
            }
            listed = ControlClient(socketPath).Tasks().size();
            clock.Set(Monday + EncodeTime(8, 0, 1));
            for (int i = 0; i < 600 && started.empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                started = ControlClient(socketPath).History(10, "Huit");
            }
            std::string line;
            for (LocalConnection& connection : silent) {
                if (connection.ReadLine(line, 100, std::chrono::steady_clock::now()) ==
                    LocalConnection::ReadStatus::TimedOut) {
                    ++unanswered;
                }
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        StopLoop(socketPath, failure);
    });
    std::ostringstream errors;
    EXPECT_EQ(RunWindowless(session, errors), 0);
    client.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(listed, 1u);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Started, Monday + EncodeTime(8, 0, 1));
    EXPECT_EQ(unanswered, 50);
}

// A "-stop" that comes while the start-up starts 2 000 tasks is served between two starts: once
// the server has read it, no other task is started, and the loop stops.
TEST_F(SessionTest, AStopReadDuringALongRunOfStartsEndsItBeforeTheNextStart) {
    constexpr int Tasks = 2000;
    std::vector<Task> tasks;
    for (int i = 0; i < Tasks; ++i) {
        tasks.push_back({"T" + std::to_string(i), Succeeds, true, true});
    }
    WriteTasks(dir_.Dir(), tasks);
    const std::string socketPath = test::ControlPath(dir_);
    Session session(dir_.Dir());
    session.ServeControl(socketPath, std::chrono::minutes(10));

    std::string failure;
    int starts = 0;
    int startsWhenRead = -1;
    std::thread client;
    const Subscription reported =
        session.Events().RunReported.Subscribe([&](const RunReport& report) {
            if (report.Ended || ++starts != 10) {
                return;
            }
            // Between two starts: the request comes and the server's thread reads it.
            client = std::thread([&] { StopLoop(socketPath, failure); });
            const std::function<bool()>& stopAsked = SessionAccess::Engine(session).StopAsked;
            for (int i = 0; i < 1000 && !stopAsked(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            startsWhenRead = stopAsked() ? starts : -1;
        });
    std::ostringstream errors;
    EXPECT_EQ(RunWindowless(session, errors), 0);
    if (client.joinable()) {
        client.join();
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(startsWhenRead, 10);
    EXPECT_EQ(starts, startsWhenRead);
}

} // namespace
} // namespace zr
