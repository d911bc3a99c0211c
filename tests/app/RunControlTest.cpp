// What the window does about runs that still go and runs that fail: the history's stop button,
// run-now on a running task, "en cours" in the editor's list, and the tray messages gathered
// from a pass. Real widgets (offscreen), real children, a real journal.
#include "AppTestSupport.h"
#include "HistoryTestSupport.h"

#include "app/DBGrid.h"
#include "app/FormZirorori.h"
#include "app/FrameZirorori.h"
#include "app/HistoryPage.h"
#include "history/RunJournal.h"
#include "platform/Clock.h"
#include "platform/LocalFormat.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <csignal>

namespace zr::test {
namespace {

// Adds to AppTest runs whose length the test decides: a gated command polls for a file in the
// test's folder, and Open creates that file. A test can thus hold a run at "en cours" for as long
// as it looks at it, without guessing a duration.
class RunControlTest : public AppTest {
protected:
    // A command line that runs until the gate file exists. Every test opens its gates before
    // it ends, so no child outlives it.
    std::string GatedCommand(const std::string& gate) const {
        // The single quotes keep a path with spaces in one word for the inner shell. The loop
        // looks about every 0.05 s, so the run ends shortly after the gate opens, with code 0.
        return "/bin/sh -c \"while [ ! -e '" + dir_.File(gate) + "' ]; do sleep 0.05; done\"";
    }
    // The loop tests existence alone, so an empty file is enough and opening a gate twice changes
    // nothing.
    void Open(const std::string& gate) const { WriteText(dir_.File(gate), ""); }
};

// Opens a gate when the test leaves, whatever it asserted.
struct GateCloser {
    // A failed ASSERT_ returns from the test body at once; work left to the destructor still
    // happens then.
    std::function<void()> open;
    ~GateCloser() { open(); }
};

int RowOf(const THistoryPage& page, const QString& task) {
    return HistoryRowOf(page, task);
}

// Gives an empty text while the task has no row yet, so a WaitFor condition can call it before the
// run is recorded.
QString ResultOf(const THistoryPage& page, const QString& task) {
    const int row = RowOf(page, task);
    return row < 0 ? QString() : HistoryCell(page, row, 4);
}

// True when the process is gone or only waits to be reaped.
bool ProcessEnded(pid_t pid) {
    // A pid without an entry in /proc cannot be read here, and that counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The line reads "pid (name) state ...", and the name may itself hold spaces or parentheses,
    // so the last ')' is the one to search for. In "812 (sleep) Z 1" it is at index 10, and the
    // state is at 12. 'Z' counts as ended because an orphan's new parent may reap it later.
    const std::size_t state = line.rfind(')') + 2;
    return state < line.size() && (line[state] == 'Z' || line[state] == 'X');
}

TEST_F(RunControlTest, TheStopButtonServesOnlyARunStillGoingAndAsksFirst) {
    GateCloser closer{[this] { Open("long.gate"); }};
    WriteTaskFile(dir_.Dir(), {{"Long", GatedCommand("long.gate"), true, true},
                               {"Court", "/bin/true", true, true}});
    TFormZirorori form(NewSession({QStringLiteral("-show")}), true);
    THistoryPage& page = *form.TabSheetHistory;
    form.show();
    form.PageControl1->setCurrentWidget(&page);
    ASSERT_EQ(page.ButtonStopRun->text(), "Arrêter l'exécution");
    // Both states are awaited together so that the page offers one running and one ended row for
    // the checks below.
    ASSERT_TRUE(WaitFor(
        [&] { return ResultOf(page, "Long") == "en cours" && ResultOf(page, "Court") == "OK"; }));

    EXPECT_FALSE(page.ButtonStopRun->isEnabled()) << "nothing selected";
    page.GridRuns->selectRow(RowOf(page, "Court"));
    EXPECT_FALSE(page.ButtonStopRun->isEnabled()) << "an ended run";
    page.GridRuns->selectRow(RowOf(page, "Long"));
    ASSERT_TRUE(page.ButtonStopRun->isEnabled());

    // Answered "Non", or the box closed: the run goes on.
    for (const int answer : {1, DialogService::Dismissed}) {
        // Cleared in each round, so that the size of 1 below counts this click's question alone.
        DialogService::ClearHistory();
        // The answer is an index into the buttons: 0 is "&Oui", 1 is "&Non". It is set before the
        // click because the box is answered during it.
        DialogService::SetNextAnswer(answer);
        page.ButtonStopRun->click();
        ASSERT_EQ(DialogService::History().size(), 1u);
        const MessageBoxRequest& asked = DialogService::History()[0];
        EXPECT_EQ(asked.icon, QMessageBox::Question);
        EXPECT_EQ(asked.text, "Arrêter l'exécution de la tâche « Long » ?");
        EXPECT_EQ(asked.buttons, (QStringList{"&Oui", "&Non"}));
        EXPECT_TRUE(Engine().IsRunning("Long"));
    }

    // The run ends on its own; the button follows, and a stop confirmed too late says so.
    Open("long.gate");
    ASSERT_TRUE(WaitFor([&] { return ResultOf(page, "Long") == "OK"; }));
    EXPECT_EQ(HistorySelectedRow(page), RowOf(page, "Long")) << "the selection is kept";
    EXPECT_FALSE(page.ButtonStopRun->isEnabled());
    DialogService::ClearHistory();
    DialogService::SetNextAnswer(0);
    // The handler is called directly because click() does nothing on a disabled button. This
    // stands for a run that ends while the question is still open: "&Oui" then leads to a second
    // box instead of a stop.
    page.ButtonStopRunClick();
    EXPECT_EQ(Shown(), (std::vector<QString>{"Arrêter l'exécution de la tâche « Long » ?",
                                             "Cette exécution est déjà terminée."}));
}

// Needs the engine's StopRun: the run's process group ends, the program it started included,
// and the row ends "arrêtée" without a failure message.
TEST_F(RunControlTest, AConfirmedStopEndsTheRunAndTheProgramItStarted) {
    const std::string pidFile = dir_.File("enfant.pid");
    // The shell starts sleep in the background, writes its pid from $! and waits for it, so the
    // run stays "en cours" and has a child of its own to end.
    WriteTaskFile(dir_.Dir(),
                  {{"Arbre", "sleep 300 & echo $! > '" + pidFile + "'; wait", true, true}});
    TFormZirorori form(NewSession({QStringLiteral("-show")}), true);
    std::vector<QString> messages;
    form.ShowMessage = [&](const QString&, const QString& text) { messages.push_back(text); };
    THistoryPage& page = *form.TabSheetHistory;
    form.show();
    form.PageControl1->setCurrentWidget(&page);
    ASSERT_TRUE(WaitFor([&] {
        // The redirection creates the file before echo writes to it. Without the size check below,
        // std::stoi could be given an empty text and throw.
        return ResultOf(page, "Arbre") == "en cours" && std::filesystem::exists(pidFile) &&
               std::filesystem::file_size(pidFile) > 0;
    }));
    const pid_t grandchild = std::stoi(ReadText(pidFile));
    // If the stop does not work, this keeps the sleep from staying behind for up to 300 seconds.
    GateCloser closer{[grandchild] { ::kill(grandchild, SIGKILL); }};

    page.GridRuns->selectRow(RowOf(page, "Arbre"));
    DialogService::SetNextAnswer(0);
    page.ButtonStopRun->click();
    ASSERT_EQ(Shown(), std::vector<QString>{"Arrêter l'exécution de la tâche « Arbre » ?"})
        << "the engine could not stop the run";
    EXPECT_FALSE(page.ButtonStopRun->isEnabled()) << "asked once, while the run ends";

    EXPECT_TRUE(WaitFor([&] { return ResultOf(page, "Arbre") == "arrêtée"; }));
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(grandchild); }));
    EXPECT_FALSE(page.ButtonStopRun->isEnabled());
    // Brings out at once whatever was gathered; without it an empty list could merely mean that
    // the timer had not fired yet.
    form.FlushNotifications();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
}

TEST_F(RunControlTest, RunNowOnARunningTaskStartsNothingAndTheListShowsEnCours) {
    GateCloser closer{[this] { Open("long.gate"); }};
    const TDateTime monday = EncodeDate(2026, 12, 14);
    // 10:00 lies before the task's 18:00, so the next time shown is the same day's. The clock is
    // not moved afterwards, which keeps that text valid to the end of the test.
    ManualClock clock(monday + EncodeTime(10, 0, 0));
    ScopedClock useClock(clock);
    WriteTaskFile(dir_.Dir(),
                  {{"Long", GatedCommand("long.gate"), true, false, EncodeTime(18, 0, 0)}});
    TFormZirorori form(NewSession(), true);
    TFrameZirorori& frame = *form.Zirorori;
    TDBGridModel& list = frame.DBGrid1->Model();
    const QString evening = QString::fromStdString(DateTimeText(monday + EncodeTime(18, 0, 0)));
    ASSERT_EQ(list.data(list.index(0, 2)).toString(), evening);

    // The button acts on the current record, so the data set is placed on "Long" first.
    frame.CDS().First();
    frame.ButtonLancerProcess->click();
    ASSERT_TRUE(Shown().empty());
    ASSERT_TRUE(Engine().IsRunning("Long"));
    EXPECT_TRUE(WaitFor([&] { return list.data(list.index(0, 2)).toString() == "en cours"; }));

    frame.ButtonLancerProcess->click();
    EXPECT_EQ(Shown(), std::vector<QString>{
                           "La tâche « Long » est encore en cours : elle n'est pas relancée."});
    EXPECT_EQ(DialogService::History().back().icon, QMessageBox::Information);
    // Still one child: the second click started none beside the first.
    EXPECT_EQ(Engine().RunningCount(), 1u);

    // Once the run ends, the list shows the next time again.
    Open("long.gate");
    // The run on demand did not use up the planned one: 18:00 the same day is still the next time.
    EXPECT_TRUE(WaitFor([&] { return list.data(list.index(0, 2)).toString() == evening; }));
    EXPECT_FALSE(Engine().IsRunning("Long"));
}

// Two tasks that cannot start in the same pass: one message counting and naming both, shown
// by the window's own timer.
TEST_F(RunControlTest, TwoFailuresOfOnePassMakeOneMessage) {
    // In folders that do not exist: no start (a missing program alone is the shell's 127).
    WriteTaskFile(dir_.Dir(), {{"Sauvegarde", dir_.File("absent-1/programme"), true, true},
                               {"Courrier", dir_.File("absent-2/programme"), true, true}});
    TFormZirorori form(NewSession(), true);
    std::vector<QString> messages;
    form.ShowMessage = [&](const QString& title, const QString& text) {
        EXPECT_EQ(title, "Zirorori");
        messages.push_back(text);
    };
    // The timer is already active once the form is built, yet it can fire only when events are
    // processed. ShowMessage is therefore replaced in time to catch the message, and no
    // FlushNotifications is called, so that the timer itself is tested.
    EXPECT_TRUE(form.TimerNotify->isActive());
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
    EXPECT_EQ(messages, std::vector<QString>{"2 tâches en erreur : Sauvegarde, Courrier"});
}

// Needs the engine's recovery flag: a task that failed and then ends well is told once.
TEST_F(RunControlTest, ATaskThatWorksAgainIsToldOnce) {
    // Fails while the marker is missing, then works.
    const std::string marker = dir_.File("pret");
    // The command ends with code 1 while the marker is missing and with 0 once it exists, so the
    // test switches the result by writing a file.
    WriteTaskFile(dir_.Dir(), {{"Sauvegarde", "/bin/sh -c \"test -e '" + marker + "'\""}});
    TFormZirorori form(NewSession(), true);
    std::vector<QString> messages;
    form.ShowMessage = [&](const QString&, const QString& text) { messages.push_back(text); };
    TFrameZirorori& frame = *form.Zirorori;
    frame.CDS().First();
    // Flushing after each run keeps the reports of two runs from being gathered into one message.
    // The ASSERT_ inside leaves this lambda alone, not the test.
    const auto runToItsEnd = [&] {
        frame.ButtonLancerProcess->click();
        ASSERT_TRUE(WaitFor([&] { return !Engine().IsRunning("Sauvegarde"); }));
        form.FlushNotifications();
    };

    runToItsEnd();
    EXPECT_EQ(messages,
              std::vector<QString>{"La tâche « Sauvegarde » s'est terminée en erreur : code 1"});
    WriteText(marker, "");
    runToItsEnd();
    // Three runs, two messages: the failure, then the first good end. The second good end follows
    // a good one and adds nothing.
    runToItsEnd();
    EXPECT_EQ(messages,
              (std::vector<QString>{"La tâche « Sauvegarde » s'est terminée en erreur : code 1",
                                    "La tâche « Sauvegarde » fonctionne de nouveau"}));
}

// What the reports gathered before one notification make of it.
TEST_F(RunControlTest, GatheredReportsGiveOneMessageOrNone) {
    // An ended run carries an exit code or a signal; the callers below give one of the two and
    // leave the other empty.
    const auto end = [](std::string name, std::optional<int> code, std::optional<int> signal = {}) {
        RunReport report;
        report.TaskName = std::move(name);
        report.Ended = true;
        report.ExitCode = code;
        report.Signal = signal;
        return report;
    };
    const auto failedStart = [](std::string name) {
        RunReport report;
        report.TaskName = std::move(name);
        report.Failure = "Impossible de lancer le process x";
        return report;
    };
    // A plain start, neither ended nor failed: put before an end, it must not change the message.
    RunReport start;
    start.TaskName = "Sauvegarde";
    RunReport recovered = end("Sauvegarde", 0);
    recovered.Recovered = true;
    // Also ended by a signal, like the SIGKILL case below, but the Stopped flag makes it a wanted
    // end that is not told.
    RunReport stopped = end("Sauvegarde", {}, SIGTERM);
    stopped.Stopped = true;

    // The rules behind the messages: tasks are counted, not failures, and each stands where it
    // failed last. Sauvegarde, Courrier, Sauvegarde gives 2 tasks, "Courrier, Sauvegarde". When
    // one task fails twice, the later code is told: 1 then 2 gives "code 2". Failures come before
    // recoveries, on a line of their own.
    const struct {
        const char* name;
        std::vector<RunReport> reports;
        QString message; // empty: none
    } cases[] = {
        {"one failed end",
         {start, end("Sauvegarde", 3)},
         "La tâche « Sauvegarde » s'est terminée en erreur : code 3"},
        {"one end by a signal",
         {end("Sauvegarde", {}, SIGKILL)},
         "La tâche « Sauvegarde » s'est terminée en erreur : signal 9"},
        {"one failed start",
         {failedStart("Sauvegarde")},
         "Échec du lancement de la tâche « Sauvegarde »"},
        {"two tasks",
         {end("Sauvegarde", 1), failedStart("Courrier")},
         "2 tâches en erreur : Sauvegarde, Courrier"},
        {"one task twice, then another",
         {failedStart("Sauvegarde"), end("Courrier", 2), end("Sauvegarde", 4)},
         "2 tâches en erreur : Courrier, Sauvegarde"},
        {"the same task twice",
         {end("Sauvegarde", 1), end("Sauvegarde", 2)},
         "La tâche « Sauvegarde » s'est terminée en erreur : code 2"},
        {"a recovery", {recovered}, "La tâche « Sauvegarde » fonctionne de nouveau"},
        {"a failure and another task's recovery",
         {end("Courrier", 1), recovered},
         "La tâche « Courrier » s'est terminée en erreur : code 1\n"
         "La tâche « Sauvegarde » fonctionne de nouveau"},
        {"a stopped run", {start, stopped}, ""},
        {"a good end", {start, end("Sauvegarde", 0)}, ""},
    };

    // Without tasks the engine starts no run, so the reports handed over below are the only ones
    // gathered.
    WriteTaskFile(dir_.Dir(), {});
    TFormZirorori form(NewSession(), true);
    std::vector<QString> messages;
    form.ShowMessage = [&](const QString&, const QString& text) { messages.push_back(text); };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        messages.clear();
        for (const RunReport& report : test.reports) {
            form.RunReported(report);
        }
        // The form lives through all cases, so this also checks that the flush of the case before
        // stopped the timer: "a stopped run" follows a case with a message and must find it
        // inactive.
        EXPECT_EQ(form.TimerNotify->isActive(), !test.message.isEmpty());
        form.FlushNotifications();
        EXPECT_EQ(messages, test.message.isEmpty() ? std::vector<QString>{}
                                                   : std::vector<QString>{test.message});
        // A second flush finds nothing left, as the first one took what was gathered.
        form.FlushNotifications();
        EXPECT_EQ(messages.size(), test.message.isEmpty() ? 0u : 1u) << "told once";
    }
}

TEST_F(RunControlTest, MissedRunsAreToldAsOneTrayMessage) {
    WriteTaskFile(dir_.Dir(), {});
    TFormZirorori form(NewSession(), true);
    std::vector<QString> messages;
    form.ShowMessage = [&](const QString&, const QString& text) { messages.push_back(text); };
    // The form must have connected itself to this engine callback, which the test then calls in
    // the engine's place.
    ASSERT_TRUE(Engine().MissedRunsReported);
    Engine().MissedRunsReported("3 exécutions manquées depuis samedi 18:00");
    // Unlike run reports, this text is passed on at once and unchanged: neither the timer nor a
    // flush is needed.
    EXPECT_EQ(messages, std::vector<QString>{"3 exécutions manquées depuis samedi 18:00"});
}

} // namespace
} // namespace zr::test
