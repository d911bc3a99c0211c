// The history page, the tray notifications and the next starts, on the real widgets
// (offscreen) with real children and a real journal.
#include "AppTestSupport.h"
#include "HistoryTestSupport.h"

#include "app/DBGrid.h"
#include "app/FormZirorori.h"
#include "app/FrameZirorori.h"
#include "app/HistoryModel.h"
#include "app/HistoryPage.h"
#include "history/RunJournal.h"
#include "platform/Clock.h"
#include "platform/LocalFormat.h"
#include "session/ReadOnlySession.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>

namespace zr::test {
namespace {

class HistoryTest : public AppTest {};

// The history row showing task, or -1.
int RowOf(const THistoryPage& page, const QString& task) {
    return HistoryRowOf(page, task);
}

TEST_F(HistoryTest, AFailingTaskShowsInRedWithItsOutputAndIsNotified) {
    WriteTaskFile(dir_.Dir(),
                  {{"Echec",
                    ForThisSystem("/bin/sh -c \"echo sortie-echec; sleep 0.2; exit 3\"",
                                  "cmd /c \"echo sortie-echec& ping -n 1 127.0.0.1 >nul& exit 3\""),
                    true, true},
                   {"Bon", kSucceeds, true, true}});
    // "-show": the window stays on screen, so the page follows the journal as it changes.
    TFormZirorori form(NewSession({QStringLiteral("-show")}), true);
    std::vector<QString> messages;
    form.ShowMessage = [&](const QString& title, const QString& text) {
        EXPECT_EQ(title, "Zirorori");
        messages.push_back(text);
    };
    THistoryPage& page = *form.TabSheetHistory;
    EXPECT_EQ(form.PageControl1->tabText(2), "Historique");
    EXPECT_EQ(form.PageControl1->widget(2), &page);
    form.show();
    form.PageControl1->setCurrentWidget(&page);

    // The ends come in without a pass: the page follows the journal.
    ASSERT_TRUE(WaitFor([&] {
        const int row = RowOf(page, "Echec");
        return row >= 0 && HistoryCell(page, row, 4) == "code 3" &&
               HistoryCell(page, RowOf(page, "Bon"), 4) == "OK";
    }));
    ASSERT_EQ(HistoryRows(page), 2);
    EXPECT_EQ(page.GridRuns->model()->headerData(0, Qt::Horizontal).toString(), "Début");
    const int failed = RowOf(page, "Echec");
    const int ok = RowOf(page, "Bon");
    EXPECT_EQ(HistoryCell(page, failed, 2), "démarrage");
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(HistoryData(page, failed, column, Qt::ForegroundRole).value<QBrush>().color(),
                  QColor(Qt::red));
        EXPECT_NE(HistoryData(page, ok, column, Qt::ForegroundRole).value<QBrush>().color(),
                  QColor(Qt::red));
    }
    EXPECT_FALSE(HistoryCell(page, failed, 3).isEmpty()) << "a duration";

    page.GridRuns->selectRow(failed);
    EXPECT_EQ(page.MemoOutput->toPlainText(), "sortie-echec\n");

    // Failures are gathered for a moment before they are told.
    form.FlushNotifications();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "La tâche « Echec » s'est terminée en erreur : code 3");

    // The filter by task.
    page.ComboTask->setCurrentText("Bon");
    ASSERT_EQ(HistoryRows(page), 1);
    EXPECT_EQ(HistoryCell(page, 0, 1), "Bon");
    page.ComboTask->setCurrentIndex(0);
    EXPECT_EQ(HistoryRows(page), 2);
}

TEST_F(HistoryTest, AFailedStartOnDemandIsNotifiedAndShowsItsMessage) {
    WriteTaskFile(dir_.Dir(), {{"Absent", "/nonexistent-zr-dir/programme", true, false}});
    TFormZirorori form(NewSession({QStringLiteral("-show")}), true);
    std::vector<QString> messages;
    form.ShowMessage = [&](const QString&, const QString& text) { messages.push_back(text); };
    form.show();
    form.PageControl1->setCurrentWidget(form.TabSheetHistory);

    form.Zirorori->CDS().First();
    form.Zirorori->ButtonLancerProcess->click();
    ASSERT_TRUE(WaitFor([&] { return HistoryRows(*form.TabSheetHistory) == 1; }));
    THistoryPage& page = *form.TabSheetHistory;
    EXPECT_EQ(HistoryCell(page, 0, 2), "à la demande");
    EXPECT_EQ(HistoryCell(page, 0, 4), "échec du lancement");
    page.GridRuns->selectRow(0);
    EXPECT_TRUE(page.MemoOutput->toPlainText().startsWith(
        "Impossible de lancer le process /nonexistent-zr-dir/programme: "))
        << page.MemoOutput->toPlainText().toStdString();
    form.FlushNotifications();
    EXPECT_EQ(messages, std::vector<QString>{"Échec du lancement de la tâche « Absent »"});
}

// The journal keeps a task's real name and command line; the page shows their control
// characters visibly, and the filter still finds the task by its real name, byte for byte.
TEST_F(HistoryTest, ControlCharactersInNamesAndCommandLinesShowVisibly) {
    const TDateTime now = EncodeDate(2026, 12, 14) + EncodeTime(10, 0, 0);
    TRunJournal journal(dir_.Dir(), now);
    RunStart hostile;
    hostile.TaskName = "Nettoyage\x1B[2J\x07 caf\xE9"; // and a Latin-1 byte
    hostile.CommandLine = "/bin/echo \x1B]0;titre\x07 \xC2\x9B";
    hostile.Trigger = RunTrigger::RunNow;
    hostile.Started = now;
    hostile.Failure = "Impossible de lancer le process " + hostile.CommandLine;
    RunStart plain = hostile;
    plain.TaskName = "Autre";
    plain.Started = now - EncodeTime(0, 1, 0);
    journal.RunStarted(plain);
    journal.RunStarted(hostile);
    ASSERT_EQ(journal.Latest(1)[0].TaskName, hostile.TaskName) << "stored as it was";

    THistoryPage page;
    ReadOnlySession files(dir_.Dir());
    page.SetSource(&files);
    page.Refresh();
    ASSERT_EQ(HistoryRows(page), 2);
    EXPECT_EQ(HistoryCell(page, 0, 1), "Nettoyage\\x1B[2J\\x07 caf\\xE9");
    EXPECT_EQ(HistoryData(page, 0, 1, Qt::ToolTipRole).toString(),
              "/bin/echo \\x1B]0;titre\\x07 \\x9B");
    page.GridRuns->selectRow(0);
    EXPECT_EQ(page.MemoOutput->toPlainText(),
              "Impossible de lancer le process /bin/echo \\x1B]0;titre\\x07 \\x9B");

    // The filter shows the visible name and selects by the real one.
    const int entry = page.ComboTask->findText("Nettoyage\\x1B[2J\\x07 caf\\xE9");
    ASSERT_GT(entry, 0);
    page.ComboTask->setCurrentIndex(entry);
    ASSERT_EQ(HistoryRows(page), 1);
    EXPECT_EQ(HistoryCell(page, 0, 1), "Nettoyage\\x1B[2J\\x07 caf\\xE9");
    // A later refresh keeps that filter.
    page.Refresh();
    EXPECT_EQ(page.ComboTask->currentIndex(), entry);
    EXPECT_EQ(HistoryRows(page), 1);
}

// The filter lists the names as a French reader sorts them: accents and letter case do not
// come first, numbers go by their value.
TEST_F(HistoryTest, TheFilterListsTheTasksInFrenchOrder) {
    const struct {
        std::vector<std::string> journal; // the order the runs came in
        QStringList listed;
    } cases[] = {
        {{"Succès", "échec", "Zèbre", "alpha"}, {"alpha", "échec", "Succès", "Zèbre"}},
        {{"Élan", "ecole", "Eclair", "étage"}, {"Eclair", "ecole", "Élan", "étage"}},
        {{"Copie 10", "copie 2", "Copie 1"}, {"Copie 1", "copie 2", "Copie 10"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const TDateTime now = EncodeDate(2026, 12, 14) + EncodeTime(10, 0, 0);
        TRunJournal journal(dir.Dir(), now);
        for (std::size_t i = 0; i < c.journal.size(); ++i) {
            RunStart run;
            run.TaskName = c.journal[i];
            run.CommandLine = "/bin/true";
            run.Trigger = RunTrigger::RunNow;
            run.Started = now + EncodeTime(0, static_cast<int>(i), 0);
            run.Failure = "échec";
            journal.RunStarted(run);
        }
        THistoryPage page;
        ReadOnlySession files(dir.Dir());
        page.SetSource(&files);
        page.Refresh();
        QStringList listed;
        for (int entry = 1; entry < page.ComboTask->count(); ++entry) {
            listed << page.ComboTask->itemText(entry);
        }
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(page.ComboTask->itemText(0), "Toutes les tâches");
    }
}

// The task names of the rows shown, in their order.
QStringList ShownTasks(const THistoryPage& page) {
    QStringList names;
    for (int row = 0; row < HistoryRows(page); ++row) {
        names << HistoryCell(page, row, THistoryModel::ColumnTask);
    }
    return names;
}

// Newest start first whatever order the rows were written in; each column sorts both ways (the
// start and the duration by their values, the texts as a French reader sorts them); the
// search keeps the rows whose task name or result holds its text.
TEST_F(HistoryTest, EachColumnSortsAndTheSearchLooksInNamesAndResults) {
    TempDir dir;
    const TDateTime day = EncodeDate(2026, 12, 14);
    {
        TRunJournal journal(dir.Dir(), day + 1);
        const struct {
            const char* name;
            TDateTime started;
            RunTrigger trigger;
            std::optional<std::int64_t> durationMs; // none: the start failed
            int exitCode;
        } runs[] = {
            {"Sauvegarde", day + 1 + EncodeTime(8, 0, 0), RunTrigger::RunNow, 5'000, 0},
            // A missed run, written late.
            {"Rapport", day + EncodeTime(9, 0, 0), RunTrigger::Slot, std::nullopt, 0},
            {"Nettoyage", day + 1 + EncodeTime(9, 0, 0), RunTrigger::Startup, 120'000, 3},
        };
        for (const auto& r : runs) {
            RunStart run;
            run.TaskName = r.name;
            run.CommandLine = "/bin/true";
            run.Trigger = r.trigger;
            if (r.trigger == RunTrigger::Slot) {
                run.Slot = 1;
                run.SlotTime = EncodeTime(9, 0, 0);
            }
            run.Started = r.started;
            run.Pid = r.durationMs ? 100 : 0;
            if (!r.durationMs) {
                run.Failure = "introuvable";
            }
            const std::int64_t id = journal.RunStarted(run);
            if (r.durationMs) {
                journal.RunEnded(id, {r.started + 0.001, *r.durationMs, r.exitCode, {}, false});
            }
        }
    }
    THistoryPage page;
    ReadOnlySession files(dir.Dir());
    page.SetSource(&files);
    page.Refresh();
    EXPECT_EQ(ShownTasks(page), (QStringList{"Nettoyage", "Sauvegarde", "Rapport"}));
    EXPECT_EQ(page.GridRuns->horizontalHeader()->sortIndicatorSection(),
              THistoryModel::ColumnStarted);

    const struct {
        const char* name;
        int column;
        Qt::SortOrder order;
        QStringList shown;
    } sorts[] = {
        {"oldest first",
         THistoryModel::ColumnStarted,
         Qt::AscendingOrder,
         {"Rapport", "Sauvegarde", "Nettoyage"}},
        {"task",
         THistoryModel::ColumnTask,
         Qt::AscendingOrder,
         {"Nettoyage", "Rapport", "Sauvegarde"}},
        {"task, reversed",
         THistoryModel::ColumnTask,
         Qt::DescendingOrder,
         {"Sauvegarde", "Rapport", "Nettoyage"}},
        // "à la demande", "démarrage", "H1 09:00": the accent does not come first.
        {"slot",
         THistoryModel::ColumnTrigger,
         Qt::AscendingOrder,
         {"Sauvegarde", "Nettoyage", "Rapport"}},
        // 5 s, 2 min, then the failed start without a duration.
        {"duration",
         THistoryModel::ColumnDuration,
         Qt::AscendingOrder,
         {"Sauvegarde", "Nettoyage", "Rapport"}},
        {"duration, reversed",
         THistoryModel::ColumnDuration,
         Qt::DescendingOrder,
         {"Rapport", "Nettoyage", "Sauvegarde"}},
        // "code 3", "échec du lancement", "OK".
        {"result",
         THistoryModel::ColumnResult,
         Qt::AscendingOrder,
         {"Nettoyage", "Rapport", "Sauvegarde"}},
        {"newest first",
         THistoryModel::ColumnStarted,
         Qt::DescendingOrder,
         {"Nettoyage", "Sauvegarde", "Rapport"}},
    };
    for (const auto& c : sorts) {
        SCOPED_TRACE(c.name);
        page.GridRuns->sortByColumn(c.column, c.order);
        EXPECT_EQ(ShownTasks(page), c.shown);
        // A refresh keeps the order the user chose.
        page.Refresh();
        EXPECT_EQ(ShownTasks(page), c.shown);
    }

    // The failed start's result, in capitals: the search ignores letter case. The selected run
    // stays selected while it is shown; hidden, nothing is selected.
    page.GridRuns->selectRow(HistoryRowOf(page, "Sauvegarde"));
    const struct {
        QString search;
        QStringList shown;
        const char* selected;
    } searches[] = {
        {"sauve", {"Sauvegarde"}, "Sauvegarde"},
        {"ÉCHEC DU", {"Rapport"}, nullptr},
        {"code", {"Nettoyage"}, nullptr},
        {"09:00", {}, nullptr}, // the slot is not searched
        {"", {"Nettoyage", "Sauvegarde", "Rapport"}, nullptr},
    };
    for (const auto& c : searches) {
        SCOPED_TRACE(c.search.toStdString());
        page.EditSearch->setText(c.search);
        EXPECT_EQ(ShownTasks(page), c.shown);
        const int selected = HistorySelectedRow(page);
        EXPECT_EQ(selected < 0 ? QString() : HistoryCell(page, selected, THistoryModel::ColumnTask),
                  c.selected != nullptr ? QString(c.selected) : QString());
        EXPECT_EQ(page.MemoOutput->toPlainText().isEmpty(), c.selected == nullptr);
    }
}

// While runs go, a refresh changes only the row whose run changed: the list is not rebuilt,
// and the selection and the scroll stay where the user left them.
TEST_F(HistoryTest, AnUpdateOfOneRowKeepsTheSelectionAndTheScroll) {
    TempDir dir;
    const TDateTime day = EncodeDate(2026, 12, 14);
    TRunJournal journal(dir.Dir(), day);
    std::int64_t going = 0;
    for (int i = 0; i < 200; ++i) {
        RunStart run;
        run.TaskName = "Tâche " + std::to_string(i);
        run.CommandLine = "/bin/true";
        run.Trigger = RunTrigger::RunNow;
        run.Started = day + EncodeTime(i / 60, i % 60, 0);
        run.Pid = 100 + i;
        const std::int64_t id = journal.RunStarted(run);
        if (i == 150) {
            going = id; // still going: near the top of the list, newest first
        } else {
            journal.RunEnded(id, {run.Started + 0.001, 1'000, 0, {}, false});
        }
    }
    ReadOnlySession files(dir.Dir());
    THistoryPage page;
    page.resize(600, 400);
    page.SetSource(&files);
    page.show();
    page.Refresh();
    ASSERT_EQ(HistoryRows(page), 200);

    // The user selects a run far down and scrolls to it.
    const int selected = HistoryRowOf(page, "Tâche 20");
    page.GridRuns->selectRow(selected);
    page.GridRuns->scrollTo(page.GridRuns->model()->index(selected, 0));
    QCoreApplication::processEvents();
    QScrollBar* bar = page.GridRuns->verticalScrollBar();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    const int goingRow = HistoryRowOf(page, "Tâche 150");
    ASSERT_NE(HistoryCell(page, goingRow, THistoryModel::ColumnResult), "code 4");

    int resets = 0;
    int inserted = 0;
    int removed = 0;
    std::vector<int> changed;
    QObject::connect(page.Runs, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(page.Runs, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(page.Runs, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(page.Runs, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int row = from.row(); row <= to.row(); ++row) {
                             changed.push_back(row);
                         }
                     });
    journal.RunEnded(going, {day + 1, 2'000, 4, {}, false});
    page.Refresh();
    QCoreApplication::processEvents();

    EXPECT_EQ(HistoryCell(page, goingRow, THistoryModel::ColumnResult), "code 4");
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(changed, std::vector<int>{page.Runs->RowOf(going)});
    EXPECT_EQ(HistorySelectedRow(page), selected);
    EXPECT_EQ(HistoryCell(page, HistorySelectedRow(page), THistoryModel::ColumnTask), "Tâche 20");
    EXPECT_EQ(bar->value(), scrolled);

    // A new run comes in at the top: the same run stays selected.
    RunStart later;
    later.TaskName = "Nouvelle";
    later.CommandLine = "/bin/true";
    later.Trigger = RunTrigger::RunNow;
    later.Started = day + EncodeTime(5, 0, 0);
    later.Pid = 99;
    journal.RunStarted(later);
    page.Refresh();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(HistoryCell(page, 0, THistoryModel::ColumnTask), "Nouvelle");
    EXPECT_EQ(HistoryCell(page, HistorySelectedRow(page), THistoryModel::ColumnTask), "Tâche 20");
}

// In the window as it opens, the slot and the result are whole; a result longer than its
// column is whole in its tooltip.
TEST_F(HistoryTest, TheColumnsShowTheirTextsWhole) {
    TFormZirorori form(NewSession({QStringLiteral("-show")}), true);
    form.show();
    THistoryPage& page = *form.TabSheetHistory;
    form.PageControl1->setCurrentWidget(&page);
    TRunJournal& journal = *Journal();
    const TDateTime now = Now();
    RunStart failed;
    failed.TaskName = "Sauvegarde";
    failed.CommandLine = "/nonexistent-zr-dir/programme";
    failed.Trigger = RunTrigger::RunNow;
    failed.Started = now;
    failed.Failure = "Impossible de lancer le process /nonexistent-zr-dir/programme";
    journal.RunStarted(failed);
    RunStart skipped = failed;
    skipped.Trigger = RunTrigger::Startup;
    skipped.Failure.clear();
    skipped.Outcome = RunOutcome::PreviousRunning;
    journal.RecordNotRun({skipped});
    page.Refresh();
    QCoreApplication::processEvents();

    ASSERT_EQ(HistoryRows(page), 2);
    const QFontMetrics metrics = page.GridRuns->fontMetrics();
    const auto whole = [&](int row, int column) {
        const QString text = HistoryCell(page, row, column);
        return metrics.horizontalAdvance(text) < page.GridRuns->columnWidth(column);
    };
    const int failedRow = HistoryCell(page, 0, 4) == "échec du lancement" ? 0 : 1;
    EXPECT_EQ(HistoryCell(page, failedRow, 2), "à la demande");
    EXPECT_EQ(HistoryCell(page, failedRow, 4), "échec du lancement");
    for (int row = 0; row < 2; ++row) {
        for (int column : {0, 2, 3}) {
            EXPECT_TRUE(whole(row, column)) << HistoryCell(page, row, column).toStdString();
        }
        EXPECT_EQ(HistoryData(page, row, 4, Qt::ToolTipRole).toString(), HistoryCell(page, row, 4));
    }
    EXPECT_TRUE(whole(failedRow, 4));
    EXPECT_TRUE(whole(failedRow, 2));
}

// Hidden in the tray, the program does not rebuild the list; the page catches up when shown.
TEST_F(HistoryTest, AHiddenPageReadsTheJournalWhenItIsShown) {
    WriteTaskFile(dir_.Dir(), {{"Bon", kSucceeds, true, true}});
    TFormZirorori form(NewSession(), true);
    THistoryPage& page = *form.TabSheetHistory;
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<RunRow> runs = Journal()->Latest(1);
        return !runs.empty() && runs[0].Ended.has_value();
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(HistoryRows(page), 0);

    form.show();
    form.PageControl1->setCurrentWidget(&page);
    ASSERT_EQ(HistoryRows(page), 1);
    EXPECT_EQ(HistoryCell(page, 0, 4), "OK");
}

TEST_F(HistoryTest, TheTooltipAndTheEditorListShowTheNextStart) {
    const TDateTime monday = EncodeDate(2026, 12, 14);
    ManualClock clock(monday + EncodeTime(10, 0, 0));
    ScopedClock useClock(clock);
    WriteTaskFile(dir_.Dir(), {{"Soir", kSucceeds, true, false, EncodeTime(18, 0, 0)},
                               {"Nuit", kSucceeds, true, false, EncodeTime(22, 0, 0)},
                               {"Arrêtée", kSucceeds, false, false, EncodeTime(12, 0, 0)}});
    TFormZirorori form(NewSession(), true);
    const QString evening = QString::fromStdString(DateTimeText(monday + EncodeTime(18, 0, 0)));
    EXPECT_EQ(form.RxTrayIcon1->toolTip(),
              "Zirorori\nProchaine exécution : " + evening + " (Soir)");

    TDBGridModel& list = form.Zirorori->DBGrid1->Model();
    ASSERT_EQ(list.columnCount(), 4);
    EXPECT_EQ(list.headerData(2, Qt::Horizontal).toString(), "Prochaine exécution");
    EXPECT_EQ(list.headerData(3, Qt::Horizontal).toString(), "Dernier résultat");
    EXPECT_EQ(list.data(list.index(0, 3)).toString(), "") << "never run yet";
    EXPECT_EQ(list.data(list.index(0, 2)).toString(), evening);
    EXPECT_EQ(list.data(list.index(1, 2)).toString(),
              QString::fromStdString(DateTimeText(monday + EncodeTime(22, 0, 0))));
    EXPECT_EQ(list.data(list.index(2, 2)).toString(), "") << "an inactive task never starts";

    // After 18:00 has fired, the night task is the next one.
    clock.Set(monday + EncodeTime(18, 0, 30));
    form.TimerTimer();
    EXPECT_EQ(form.RxTrayIcon1->toolTip(),
              "Zirorori\nProchaine exécution : " +
                  QString::fromStdString(DateTimeText(monday + EncodeTime(22, 0, 0))) + " (Nuit)");
    // The evening task shows "en cours" until its run ends, then tomorrow's time.
    const QString tomorrow =
        QString::fromStdString(DateTimeText(monday + 1 + EncodeTime(18, 0, 0)));
    EXPECT_TRUE(WaitFor([&] { return list.data(list.index(0, 2)).toString() == tomorrow; }))
        << list.data(list.index(0, 2)).toString().toStdString();
    // Its run's result shows in the list too.
    EXPECT_TRUE(WaitFor([&] { return !list.data(list.index(0, 3)).toString().isEmpty(); }));
}

} // namespace
} // namespace zr::test
