// The task editor on the real widgets: adding, leaving a new record, deleting, clearing a time,
// saving, running now, and how the bound controls show and store values.
#include "AppTestSupport.h"

#include "app/DBCheckBox.h"
#include "app/DBEdit.h"
#include "app/DBGrid.h"
#include "app/FrameZirorori.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

namespace zr::test {
namespace {

class FrameTest : public AppTest {
protected:
    // The frame as the program has it once started: loaded, list built, band refreshed.
    std::unique_ptr<TFrameZirorori> MakeFrame() {
        auto frame = std::make_unique<TFrameZirorori>(NewSession());
        frame->RebuildTasks(false);
        frame->show();
        return frame;
    }

    static void ClickRow(TDBGrid* grid, int row, Qt::MouseButton button = Qt::LeftButton) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), button, {}, cell.center());
    }

    static void Type(TDBEdit* box, const QString& text) {
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    // A click on the box's indicator.
    static void Tick(TDBCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    // The one highlighted row, which is also the view's current row; -1 for several or none.
    static int Highlighted(TDBGrid* grid) {
        const QModelIndexList rows = grid->selectionModel()->selectedRows();
        if (rows.size() != 1 || grid->currentIndex().row() != rows.front().row()) {
            return -1;
        }
        return rows.front().row();
    }

    static QString Cell(TDBGrid* grid, int row, int column) {
        return grid->model()->index(row, column).data().toString();
    }
};

TEST_F(FrameTest, AddGivesActiveStartUpRecordWithCursorInNameBox) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}, {"B", "cmdB"}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();

    frame->ButtonAdd->click();

    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(store.CDS().State(), DataSetState::Insert);
    EXPECT_TRUE(store.CDSactif->AsBoolean());
    EXPECT_TRUE(store.CDSExecOnStart->AsBoolean());
    EXPECT_EQ(store.CDSselectDays->AsInteger(), 0);
    for (TField* empty : {store.CDSnom, store.CDStache, store.CDSH1, store.CDSH2, store.CDSH3,
                          store.CDSlundi, store.CDSdimanche}) {
        EXPECT_TRUE(empty->IsNull()) << empty->FieldName();
    }
    EXPECT_EQ(frame->focusWidget(), frame->DBEditNom);
    EXPECT_EQ(frame->DBCheckBox2->checkState(), Qt::Checked);
    EXPECT_EQ(frame->DBCheckBox1->checkState(), Qt::Checked);
    EXPECT_EQ(frame->DBCheckBox9->checkState(), Qt::Checked); // selectDays 0: every day
    // No weekday chosen, and none counts while "Tous les jours" is ticked.
    EXPECT_EQ(frame->DBCheckBox3->checkState(), Qt::Unchecked);
    EXPECT_FALSE(frame->DBCheckBox3->isEnabled());
    EXPECT_TRUE(frame->DBEditNom->text().isEmpty());

    // The new record is the current row, after the record that was current (the last one).
    ASSERT_EQ(frame->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(frame->DBGrid1->SelectedRow(), 2);
    EXPECT_EQ(frame->DBGrid1->model()->headerData(2, Qt::Vertical).toString(), "*");
    EXPECT_EQ(Cell(frame->DBGrid1, 2, 1), "oui");
}

TEST_F(FrameTest, LeavingNewRecordWithoutNameFailsAndKeepsSelection) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}, {"B", "cmdB"}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();
    frame->ButtonAdd->click();
    frame->DBEdit5->setFocus(); // the user went on to another box

    ClickRow(frame->DBGrid1, 0);

    EXPECT_EQ(Shown(),
              std::vector<QString>{"Le champ « Désignation de la tâche » doit avoir une valeur"});
    EXPECT_EQ(store.CDS().State(), DataSetState::Insert);
    EXPECT_EQ(store.CDS().RecordCount(), 2);
    // The new record stays highlighted: the clicked row is not.
    EXPECT_EQ(Highlighted(frame->DBGrid1), 2);
    EXPECT_EQ(frame->DBGrid1->SelectedRow(), 2);
    EXPECT_EQ(frame->focusWidget(), frame->DBEditNom);

    // With a name but no command line, the other required field is named; moving with the
    // keyboard or the right button fails the same way.
    DialogService::ClearHistory();
    Type(frame->DBEditNom, "C");
    ClickRow(frame->DBGrid1, 0);
    EXPECT_EQ(Shown(), std::vector<QString>{"Le champ « Tâche à exécuter » doit avoir une valeur"});
    EXPECT_EQ(frame->focusWidget(), frame->DBEdit5);
    EXPECT_EQ(Highlighted(frame->DBGrid1), 2);
    DialogService::ClearHistory();
    frame->DBGrid1->setFocus();
    QTest::keyClick(frame->DBGrid1, Qt::Key_Up);
    EXPECT_EQ(Shown(), std::vector<QString>{"Le champ « Tâche à exécuter » doit avoir une valeur"});
    EXPECT_EQ(Highlighted(frame->DBGrid1), 2);
    ClickRow(frame->DBGrid1, 0, Qt::RightButton);
    EXPECT_EQ(Highlighted(frame->DBGrid1), 2);

    // Complete, the record is posted and the row clicked becomes current.
    DialogService::ClearHistory();
    Type(frame->DBEdit5, "cmdC");
    ClickRow(frame->DBGrid1, 0);
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
    EXPECT_EQ(store.CDS().RecordCount(), 3);
    EXPECT_EQ(Highlighted(frame->DBGrid1), 0);
    EXPECT_EQ(store.CDSnom->AsString(), "A");
    EXPECT_EQ(frame->DBEditNom->text(), "A");
    EXPECT_EQ(Cell(frame->DBGrid1, 2, 0), "C");
}

// "Supprimer" after a refused click acts on the highlighted row, the new record: the insertion
// is abandoned and the clicked record stays.
TEST_F(FrameTest, DeleteAfterRefusedClickAbandonsTheHighlightedNewRecord) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}, {"B", "cmdB"}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();
    frame->ButtonAdd->click();
    ClickRow(frame->DBGrid1, 0);
    ASSERT_EQ(Highlighted(frame->DBGrid1), 2);

    DialogService::ClearHistory();
    frame->ButtonDelete->click();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
    EXPECT_EQ(store.CDS().RecordCount(), 2);
    EXPECT_EQ(Cell(frame->DBGrid1, 0, 0), "A");
    EXPECT_EQ(Highlighted(frame->DBGrid1), store.CDS().RecNo() - 1);
}

TEST_F(FrameTest, DeleteAbandonsInsertionThenDeletesInMemoryOnly) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}, {"B", "cmdB"}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();

    frame->ButtonAdd->click();
    frame->ButtonDelete->click();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
    EXPECT_EQ(store.CDS().RecordCount(), 2);
    EXPECT_EQ(frame->DBGrid1->model()->rowCount(), 2);

    // A stored task is deleted once the user confirms.
    DialogService::SetNextAnswer(1);
    frame->ButtonDelete->click();
    EXPECT_EQ(store.CDS().RecordCount(), 2);
    DialogService::SetNextAnswer(0);
    frame->ButtonDelete->click();
    EXPECT_EQ(store.CDS().RecordCount(), 1);
    EXPECT_EQ(Cell(frame->DBGrid1, 0, 0), "A");
    // The file and the active task list keep the task until the next save.
    EXPECT_EQ(TTaskStore(dir_.Dir()).CDS().RecordCount(), 2);
    EXPECT_NE(Engine().FindTask("B"), nullptr);

    DialogService::SetNextAnswer(0);
    frame->ButtonDelete->click();
    frame->ButtonDelete->click();
    EXPECT_EQ(Shown(),
              (std::vector<QString>{
                  "Supprimer la tâche « B » ?", "Supprimer la tâche « B » ?",
                  "Supprimer la tâche « A » ?",
                  "Impossible d'effectuer cette opération sur un ensemble de données vide"}));
}

TEST_F(FrameTest, ClearTimeButtonEmptiesAndPostsWithoutWritingFile) {
    WriteTaskFile(dir_.Dir(),
                  {{"A", "cmdA", true, false, EncodeTime(8, 0, 0), EncodeTime(9, 0, 0)}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();
    EXPECT_EQ(frame->DBEdit1->text(), "08:00");

    frame->ButtonDelH2->click();

    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
    EXPECT_TRUE(store.CDSH2->IsNull());
    EXPECT_EQ(TimeOfDayMs(store.CDSH1->AsDateTime()), TimeOfDayMs(EncodeTime(8, 0, 0)));
    EXPECT_TRUE(frame->DBEdit2->text().isEmpty());
    TTaskStore onDisk(dir_.Dir());
    EXPECT_EQ(TimeOfDayMs(onDisk.CDSH2->AsDateTime()), TimeOfDayMs(EncodeTime(9, 0, 0)));

    // A new record left without its required fields: the post fails and says so.
    frame->ButtonAdd->click();
    frame->ButtonDelH1->click();
    EXPECT_EQ(Shown(),
              std::vector<QString>{"Le champ « Désignation de la tâche » doit avoir une valeur"});
    EXPECT_EQ(store.CDS().State(), DataSetState::Insert);
}

TEST_F(FrameTest, ClearTimeButtonOnEmptyTableDoesNothing) {
    auto frame = MakeFrame();
    frame->ButtonDelH1->click();
    frame->ButtonDelH3->click();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(frame->Store().CDS().State(), DataSetState::Browse);
    EXPECT_EQ(frame->Store().CDS().RecordCount(), 0);
}

// A reload after an outside edit of the task file shows the file's tasks in the list and the
// editor; while an edit of the window is not saved it is refused and the edit stays.
TEST_F(FrameTest, ReloadShowsTheFileEditedOutsideButNeverDropsAnEditNotSaved) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    auto frame = MakeFrame();
    Type(frame->DBEditNom, "A2");
    // Written beside the window: "A" as saved, then two new tasks.
    WriteTaskFile(dir_.Dir(), {{"B", "cmdB"}, {"C", "cmdC"}});

    const ActionResult refused = session_->Reload();
    EXPECT_FALSE(refused.Done);
    EXPECT_EQ(refused.Message.rfind("Rechargement refusé : ", 0), 0u) << refused.Message;
    EXPECT_EQ(frame->DBEditNom->text(), "A2");
    EXPECT_EQ(Cell(frame->DBGrid1, 0, 0), "A");

    frame->CDS().Cancel();
    EXPECT_TRUE(session_->Reload().Done);
    EXPECT_TRUE(Shown().empty());
    ASSERT_EQ(frame->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(Cell(frame->DBGrid1, 0, 0), "A");
    EXPECT_EQ(Cell(frame->DBGrid1, 2, 0), "C");
    // The task selected before the reload stays selected.
    EXPECT_EQ(frame->DBEditNom->text(), "A");
    EXPECT_EQ(Highlighted(frame->DBGrid1), 0);
    EXPECT_NE(Engine().FindTask("C"), nullptr);
}

TEST_F(FrameTest, SaveWritesTaskFileAndRebuildsList) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();
    frame->ButtonAdd->click();
    Type(frame->DBEditNom, "Sauvegarde");
    Type(frame->DBEdit5, "/bin/true --quiet");
    frame->DBEdit1->setCursorPosition(0);
    QTest::keyClicks(frame->DBEdit1, "0830");
    Type(frame->DBEdit2, "17:45");
    Tick(frame->DBCheckBox9); // only the ticked weekdays
    Tick(frame->DBCheckBox3);
    Tick(frame->DBCheckBox1); // not at start-up

    frame->ButtonEnregistrer->click();

    EXPECT_TRUE(Shown().empty()) << Shown().front().toStdString();
    EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
    TTaskStore onDisk(dir_.Dir());
    ASSERT_EQ(onDisk.CDS().RecordCount(), 2);
    onDisk.CDS().SetRecNo(2);
    EXPECT_EQ(onDisk.CDSnom->AsString(), "Sauvegarde");
    EXPECT_EQ(onDisk.CDStache->AsString(), "/bin/true --quiet");
    EXPECT_EQ(TimeOfDayMs(onDisk.CDSH1->AsDateTime()), TimeOfDayMs(EncodeTime(8, 30, 0)));
    EXPECT_EQ(TimeOfDayMs(onDisk.CDSH2->AsDateTime()), TimeOfDayMs(EncodeTime(17, 45, 0)));
    EXPECT_TRUE(onDisk.CDSH3->IsNull());
    EXPECT_TRUE(onDisk.CDSactif->AsBoolean());
    EXPECT_FALSE(onDisk.CDSExecOnStart->AsBoolean());
    EXPECT_EQ(onDisk.CDSselectDays->AsInteger(), 1);
    EXPECT_EQ(onDisk.CDSlundi->AsInteger(), 1);
    EXPECT_TRUE(onDisk.CDSmardi->IsNull());

    // The active task list follows the saved table; the last row is current afterwards.
    ASSERT_NE(Engine().FindTask("Sauvegarde"), nullptr);
    EXPECT_FALSE(Engine().FindTask("Sauvegarde")->AllDays);
    EXPECT_EQ(frame->DBGrid1->SelectedRow(), 1);
    EXPECT_EQ(frame->DBGrid1->model()->headerData(1, Qt::Vertical).toString(), "▶");
    EXPECT_EQ(frame->DBEditNom->text(), "Sauvegarde");
}

TEST_F(FrameTest, CheckBoxesStoreTheirValuesAndShowEmptyAsUndetermined) {
    WriteTaskFile(dir_.Dir(), {{"Off", "cmd", false}, {"On", "cmd", true}, {"Empty", "cmd", {}}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();

    EXPECT_EQ(Cell(frame->DBGrid1, 0, 1), "non");
    EXPECT_EQ(Cell(frame->DBGrid1, 1, 1), "oui");
    EXPECT_EQ(Cell(frame->DBGrid1, 2, 1), "");
    EXPECT_EQ(frame->DBCheckBox2->checkState(), Qt::PartiallyChecked);
    // An empty weekday is a day not chosen.
    EXPECT_EQ(frame->DBCheckBox7->checkState(), Qt::Unchecked);

    // A click on an undetermined box checks it; weekdays store 1 and 0, and can be ticked only
    // while "Tous les jours" is not.
    Tick(frame->DBCheckBox2);
    EXPECT_EQ(store.CDS().State(), DataSetState::Edit);
    EXPECT_TRUE(store.CDSactif->AsBoolean());
    EXPECT_EQ(frame->DBCheckBox2->checkState(), Qt::Checked);
    EXPECT_EQ(Cell(frame->DBGrid1, 2, 1), "oui");
    Tick(frame->DBCheckBox9);
    EXPECT_EQ(store.CDSselectDays->AsInteger(), 1);
    EXPECT_TRUE(frame->DBCheckBox7->isEnabled());
    Tick(frame->DBCheckBox7);
    EXPECT_EQ(store.CDSvendredi->AsInteger(), 1);
    Tick(frame->DBCheckBox7);
    EXPECT_EQ(store.CDSvendredi->AsInteger(), 0);
    EXPECT_EQ(frame->DBCheckBox7->checkState(), Qt::Unchecked);
    Tick(frame->DBCheckBox9);
    EXPECT_EQ(store.CDSselectDays->AsInteger(), 0);
    EXPECT_FALSE(frame->DBCheckBox7->isEnabled());

    // Moving away posts the changes.
    ClickRow(frame->DBGrid1, 0);
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
    EXPECT_EQ(frame->DBCheckBox2->checkState(), Qt::Unchecked);
    store.CDS().SetRecNo(3);
    EXPECT_TRUE(store.CDSactif->AsBoolean());
    EXPECT_EQ(frame->DBCheckBox2->checkState(), Qt::Checked);
}

// The name and command boxes stop at their field's size, in characters as the field counts
// them, so nothing typed is cut silently when it is stored, and a full text with a character
// outside the 16-bit range (two UTF-16 units) is shown whole.
TEST_F(FrameTest, NameAndCommandBoxesStopAtTheirFieldsSize) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        const char* box;
        int size;
    };
    for (const Case c : {Case{"DBEditNom", 100}, Case{"DBEdit5", 500}}) {
        SCOPED_TRACE(c.box);
        const std::string full(static_cast<std::size_t>(c.size - 1), 'a');
        WriteTaskFile(dir_.Dir(), {{full + emoji, full + emoji}});
        auto frame = MakeFrame();
        auto* box = frame->findChild<TDBEdit*>(c.box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), full + emoji);

        // At the size, one more character is refused.
        box->setFocus();
        box->end(false);
        QTest::keyClicks(box, "z");
        EXPECT_EQ(box->text().toStdString(), full + emoji);

        // Typing past the size keeps the first characters; what is stored is what is shown.
        Type(box, QString(c.size + 3, QChar('x')));
        EXPECT_EQ(box->text(), QString(c.size, QChar('x')));
        frame->ButtonEnregistrer->click();
        EXPECT_TRUE(Shown().empty());
        EXPECT_EQ(box->Field()->AsString(), std::string(static_cast<std::size_t>(c.size), 'x'));
        EXPECT_EQ(box->text(), QString(c.size, QChar('x')));
    }
}

// The three time boxes take the same spellings and show the time the same way.
TEST_F(FrameTest, TimeBoxesTakeTheUsualSpellingsAndShowHoursAndMinutes) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    auto frame = MakeFrame();
    const struct {
        const char* typed;
        int hours;
        int minutes;
    } cases[] = {{"8:30", 8, 30},  {"08:30", 8, 30}, {"8h30", 8, 30}, {"8h", 8, 0},
                 {"17H05", 17, 5}, {"0830", 8, 30},  {" 9:05 ", 9, 5}};
    for (TDBEdit* box : {frame->DBEdit1, frame->DBEdit2, frame->DBEdit3}) {
        EXPECT_TRUE(box->inputMask().isEmpty());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            Type(box, c.typed);
            frame->ButtonEnregistrer->click();
            EXPECT_TRUE(Shown().empty()) << Shown().front().toStdString();
            EXPECT_EQ(TimeOfDayMs(box->Field()->AsDateTime()),
                      TimeOfDayMs(EncodeTime(c.hours, c.minutes, 0)));
            EXPECT_EQ(box->text(), QStringLiteral("%1:%2")
                                       .arg(c.hours, 2, 10, QLatin1Char('0'))
                                       .arg(c.minutes, 2, 10, QLatin1Char('0')));
        }
    }
}

TEST_F(FrameTest, TimeThatIsNotATimeIsRefusedAndFieldKeepsValue) {
    WriteTaskFile(dir_.Dir(),
                  {{"A", "cmdA", true, false, EncodeTime(8, 0, 0), EncodeTime(9, 0, 0)}});
    auto frame = MakeFrame();
    TTaskStore& store = frame->Store();

    Type(frame->DBEdit2, "25:99");
    frame->ButtonEnregistrer->click();

    EXPECT_EQ(Shown(), std::vector<QString>{"« 25:99 » n'est pas une heure correcte pour « Heure "
                                            "2 ». Écrivez-la par exemple 8:30, 08:30, 8h30 ou "
                                            "8h."});
    EXPECT_EQ(TimeOfDayMs(store.CDSH2->AsDateTime()), TimeOfDayMs(EncodeTime(9, 0, 0)));
    EXPECT_EQ(store.CDS().State(), DataSetState::Edit);

    // Emptying the box empties the field.
    DialogService::ClearHistory();
    Type(frame->DBEdit2, "");
    QTest::keyClick(frame->DBEdit2, Qt::Key_Backspace);
    frame->ButtonEnregistrer->click();
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(TTaskStore(dir_.Dir()).CDSH2->IsNull());
}

TEST_F(FrameTest, LeavingABoxWithABadTimeKeepsTheFocusAndReportsOnce) {
    WriteTaskFile(dir_.Dir(),
                  {{"A", "cmdA", true, false, EncodeTime(8, 0, 0), EncodeTime(9, 0, 0)}});
    auto frame = MakeFrame();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    frame->DBEdit2->setFocus();
    Type(frame->DBEdit2, "25:99");

    // The click that takes the focus away does nothing else: the box says why, once.
    QTest::mouseClick(frame->ButtonEnregistrer, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return !DialogService::History().empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_TRUE(Shown().front().startsWith("« 25:99 » n'est pas une heure correcte"));
    EXPECT_EQ(QApplication::focusWidget(), frame->DBEdit2);
    EXPECT_EQ(frame->Store().CDS().State(), DataSetState::Edit);
    EXPECT_EQ(TimeOfDayMs(frame->Store().CDSH2->AsDateTime()), TimeOfDayMs(EncodeTime(9, 0, 0)));

    // Corrected, the box is left and writes its time.
    Type(frame->DBEdit2, "10:15");
    QTest::mouseClick(frame->DBEdit5, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), frame->DBEdit5);
    EXPECT_EQ(TimeOfDayMs(frame->Store().CDSH2->AsDateTime()), TimeOfDayMs(EncodeTime(10, 15, 0)));
    EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(FrameTest, RunNowStartsTheSavedCommandLine) {
    const std::string saved = MarkerCommand(dir_, "saved");
    WriteTaskFile(dir_.Dir(), {{"A", saved}});
    auto frame = MakeFrame();
    Type(frame->DBEdit5, QString::fromStdString(MarkerCommand(dir_, "unsaved")));

    frame->ButtonLancerProcess->click();

    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.File("saved")); }));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("unsaved")));
}

TEST_F(FrameTest, RunNowWithoutSavedActiveTaskTellsTheUser) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA", false}});
    auto frame = MakeFrame();
    // The session's refusals, the same as "-run" gives.
    const QString notFound = "Tâche inactive : A";

    frame->ButtonLancerProcess->click(); // inactive record
    ASSERT_EQ(Shown(), std::vector<QString>{notFound});
    EXPECT_EQ(DialogService::History().back().icon, QMessageBox::Information);

    // A saved active task whose program cannot be started: the launcher's message and the
    // system's reason.
    // One scheduler per task file: the first frame goes before the second starts.
    frame.reset();
    std::filesystem::remove(dir_.File("Zirorori.xml"));
    // (in a folder that does not exist: a missing program alone is the shell's exit code 127)
    WriteTaskFile(dir_.Dir(), {{"B", dir_.File("absent/missing-program")}});
    auto second = MakeFrame();
    DialogService::ClearHistory();
    second->ButtonLancerProcess->click();
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_TRUE(Shown()[0].startsWith(QString::fromStdString(
        "Impossible de lancer le process " + dir_.File("absent/missing-program") + ": ")))
        << Shown()[0].toStdString();
}

// "Annuler les modifications" and Escape return to the saved file after the user confirms; the
// band shows while the table differs from the file, and the selected task stays selected.
TEST_F(FrameTest, CancelReturnsToTheSavedFileAndKeepsTheSelectedTask) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}, {"B", "cmdB"}, {"C", "cmdC"}});
    auto frame = MakeFrame();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    ClickRow(frame->DBGrid1, 1);
    EXPECT_FALSE(frame->LabelUnsaved->isVisibleTo(frame.get()));

    const struct {
        const char* how;
        std::function<void()> cancel;
    } ways[] = {
        {"button", [&] { frame->ButtonAnnuler->click(); }},
        {"Escape", [&] { QTest::keyClick(frame->DBEdit5, Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        frame->DBEdit5->setFocus();
        Type(frame->DBEdit5, "changed");
        EXPECT_TRUE(frame->LabelUnsaved->isVisibleTo(frame.get()));
        EXPECT_EQ(frame->LabelUnsaved->text(), "Modifications non enregistrées");

        // "Non" keeps the edit.
        DialogService::Reset();
        DialogService::SetNextAnswer(1);
        way.cancel();
        EXPECT_EQ(Shown(), std::vector<QString>{"Annuler les modifications non enregistrées et "
                                                "revenir à la liste des tâches enregistrée ?"});
        EXPECT_EQ(frame->DBEdit5->text(), "changed");

        DialogService::SetNextAnswer(0);
        way.cancel();
        EXPECT_EQ(frame->Store().CDS().State(), DataSetState::Browse);
        EXPECT_EQ(frame->DBEdit5->text(), "cmdB");
        EXPECT_EQ(frame->DBEditNom->text(), "B");
        EXPECT_EQ(Highlighted(frame->DBGrid1), 1);
        EXPECT_FALSE(frame->LabelUnsaved->isVisibleTo(frame.get()));
    }

    // A deletion not saved comes back too.
    DialogService::Reset();
    DialogService::SetNextAnswer(0);
    frame->ButtonDelete->click();
    EXPECT_EQ(frame->Store().CDS().RecordCount(), 2);
    DialogService::SetNextAnswer(0);
    frame->ButtonAnnuler->click();
    EXPECT_EQ(frame->Store().CDS().RecordCount(), 3);
    EXPECT_EQ(Cell(frame->DBGrid1, 1, 0), "B");
}

// Ctrl+S saves what is being typed, wherever the focus is, and the saved task stays selected.
TEST_F(FrameTest, CtrlSSavesTheTextBeingTypedAndKeepsTheSelectedTask) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}, {"B", "cmdB"}, {"C", "cmdC"}});
    auto frame = MakeFrame();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    ClickRow(frame->DBGrid1, 0);
    frame->DBEdit1->setFocus();
    Type(frame->DBEdit1, "9h");

    QTest::keyClick(frame->DBEdit1, Qt::Key_S, Qt::ControlModifier);

    EXPECT_TRUE(Shown().empty()) << Shown().front().toStdString();
    TTaskStore onDisk(dir_.Dir());
    onDisk.CDS().SetRecNo(1);
    EXPECT_EQ(TimeOfDayMs(onDisk.CDSH1->AsDateTime()), TimeOfDayMs(EncodeTime(9, 0, 0)));
    EXPECT_EQ(frame->DBEdit1->text(), "09:00");
    EXPECT_EQ(frame->DBEditNom->text(), "A");
    EXPECT_EQ(Highlighted(frame->DBGrid1), 0);
    EXPECT_FALSE(frame->LabelUnsaved->isVisibleTo(frame.get()));
}

// Enter on a focused button presses it, as Space does.
TEST_F(FrameTest, EnterPressesTheFocusedButton) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    auto frame = MakeFrame();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    frame->ButtonAdd->setFocus();
    QTest::keyClick(frame->ButtonAdd, Qt::Key_Return);
    EXPECT_EQ(frame->Store().CDS().State(), DataSetState::Insert);
    EXPECT_EQ(QApplication::focusWidget(), frame->DBEditNom);
}

// With no task at all the list area says how to begin; the line goes with the first task.
TEST_F(FrameTest, AnEmptyListSaysHowToBegin) {
    auto frame = MakeFrame();
    EXPECT_TRUE(frame->LabelEmpty->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->LabelEmpty->text(), "Aucune tâche : « Ajouter une tâche » pour commencer");
    frame->ButtonAdd->click();
    EXPECT_FALSE(frame->LabelEmpty->isVisibleTo(frame.get()));
}

// The list takes the room the frame gains; the editor keeps its height.
TEST_F(FrameTest, TheListGrowsWithTheFrame) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    auto frame = MakeFrame();
    // From its smallest size (which depends on the fonts) to a larger one.
    const QSize smallest = frame->minimumSizeHint();
    frame->resize(smallest);
    QCoreApplication::processEvents();
    const QSize list = frame->DBGrid1->size();
    const int editor = frame->GroupBox1->height();
    frame->resize(smallest + QSize(450, 300));
    QCoreApplication::processEvents();
    EXPECT_GT(frame->DBGrid1->width(), list.width() + 400);
    EXPECT_GT(frame->DBGrid1->height(), list.height() + 250);
    EXPECT_EQ(frame->GroupBox1->height(), editor);
    EXPECT_EQ(frame->ButtonEnregistrer->geometry().right(), frame->width() - 1 - 6);
}

} // namespace
} // namespace zr::test
