// The main window: start-up, the command-line options, the timers, the stop and the close.
#include "AppTestSupport.h"

#include "app/DBEdit.h"
#include "app/DBGrid.h"
#include "app/FormZirorori.h"
#include "app/FrameZirorori.h"
#include "app/HistoryPage.h"
#include "app/QtTranslations.h"
#include "app/SessionEndWatcher.h"
#include "control/ControlClient.h"
#include "control/ControlTestSupport.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LocalSocket.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace zr::test {
namespace {

// The pass timer is armed to fire within a second after the next minute of the wall clock
// begins (the window's first pass, as every later one, comes on the minute).
void ExpectArmedForTheNextMinute(const QTimer& timer) {
    EXPECT_TRUE(timer.isActive());
    const int remaining = timer.remainingTime();
    EXPECT_LE(remaining, 60'010);
    EXPECT_LT((TimeOfDayMs(Now()) + remaining) % 60'000, 1'000) << remaining;
}

class FormTest : public AppTest {
protected:
    std::unique_ptr<TFormZirorori> MakeForm(const QStringList& arguments = {},
                                            bool trayAvailable = true) {
        auto form = std::make_unique<TFormZirorori>(NewSession(arguments), trayAvailable);
        form->show();
        return form;
    }
    // Types command into the selected task's command line: an edit not saved.
    static void EditCommand(TFormZirorori& form, const QString& command) {
        form.Zirorori->DBEdit5->setText(command);
        emit form.Zirorori->DBEdit5->textEdited(command);
    }
};

struct ProgramResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// The program run by a second process with arguments, this test's events served meanwhile (the
// window in this process answers it); whileWaiting runs between two rounds of events.
ProgramResult RunProgram(
    const QStringList& arguments, const std::function<void()>& whileWaiting = [] {}) {
    QProcess program;
    program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    program.start(QStringLiteral(ZR_DUZIZURAD_PATH), arguments);
    EXPECT_TRUE(WaitFor(
        [&] {
            whileWaiting();
            return program.state() == QProcess::NotRunning;
        },
        60000));
    // Windows ends the lines with CR LF.
    return {program.exitCode(),
            QString::fromUtf8(program.readAllStandardOutput()).replace("\r\n", "\n"),
            QString::fromUtf8(program.readAllStandardError()).replace("\r\n", "\n")};
}

TEST_F(FormTest, StartUpBuildsTheWindowLogsAndArmsTheCheckTimer) {
    WriteTaskFile(dir_.Dir(), {{"Demarrage", MarkerCommand(dir_, "started"), true, true},
                               {"Plus tard", MarkerCommand(dir_, "later"), true, false}});
    auto form = MakeForm();

    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(form->windowTitle(), "Zirorori");
    EXPECT_EQ(form->size(), QSize(477, 565));
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(form->Labelstatus->text(), "Zirorori actif");
    ExpectArmedForTheNextMinute(*form->Timer);
    EXPECT_TRUE(form->TimerStart->isActive());
    EXPECT_EQ(form->TimerStart->interval(), 100);
    EXPECT_EQ(form->PageControl1->currentIndex(), 0);
    EXPECT_EQ(form->PageControl1->tabText(0), "Configuration");
    EXPECT_EQ(form->PageControl1->tabText(1), "Log");
    EXPECT_EQ(form->Button1->text(), "Arrêter");
    EXPECT_EQ(form->Button2->text(), "Réd&uire");
    ASSERT_EQ(form->RxTrayIcon1->contextMenu(), form->PopupMenu1);
    ASSERT_EQ(form->PopupMenu1->actions().size(), 2);
    EXPECT_EQ(form->PopupMenu1->actions()[0]->text(), "Ouvrir l'interface");
    EXPECT_EQ(form->PopupMenu1->actions()[1]->text(), "Arrêter Zirorori");
    EXPECT_FALSE(form->RxTrayIcon1->icon().isNull());
    EXPECT_EQ(form->Zirorori->LabelStart->text(), "désactivé");

    // The log page starts with the program's lines.
    const QStringList lines = form->MemoLog->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" - Lancement du zirorori")) << lines[0].toStdString();
    EXPECT_TRUE(form->MemoLog->toPlainText().contains("Lancement de la tâche : Demarrage"));

    // Only the start-up task was started.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.File("started")); }));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("later")));
}

TEST_F(FormTest, CheckPassLeavesTheTimerRunning) {
    auto form = MakeForm();
    form->TimerTimer();
    EXPECT_TRUE(Shown().empty());
    ExpectArmedForTheNextMinute(*form->Timer);
    EXPECT_EQ(form->Labelstatus->text(), "Zirorori actif");
}

TEST_F(FormTest, ShowOptionIsAWholeArgumentInAnyCase) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    const struct {
        QStringList arguments;
        bool staysVisible;
    } cases[] = {
        {{}, false},         {{"-show"}, true},      {{"-SHOW"}, true},
        {{"-Show"}, true},   {{"/show"}, false},     {{"--show"}, true},
        {{"-show2"}, false}, {{"x", "-sHoW"}, true}, {{"show"}, false},
    };
    for (const auto& c : cases) {
        auto form = MakeForm(c.arguments);
        EXPECT_EQ(form->ShowAtStart(), c.staysVisible) << c.arguments.join(' ').toStdString();
        form->TimerStartTimer();
        EXPECT_FALSE(form->TimerStart->isActive());
        EXPECT_EQ(form->isVisible(), c.staysVisible) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(FormTest, RegisterOptionWritesTheEntryBeforeTheSchedulerStarts) {
    auto form = MakeForm({"-register", "-REGISTER"});
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(AutostartRegistered());
    EXPECT_EQ(form->Zirorori->LabelStart->text(), "activé");
    EXPECT_EQ(form->Zirorori->ButtonAddToStartmenu->text(), "Désactiver");
    EXPECT_EQ(form->Labelstatus->text(), "Zirorori actif");
}

#ifndef _WIN32 // a Run key that refuses the value has no Windows form under Wine yet
TEST_F(FormTest, FailedRegisterStopsTheStartUpWithTheErrorBox) {
    WriteText(config_.File("autostart"), "not a folder");
    auto form = MakeForm({"-register"});
    EXPECT_EQ(Shown(), std::vector<QString>{"Echec à la définition des données pour 'Zirorori'"});
    EXPECT_EQ(form->Labelstatus->text(), "Labelstatus");
    EXPECT_FALSE(form->Timer->isActive());
    EXPECT_EQ(Engine().TaskList(), nullptr);
}
#endif

TEST_F(FormTest, StopAnsweredNonChangesNothing) {
    auto form = MakeForm({"-show"});
    QSignalSpy stopped(form.get(), &TFormZirorori::stopped);
    DialogService::SetNextAnswer(1);

    form->Button1->click();

    ASSERT_EQ(DialogService::History().size(), 1u);
    const MessageBoxRequest& box = DialogService::History().front();
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.title, "Confirmation");
    EXPECT_EQ(box.text, "Confirmez-vous l'arrêt de Zirorori ? Les tâches ne seront plus lancées "
                        "à leurs heures.");
    EXPECT_EQ(box.buttons, (QStringList{"&Oui", "&Non"}));
    EXPECT_FALSE(form->StopRequested());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Timer->isActive());
    EXPECT_EQ(stopped.count(), 0);

    // Dismissed without a button: nothing either.
    DialogService::SetNextAnswer(DialogService::Dismissed);
    form->Arrterleserveur1->trigger();
    EXPECT_FALSE(form->StopRequested());
    EXPECT_EQ(stopped.count(), 0);
}

// Stopping with edits not saved asks to save them, drop them or stay; the file is written
// only when the user says so.
TEST_F(FormTest, StopWithUnsavedEditsAsksToSaveDropOrStay) {
    const struct {
        int answer;
        bool stops;
        const char* savedCommand;
        const char* shownCommand;
    } cases[] = {
        {2, false, "cmdA", "changed"},
        {DialogService::Dismissed, false, "cmdA", "changed"},
        {1, true, "cmdA", "cmdA"},
        {0, true, "changed", "changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::filesystem::remove(dir_.File("Zirorori.xml"));
        WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
        auto form = MakeForm({"-show"});
        QSignalSpy stopped(form.get(), &TFormZirorori::stopped);
        form->Zirorori->DBEdit5->setText("changed");
        emit form->Zirorori->DBEdit5->textEdited("changed");
        DialogService::Reset();
        DialogService::SetNextAnswer(c.answer);

        form->Arrterleserveur1->trigger();

        ASSERT_EQ(DialogService::History().size(), 1u);
        const MessageBoxRequest& box = DialogService::History().front();
        EXPECT_EQ(box.text, "Les modifications de la liste des tâches ne sont pas enregistrées. "
                            "Les enregistrer avant d'arrêter Zirorori ?");
        EXPECT_EQ(box.buttons, (QStringList{"&Enregistrer et arrêter", "Arrêter &sans enregistrer",
                                            "&Annuler"}));
        EXPECT_EQ(form->StopRequested(), c.stops);
        EXPECT_EQ(stopped.count(), c.stops ? 1 : 0);
        EXPECT_EQ(form->Zirorori->DBEdit5->text(), c.shownCommand);
        form.reset();
        EXPECT_EQ(TTaskStore(dir_.Dir()).CDStache->AsString(), c.savedCommand);
    }
}

// A first start with no task at all leaves the window on screen, with the first step shown.
TEST_F(FormTest, AFirstStartWithoutTasksShowsTheWindow) {
    auto form = MakeForm();
    form->TimerStartTimer();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Zirorori->LabelEmpty->isVisibleTo(form.get()));

    // Later, the window hides as usual.
    form->Button2->click();
    EXPECT_FALSE(form->isVisible());
}

// The user can make the window larger than its first size; the pages follow.
TEST_F(FormTest, TheWindowGrowsWithItsPages) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    auto form = MakeForm({"-show"});
    form->FitToScreen(QRect(0, 0, 1920, 1080));
    EXPECT_EQ(form->size(), TFormZirorori::kDesignSize);
    const int list = form->Zirorori->DBGrid1->height();
    form->resize(1000, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(1000, 900));
    EXPECT_GT(form->Zirorori->DBGrid1->height(), list + 300);
    EXPECT_FALSE(form->ScrollBox->verticalScrollBar()->isVisible());
    // A later fit keeps the user's size when the screen has room for it.
    form->FitToScreen(QRect(0, 0, 1920, 1080));
    EXPECT_EQ(form->size(), QSize(1000, 900));
}

TEST_F(FormTest, StopAnsweredOuiEndsTheProgram) {
    auto form = MakeForm();
    form->TimerStartTimer(); // hidden, as it mostly is
    QSignalSpy stopped(form.get(), &TFormZirorori::stopped);
    DialogService::SetNextAnswer(0);

    form->Arrterleserveur1->trigger();

    EXPECT_TRUE(form->StopRequested());
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FormTest, CloseWithoutStopOnlyHides) {
    auto form = MakeForm();
    form->TimerStartTimer();
    form->Ouvrirlinterfaceduserveur1->trigger();
    EXPECT_TRUE(form->isVisible());
    QSignalSpy stopped(form.get(), &TFormZirorori::stopped);

    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->TimerStart->isActive());
    form->TimerStartTimer();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(stopped.count(), 0);

    // "Réduire" hides; "-show" keeps the window on screen after a close. One scheduler per
    // task file: the first window goes first.
    form.reset();
    auto shown = MakeForm({"-show"});
    EXPECT_FALSE(shown->close());
    shown->TimerStartTimer();
    EXPECT_TRUE(shown->isVisible());
    shown->Button2->click();
    EXPECT_FALSE(shown->isVisible());
}

// Without a notification area nothing could bring a hidden window back: it stays on screen at
// start, "Réduire" and a close minimise it, and the log says why, once each time the area goes.
// A tray that appears brings the usual behaviour back; one that goes puts the window back in
// the task bar.
TEST_F(FormTest, WithoutATrayTheWindowStaysInTheTaskBarUntilATrayAppears) {
    auto form = MakeForm({}, false);
    const auto linesSaying = [&](const QString& text) {
        return form->MemoLog->toPlainText().count(text);
    };
    const QString noTray =
        QStringLiteral("Pas de zone de notification : la fenêtre reste dans la barre des tâches");
    EXPECT_FALSE(form->TrayAvailable());
    EXPECT_EQ(linesSaying(noTray), 1);

    form->TimerStartTimer();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    form->Button2->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    form->Ouvrirlinterfaceduserveur1Click();
    EXPECT_FALSE(form->isMinimized());

    EXPECT_FALSE(form->close());
    form->TimerStartTimer();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    form->Ouvrirlinterfaceduserveur1Click();
    form->SetTrayAvailable(false); // asked again: nothing new
    EXPECT_EQ(linesSaying(noTray), 1);

    form->SetTrayAvailable(true);
    EXPECT_TRUE(form->RxTrayIcon1->isVisible());
    EXPECT_EQ(linesSaying("Zone de notification trouvée : la fenêtre s'y range de nouveau"), 1);
    form->Button2->click();
    EXPECT_FALSE(form->isVisible());

    form->SetTrayAvailable(false);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    EXPECT_EQ(linesSaying(noTray), 2);
}

// On a screen smaller than the window (a laptop at 200 %), the window fits the screen and its
// content scrolls: every control of the page on screen can be brought into view.
TEST_F(FormTest, ASmallScreenScrollsTheWindowSoEveryControlCanBeReached) {
    const struct {
        QRect available;
        bool scrolls;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), false},
        {QRect(0, 24, 960, 516), true}, // 1920x1080 at 200 %, a panel at the top
        {QRect(100, 0, 400, 300), true},
    };
    auto form = MakeForm({"-show"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available.height());
        form->FitToScreen(c.available);
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.available.contains(form->frameGeometry()));
        if (!c.scrolls) {
            EXPECT_EQ(form->size(), TFormZirorori::kDesignSize);
        }
        QWidget* viewport = form->ScrollBox->viewport();
        std::vector<QWidget*> controls{form->Labelstatus};
        for (QWidget* control : form->ScrollContent->findChildren<QWidget*>()) {
            if ((qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)) &&
                control->isVisibleTo(form.get())) {
                controls.push_back(control);
            }
        }
        ASSERT_GT(controls.size(), 20u);
        for (QWidget* control : controls) {
            // The whole control (ensureWidgetVisible would settle for an edit box's cursor).
            const QRect inContent(control->mapTo(form->ScrollContent, QPoint(0, 0)),
                                  control->size());
            form->ScrollBox->ensureVisible(inContent.center().x(), inContent.center().y(),
                                           inContent.width() / 2 + 1, inContent.height() / 2 + 1);
            const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
            EXPECT_TRUE(viewport->rect().contains(shown))
                << control->objectName().toStdString() << " at " << shown.x() << "," << shown.y()
                << " in " << viewport->width() << "x" << viewport->height();
        }
    }
}

// Qt's own menus and buttons (edit boxes, the log, the run's output, standard dialogs) are in
// French like the rest of the program.
TEST_F(FormTest, QtsOwnMenusAndButtonsSpeakFrench) {
    ASSERT_TRUE(LoadQtTranslations());
    auto form = MakeForm({"-show"});
    const std::function<QMenu*()> menus[] = {
        [&] { return form->Zirorori->DBEdit5->createStandardContextMenu(); },
        [&] { return form->MemoLog->createStandardContextMenu(); },
        [&] { return form->TabSheetHistory->MemoOutput->createStandardContextMenu(); },
    };
    for (const auto& makeMenu : menus) {
        const std::unique_ptr<QMenu> menu(makeMenu());
        // Each action's text without its mnemonic and its shortcut.
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts << action->text().section('\t', 0, 0).remove('&');
        }
        EXPECT_TRUE(texts.contains("Copier")) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.contains("Tout sélectionner")) << texts.join(" | ").toStdString();
    }
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'), "Annuler");
}

TEST_F(FormTest, LoggerOutlivesTheWindowWithoutItsMemo) {
    auto form = MakeForm();
    form.reset();
    ASSERT_NE(Logger, nullptr);
    EXPECT_EQ(Logger->Memo, nullptr);
    WriteLog("après la fenêtre", false, 1);
    Logger.reset();
    const std::string log = ReadText(dir_.File(ExtractFileName(ProgramPath())) + ".log.txt");
    EXPECT_NE(log.find("Lancement du zirorori"), std::string::npos);
    EXPECT_NE(log.find("après la fenêtre"), std::string::npos);
}

// A task file that others may write is not loaded: its start-up task does not run, a box says
// why, the log has the same line, and a save is refused with it, leaving the file as it was.
#ifndef _WIN32 // the Windows form needs a file whose access list lets everybody write
TEST_F(FormTest, ATaskFileOthersMayWriteIsShownRefusedAndNeverSavedOver) {
    WriteTaskFile(dir_.Dir(), {{"Demarrage", MarkerCommand(dir_, "started"), true, true}});
    std::filesystem::permissions(
        dir_.File("Zirorori.xml"),
        std::filesystem::perms::all & ~std::filesystem::perms::others_exec &
            ~std::filesystem::perms::group_exec & ~std::filesystem::perms::owner_exec);
    const std::string before = ReadText(dir_.File("Zirorori.xml"));
    const QString refusal = QStringLiteral("Fichier de tâches refusé : le fichier \"%1\" est "
                                           "modifiable par tous. Il n'est ni chargé ni remplacé.")
                                .arg(QString::fromStdString(dir_.File("Zirorori.xml")));
    auto form = MakeForm();
    ASSERT_EQ(Shown(), std::vector<QString>{refusal});
    EXPECT_EQ(DialogService::History()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(form->Zirorori->Store().CDS().RecordCount(), 0);

    DialogService::ClearHistory();
    form->Zirorori->ButtonEnregistrer->click();
    EXPECT_EQ(Shown(), std::vector<QString>{refusal});
    EXPECT_EQ(ReadText(dir_.File("Zirorori.xml")), before);

    form.reset();
    Logger.reset();
    const std::string log = ReadText(dir_.File(ExtractFileName(ProgramPath())) + ".log.txt");
    EXPECT_NE(log.find(refusal.toStdString()), std::string::npos) << log;
    EXPECT_NE(log.find("Dossier des données : " + dir_.Dir()), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("started")));
}
#endif

// What the start-up found before the logger existed reaches the log file right after the first
// line: the single-instance guard being off, a damaged task file kept, a conversion whose save
// failed.
TEST_F(FormTest, StartUpNoticesFollowTheFirstLineInTheLogFile) {
    const std::string damaged = "<DATAPACKET";
    const std::string guardOff = "Contrôle d'instance unique désactivé : essai";
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> notices;
        // Files stop growing while the window starts, as on a full disk.
        bool fullDisk = false;
    } cases[] = {
        {"damaged task file",
         [&] { WriteText(dir_.File("Zirorori.xml"), damaged); },
         {guardOff, "Fichier de tâches incomplet, copie conservée : "}},
#ifndef _WIN32 // a file size limit stands for the full disk
        {"conversion not saved",
         [&] { WriteText(dir_.File("Shedule.ini"), "[general]\nCommandLine=true\n"); },
         {guardOff, "Erreur d'enregistrement du fichier de configuration zirorori.xml"},
         true},
#endif
    };
    const std::string logFile = dir_.File(ExtractFileName(ProgramPath())) + ".log.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            std::filesystem::remove_all(entry.path());
        }
        c.prepare();
        {
            std::unique_ptr<TFormZirorori> form;
            {
#ifndef _WIN32
                std::optional<FileSizeLimit> limit;
                if (c.fullDisk) {
                    limit.emplace(16);
                }
#endif
                form = std::make_unique<TFormZirorori>(NewSession({}, {guardOff}), true);
            }
            Logger.reset();
        }
        std::vector<std::string> lines;
        std::istringstream log(ReadText(logFile));
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                lines.push_back(line.substr(line.find(" - ") + 3));
            }
        }
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Lancement du zirorori");
        EXPECT_EQ(lines[1], c.notices[0]);
        ASSERT_EQ(lines[2].rfind(c.notices[1], 0), 0u) << lines[2];
        if (c.notices[1].back() == ' ') {
            // The copy named in the log holds the damaged bytes.
            EXPECT_EQ(ReadText(lines[2].substr(c.notices[1].size())), damaged);
        } else {
            // The legacy file is back in place for the next start.
            EXPECT_TRUE(std::filesystem::exists(dir_.File("Shedule.ini")));
        }
    }
}

TEST_F(FormTest, TerminationSignalAndSessionEndStopWithoutAsking) {
    TSessionEndWatcher watcher;
    QSignalSpy ending(&watcher, &TSessionEndWatcher::sessionEnding);
    int signalled = 0;
#ifndef _WIN32 // a console event needs a console, which a test run by ctest under Wine has not
    std::raise(SIGTERM);
    EXPECT_TRUE(ending.wait(30000));
    signalled = 1;
#endif
    // The session manager's request to quit reaches the application as a Quit event.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_EQ(ending.count(), signalled + 1);

    auto form = MakeForm();
    QSignalSpy stopped(form.get(), &TFormZirorori::stopped);
    form->SessionEnd();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(DialogService::History().empty());
}

// "-stop" from a second process while the window holds edits not saved: refused with code 1
// and the reason, the window and its edits left as they are. Once they are saved or dropped,
// "-stop" stops the program.
TEST_F(FormTest, StopFromTheCommandLineIsRefusedWhileEditsAreNotSaved) {
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "saved" : "dropped");
        std::filesystem::remove(dir_.File("Zirorori.xml"));
        WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
        Session& session = NewSession({"-show"});
        session.ServeControl();
        auto form = std::make_unique<TFormZirorori>(session, true);
        form->show();
        bool stopped = false;
        QObject::connect(form.get(), &TFormZirorori::stopped, [&] { stopped = true; });
        EditCommand(*form, "changed");

        const ProgramResult refused = RunProgram({"-stop"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, "Zirorori n'a pas été arrêté : la fenêtre a des modifications non "
                               "enregistrées. Enregistrez-les ou annulez-les d'abord.\n");
        EXPECT_FALSE(stopped);
        EXPECT_TRUE(form->Zirorori->Unsaved());
        EXPECT_EQ(form->Zirorori->DBEdit5->text(), "changed");

        if (save) {
            form->Zirorori->ButtonEnregistrer->click();
        } else {
            form->Zirorori->DropEdits();
        }
        // The program's loop ends on "stopped": here the window and the session go, and with
        // them the control socket the second process waits to see gone.
        const ProgramResult accepted = RunProgram({"-stop"}, [&] {
            if (stopped && form) {
                form.reset();
                session_.reset();
            }
        });
        EXPECT_EQ(accepted.exitCode, 0) << accepted.err.toStdString();
        EXPECT_EQ(accepted.out, "Zirorori arrêté\n");
        EXPECT_TRUE(stopped);
        EXPECT_EQ(TTaskStore(dir_.Dir()).CDStache->AsString(), save ? "changed" : "cmdA");
    }
}

// The session manager's request before the desktop session ends: with edits not saved it asks,
// when the manager lets the program ask, to save, drop or stay (stay cancels the end); when it
// may not ask, nothing is asked and the edits wait for the end itself.
TEST_F(FormTest, TheSessionEndAsksAboutEditsNotSavedWhenItMay) {
    const struct {
        const char* name;
        bool edited;
        bool interaction;
        bool asks;
        int answer;
        bool ends;
        const char* savedCommand;
    } cases[] = {
        {"nothing to ask", false, true, false, 0, true, "cmdA"},
        {"stay", true, true, true, 2, false, "cmdA"},
        {"box closed", true, true, true, DialogService::Dismissed, false, "cmdA"},
        {"drop", true, true, true, 1, true, "cmdA"},
        {"save", true, true, true, 0, true, "changed"},
        {"nobody may be asked", true, false, false, 0, true, "cmdA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_.File("Zirorori.xml"));
        WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
        auto form = MakeForm({"-show"});
        if (c.edited) {
            EditCommand(*form, "changed");
        }
        DialogService::Reset();
        DialogService::SetNextAnswer(c.answer);
        EXPECT_EQ(form->CommitData(c.interaction), c.ends);
        EXPECT_EQ(DialogService::History().size(), c.asks ? 1u : 0u);
        EXPECT_EQ(form->Zirorori->Unsaved(), c.edited && (!c.ends || !c.interaction));
        EXPECT_FALSE(form->StopRequested());
        form.reset();
        EXPECT_EQ(TTaskStore(dir_.Dir()).CDStache->AsString(), c.savedCommand);
    }
}

// A stop nobody can answer (SIGTERM, the end of the desktop session) never writes edits not
// saved into the task file: they are kept in a copy beside it, named in the log.
TEST_F(FormTest, AStopNobodyCanAnswerKeepsEditsNotSavedInACopy) {
    WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
    const std::string saved = ReadText(dir_.File("Zirorori.xml"));
    auto form = MakeForm({"-show"});
    QSignalSpy stopped(form.get(), &TFormZirorori::stopped);
    EditCommand(*form, "changed");

    form->SessionEnd();

    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(DialogService::History().empty());
    EXPECT_EQ(ReadText(dir_.File("Zirorori.xml")), saved);
    const QString log = form->MemoLog->toPlainText();
    const QString said = QStringLiteral("Arrêt sans enregistrer : les modifications de la liste "
                                        "des tâches sont conservées dans ");
    const qsizetype at = log.indexOf(said);
    ASSERT_GE(at, 0) << log.toStdString();
    const QString copy = log.mid(at + said.size()).section('\n', 0, 0);
    EXPECT_TRUE(copy.startsWith(QString::fromStdString(dir_.File("Zirorori.xml.non-enregistré-"))))
        << copy.toStdString();
    form.reset();
    session_.reset();
    // The copy is a task file: put in place of the task file, it has the edits.
    CopyFileOrThrow(copy.toStdString(), dir_.File("Zirorori.xml"), true);
    EXPECT_EQ(TTaskStore(dir_.Dir()).CDStache->AsString(), "changed");
}

// Fifty clients connected to the control socket that say nothing hold neither the window's
// loop nor its pass timer: while they hang, the timer's pass starts the task whose time came,
// a "-list" is answered, and not one of them has had a reply yet.
TEST_F(FormTest, SilentClientsDelayNeitherTheWindowsTimerNorTheAnswers) {
    ManualClock clock(46370 + EncodeTime(7, 59, 59) + 0.95 / 86'400);
    const ScopedClock scoped(clock);
    WriteTaskFile(dir_.Dir(),
                  {{"Huit", MarkerCommand(dir_, "started"), true, false, EncodeTime(8, 0, 0)}});
    const std::string socketPath = ControlPath(dir_);
    Session& session = NewSession();
    // Longer than the test: the silent clients never reach it.
    session.ServeControl(socketPath, std::chrono::minutes(10));
    auto form = std::make_unique<TFormZirorori>(session, true);
    std::vector<LocalConnection> silent;
    for (int i = 0; i < 50; ++i) {
        LocalConnectResult connected = ConnectLocal(socketPath, std::chrono::seconds(5));
        ASSERT_EQ(connected.Outcome, LocalConnectResult::Status::Connected) << connected.Failure;
        silent.push_back(std::move(connected.Connection));
    }
    clock.Set(46370 + EncodeTime(8, 0, 1));

    std::atomic<int> listed = -1;
    std::thread client([&] {
        try {
            listed = static_cast<int>(ControlClient(socketPath).Tasks().size());
        } catch (const std::exception&) {
            listed = -2;
        }
    });
    const bool served =
        WaitFor([&] { return listed != -1 && std::filesystem::exists(dir_.File("started")); });
    client.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(listed, 1);
    std::string line;
    int unanswered = 0;
    for (LocalConnection& connection : silent) {
        unanswered += connection.ReadLine(line, 100, std::chrono::steady_clock::now()) ==
                      LocalConnection::ReadStatus::TimedOut;
    }
    EXPECT_EQ(unanswered, 50);
}

} // namespace
} // namespace zr::test
