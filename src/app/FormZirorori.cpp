#include "app/FormZirorori.h"

#include "app/DialogService.h"
#include "app/ErrorBox.h"
#include "app/FrameZirorori.h"
#include "app/HandleNotifier.h"
#include "app/HistoryPage.h"
#include "app/MemoLogView.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"
#include "session/Session.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

// Resources of a static library must be registered by name, outside any namespace.
static void InitProgramResources() {
    Q_INIT_RESOURCE(zirorori);
}

namespace zr {

namespace {

// The pass timer fires this long after the minute begins, never just before it.
constexpr int PassMarginMs = 10;

// The platforms without a screen (tests, benchmarks) never get a tray nor a desktop to follow.
bool HeadlessPlatform() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

QIcon TFormZirorori::ProgramIcon() {
    // Made once: the program, its window and its tray icon share it. Drawn sizes only, read
    // as PNG (built into Qt): no image plugin is looked for at start-up, and large scales
    // still get a sharp icon.
    static const QIcon icon = [] {
        InitProgramResources();
        QIcon made;
        for (const int size : {16, 32, 64, 128}) {
            made.addPixmap(QPixmap(QStringLiteral(":/icons/zirorori-%1.png").arg(size), "PNG"));
        }
        return made;
    }();
    return icon;
}

TFormZirorori::TFormZirorori(Session& session, std::optional<bool> trayAvailable, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session), trayAvailable_(trayAvailable) {
    setObjectName(QStringLiteral("FormZirorori"));
    setWindowTitle(QStringLiteral("Zirorori"));
    setWindowIcon(ProgramIcon());
    QFont formFont = font();
    formFont.setPixelSize(11);
    setFont(formFont);

    BuildScrollBox();
    CreateTimers();
    BuildHeader();
    BuildTrayIcon();
    BuildPages();
    FollowRuns();
    FollowScreen();

    // Shown even when no tray is there yet: the icon appears once one starts.
    if (trayAvailable_.value_or(!HeadlessPlatform())) {
        RxTrayIcon1->show();
    }
    TimerStart->start();

    RunGuarded(this, [this] { FormCreate(); });
    FollowTray();
}

TFormZirorori::~TFormZirorori() {
    // The memo goes with the window; the logger outlives it.
    if (Logger && Logger->Memo == memoView_.get()) {
        Logger->Memo = nullptr;
    }
}

void TFormZirorori::CreateTimers() {
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(120000);
    // Passes come on the minute of the wall clock: a coarse timer may be seconds off.
    Timer->setTimerType(Qt::PreciseTimer);
    connect(Timer, &QTimer::timeout, this, &TFormZirorori::TimerTimer);

    TimerStart = new QTimer(this);
    TimerStart->setObjectName(QStringLiteral("TimerStart"));
    TimerStart->setInterval(100);
    connect(TimerStart, &QTimer::timeout, this,
            [this] { RunGuarded(this, [this] { TimerStartTimer(); }); });
}

void TFormZirorori::BuildScrollBox() {
    ScrollContent = new QWidget();
    ScrollContent->setObjectName(QStringLiteral("ScrollContent"));
    ScrollBox = new QScrollArea(this);
    // The content follows the window's size down to its own minimum, then scrolls.
    ScrollBox->setWidgetResizable(true);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own in the focus chain; it still scrolls to the control Tab reaches.
    ScrollBox->setFocusPolicy(Qt::NoFocus);
    ScrollBox->setWidget(ScrollContent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ScrollBox);
}

void TFormZirorori::BuildHeader() {
    Labelstatus = new QLabel(QStringLiteral("Labelstatus"), ScrollContent);
    Labelstatus->setObjectName(QStringLiteral("Labelstatus"));
    QFont statusFont = Labelstatus->font();
    statusFont.setBold(true);
    statusFont.setPixelSize(16);
    Labelstatus->setFont(statusFont);
    QPalette statusPalette = Labelstatus->palette();
    statusPalette.setColor(QPalette::WindowText, Qt::red);
    Labelstatus->setPalette(statusPalette);

    // Created in reading order, left to right: the order Tab follows.
    Button2 = new QPushButton(QStringLiteral("Réd&uire"), ScrollContent);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(true);
    Button2->setToolTip(
        QStringLiteral("Ranger la fenêtre ; Zirorori continue de lancer les tâches"));
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { Button2Click(); }); });

    Button1 = new QPushButton(QStringLiteral("Arrêter"), ScrollContent);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(true);
    Button1->setAccessibleName(QStringLiteral("Arrêter Zirorori"));
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { Arrterleserveur1Click(); }); });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 2, 6, 0);
    header->addWidget(Labelstatus, 1);
    header->addWidget(Button2);
    header->addWidget(Button1);
    auto* content = new QVBoxLayout(ScrollContent);
    content->setContentsMargins(0, 0, 0, 6);
    content->setSpacing(3);
    content->addLayout(header);
}

void TFormZirorori::BuildTrayIcon() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Ouvrirlinterfaceduserveur1 = PopupMenu1->addAction(QStringLiteral("Ouvrir l'interface"));
    Ouvrirlinterfaceduserveur1->setObjectName(QStringLiteral("Ouvrirlinterfaceduserveur1"));
    connect(Ouvrirlinterfaceduserveur1, &QAction::triggered, this,
            [this] { RunGuarded(this, [this] { Ouvrirlinterfaceduserveur1Click(); }); });
    Arrterleserveur1 = PopupMenu1->addAction(QStringLiteral("Arrêter Zirorori"));
    Arrterleserveur1->setObjectName(QStringLiteral("Arrterleserveur1"));
    connect(Arrterleserveur1, &QAction::triggered, this,
            [this] { RunGuarded(this, [this] { Arrterleserveur1Click(); }); });

    RxTrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
    RxTrayIcon1->setObjectName(QStringLiteral("RxTrayIcon1"));
    RxTrayIcon1->setContextMenu(PopupMenu1);
    connect(RxTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    RunGuarded(this, [this] { Ouvrirlinterfaceduserveur1Click(); });
                }
            });

    ShowMessage = [this](const QString& title, const QString& text) {
        RxTrayIcon1->showMessage(title, text, QSystemTrayIcon::Warning, 15000);
    };
}

void TFormZirorori::BuildPages() {
    PageControl1 = new QTabWidget(ScrollContent);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setAccessibleName(QStringLiteral("Pages"));
    PageControl1->tabBar()->setAccessibleName(QStringLiteral("Pages"));
    auto* pages = new QHBoxLayout;
    pages->setContentsMargins(8, 0, 6, 0);
    pages->addWidget(PageControl1);
    static_cast<QVBoxLayout*>(ScrollContent->layout())->addLayout(pages, 1);

    TabSheetConfig = new QWidget();
    TabSheetConfig->setObjectName(QStringLiteral("TabSheetConfig"));
    PageControl1->addTab(TabSheetConfig, QStringLiteral("Configuration"));
    TabSheetLog = new QWidget();
    TabSheetLog->setObjectName(QStringLiteral("TabSheetLog"));
    PageControl1->addTab(TabSheetLog, QStringLiteral("Log"));

    MemoLog = new QPlainTextEdit(TabSheetLog);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    MemoLog->setAccessibleName(QStringLiteral("Journal"));
    auto* logLayout = new QVBoxLayout(TabSheetLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(MemoLog);
    memoView_ = std::make_unique<TMemoLogView>(MemoLog);

    Zirorori = new TFrameZirorori(session_, TabSheetConfig);
    Zirorori->setObjectName(QStringLiteral("Zirorori"));
    auto* configLayout = new QVBoxLayout(TabSheetConfig);
    configLayout->setContentsMargins(0, 0, 0, 0);
    configLayout->addWidget(Zirorori);
    TabSheetHistory = new THistoryPage();
    PageControl1->addTab(TabSheetHistory, QStringLiteral("Historique"));
    PageControl1->setCurrentIndex(0);
}

void TFormZirorori::FollowRuns() {
    historyRefresh_ = new QTimer(this);
    historyRefresh_->setSingleShot(true);
    historyRefresh_->setInterval(100); // many starts of one pass: one refresh
    connect(historyRefresh_, &QTimer::timeout, this, [this] {
        TabSheetHistory->JournalChanged();
        // "en cours" in the editor's list comes and goes with the runs.
        Zirorori->RefreshNextStarts();
    });
    logFlush_ = new QTimer(this);
    logFlush_->setSingleShot(true);
    logFlush_->setInterval(LogFlushDelayMs);
    connect(logFlush_, &QTimer::timeout, this, [this] { session_.FlushLog(); });
    SessionEvents& events = session_.Events();
    subscriptions_.push_back(events.LogLinesWaiting.Subscribe([this] {
        if (!logFlush_->isActive()) {
            logFlush_->start();
        }
    }));
    TimerNotify = new QTimer(this);
    TimerNotify->setObjectName(QStringLiteral("TimerNotify"));
    TimerNotify->setSingleShot(true);
    TimerNotify->setInterval(kNotifyDelayMs);
    connect(TimerNotify, &QTimer::timeout, this, &TFormZirorori::FlushNotifications);
    TimerRuns = new QTimer(this);
    TimerRuns->setObjectName(QStringLiteral("TimerRuns"));
    TimerRuns->setInterval(2000);
    connect(TimerRuns, &QTimer::timeout, this, [this] {
        // A stopped run that ignored SIGTERM gets SIGKILL once its grace time is over.
        RunGuarded(this, [this] { session_.KillOverdueStops(); });
        TabSheetHistory->JournalChanged();
        if (session_.RunningRuns().empty()) {
            TimerRuns->stop();
        }
    });
    subscriptions_.push_back(
        events.RunReported.Subscribe([this](const RunReport& report) { RunReported(report); }));
    subscriptions_.push_back(events.MissedRuns.Subscribe([this](const std::string& summary) {
        ShowMessage(QStringLiteral("Zirorori"), QString::fromStdString(summary));
    }));
    subscriptions_.push_back(
        events.ShowWindowRequested.Subscribe([this] { Ouvrirlinterfaceduserveur1Click(); }));
    // Asked from outside (the command line): a stop already confirmed.
    subscriptions_.push_back(events.StopRequested.Subscribe([this] { SessionEnd(); }));
    // The clock was set or the machine woke up: a pass now, and the timer counted again.
    subscriptions_.push_back(events.PassNow.Subscribe([this] { TimerTimer(); }));
    TabSheetHistory->SetSource(&session_);
    connect(Zirorori, &TFrameZirorori::tasksRebuilt, this, &TFormZirorori::RefreshTrayTip);
    // What the session waits on (a started program's end, collected as soon as it happens,
    // not at the next pass).
    for (const Watch& watch : session_.Watches()) {
        NotifyWhenReady(watch.Handle, this,
                        [this, onReady = watch.OnReady] { RunGuarded(this, onReady); });
    }
}

void TFormZirorori::FormCreate() {
    // The session's one start-up; the window only shows what it gave.
    const StartupReport report = session_.StartUp(memoView_.get());
    // A task file or legacy file that is not the user's own was left alone: the user is told
    // why (the log has the same lines).
    for (const std::string& refusal : report.Refusals) {
        DialogService::Show(this, {QMessageBox::Warning,
                                   QStringLiteral("Zirorori"),
                                   QString::fromStdString(refusal),
                                   {QStringLiteral("OK")}});
    }
    // "-register" failed: the start-up ends here, with the error box.
    if (!report.Started()) {
        DialogService::ShowError(this, QString::fromStdString(report.Failure));
        return;
    }
    StartZirorori();
}

void TFormZirorori::StartZirorori() {
    Labelstatus->setText(QStringLiteral("Zirorori inactif"));
    TabSheetHistory->JournalChanged();
    Timer->start(session_.MsUntilNextPass() + PassMarginMs);
    Labelstatus->setText(QStringLiteral("Zirorori actif"));
}

void TFormZirorori::TimerTimer() {
    Timer->stop();
    Labelstatus->setText(QStringLiteral("Zirorori inactif"));
    const std::optional<QString> error = CaptureError([this] { Zirorori->CheckTasks(); });
    // The next pass at the start of the next minute of the clock.
    Timer->start(session_.MsUntilNextPass() + PassMarginMs);
    Labelstatus->setText(QStringLiteral("Zirorori actif"));
    RefreshTrayTip();
    // Shown once the scheduler runs again: the box may stay open for long.
    if (error) {
        DialogService::ShowError(this, *error);
    }
}

void TFormZirorori::RunReported(const RunReport& report) {
    if (report.Failed()) {
        // A task failing again within the delay is named once, with its latest result.
        std::erase_if(failures_, [&](const RunReport& earlier) {
            return earlier.TaskName == report.TaskName;
        });
        failures_.push_back(report);
    } else if (report.Recovered) {
        recoveries_.push_back(report.TaskName);
    }
    if ((!failures_.empty() || !recoveries_.empty()) && !TimerNotify->isActive()) {
        TimerNotify->start();
    }
    historyRefresh_->start();
    if (!TimerRuns->isActive() && !session_.RunningRuns().empty()) {
        TimerRuns->start();
    }
}

void TFormZirorori::FlushNotifications() {
    TimerNotify->stop();
    QStringList lines;
    if (failures_.size() == 1) {
        const RunReport& report = failures_.front();
        const QString name = QString::fromStdString(report.TaskName);
        lines << (report.Ended ? QStringLiteral("La tâche « %1 » s'est terminée en erreur : %2")
                                     .arg(name, QString::fromStdString(RunResultText(
                                                    false, true, report.ExitCode, report.Signal)))
                               : QStringLiteral("Échec du lancement de la tâche « %1 »").arg(name));
    } else if (failures_.size() > 1) {
        QStringList names;
        for (const RunReport& report : failures_) {
            names << QString::fromStdString(report.TaskName);
        }
        lines << QStringLiteral("%1 tâches en erreur : %2")
                     .arg(failures_.size())
                     .arg(names.join(QStringLiteral(", ")));
    }
    for (const std::string& name : recoveries_) {
        lines << QStringLiteral("La tâche « %1 » fonctionne de nouveau")
                     .arg(QString::fromStdString(name));
    }
    failures_.clear();
    recoveries_.clear();
    // One message: a second one at once would replace the first before anyone reads it.
    if (!lines.isEmpty()) {
        ShowMessage(QStringLiteral("Zirorori"), lines.join(QLatin1Char('\n')));
    }
}

void TFormZirorori::RefreshTrayTip() {
    QString tip = QStringLiteral("Zirorori");
    const TDateTime now = Now();
    if (const auto next = session_.SoonestStart()) {
        const QString when = QString::fromStdString(NextStartText(next->Moment, now, false));
        tip += QStringLiteral("\nProchaine exécution : %1 (%2)")
                   .arg(when, QString::fromStdString(next->TaskName));
    }
    RxTrayIcon1->setToolTip(tip);
}

bool TFormZirorori::ShowAtStart() const {
    return session_.Options().ShowAtStart;
}

void TFormZirorori::TimerStartTimer() {
    TimerStart->stop();
    // Without a tray the window stays on screen at start: minimised, nothing would show that
    // the program runs.
    const bool atStart = !started_;
    started_ = true;
    // A first start with no task at all shows where to begin.
    const bool firstContact = atStart && Zirorori->CDS().RecordCount() == 0;
    if (!ShowAtStart() && !(atStart && !trayPresent_) && !firstContact) {
        HideWindow();
    }
}

void TFormZirorori::Ouvrirlinterfaceduserveur1Click() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void TFormZirorori::Button2Click() {
    HideWindow();
}

void TFormZirorori::Arrterleserveur1Click() {
    if (Zirorori->Unsaved()) {
        if (AskAboutUnsavedEdits()) {
            stopRequested_ = true;
            close();
        }
        return;
    }
    const int answer = DialogService::Show(
        this, {QMessageBox::Question,
               QStringLiteral("Confirmation"),
               QStringLiteral("Confirmez-vous l'arrêt de Zirorori ? Les tâches ne seront "
                              "plus lancées à leurs heures."),
               {QStringLiteral("&Oui"), QStringLiteral("&Non")}});
    if (answer == 0) {
        stopRequested_ = true;
        close();
    }
}

bool TFormZirorori::AskAboutUnsavedEdits() {
    // Edits are never dropped without a word: save them, drop them or stay.
    Ouvrirlinterfaceduserveur1Click();
    const int choice = DialogService::Show(
        this, {QMessageBox::Question,
               QStringLiteral("Confirmation"),
               QStringLiteral("Les modifications de la liste des tâches ne sont pas "
                              "enregistrées. Les enregistrer avant d'arrêter Zirorori ?"),
               {QStringLiteral("&Enregistrer et arrêter"),
                QStringLiteral("Arrêter &sans enregistrer"), QStringLiteral("&Annuler")}});
    if (choice == 0) {
        // Not saved: the user corrects the edit first.
        return Zirorori->Guarded([this] { Zirorori->ButtonEnregistrerClick(nullptr); });
    }
    if (choice == 1) {
        Zirorori->DropEdits();
        return true;
    }
    return false;
}

bool TFormZirorori::CommitData(bool interactionAllowed) {
    if (!Zirorori->Unsaved() || !interactionAllowed) {
        return true;
    }
    return AskAboutUnsavedEdits();
}

void TFormZirorori::SessionEnd() {
    if (Zirorori->Unsaved()) {
        KeepUnsavedEdits();
    }
    // The system may end the process soon after: the log is written first.
    session_.FlushLog();
    stopRequested_ = true;
    emit stopped();
}

void TFormZirorori::KeepUnsavedEdits() {
    try {
        const std::string copy = session_.TaskEditor().KeepUnsavedCopy();
        WriteLog("Arrêt sans enregistrer : les modifications de la liste des tâches sont "
                 "conservées dans " +
                     copy,
                 false, 1);
    } catch (const std::exception& e) {
        WriteLog(std::string("Arrêt sans enregistrer : les modifications de la liste des tâches "
                             "n'ont pu être conservées : ") +
                     e.what(),
                 false, 1);
    }
}

void TFormZirorori::closeEvent(QCloseEvent* event) {
    if (stopRequested_) {
        event->accept();
        emit stopped();
        return;
    }
    event->ignore();
    TimerStart->start();
}

void TFormZirorori::FollowScreen() {
    QScreen* screen = this->screen();
    if (screen == nullptr) {
        resize(kDesignSize);
        return;
    }
    FitToScreen(screen->availableGeometry());
    connect(screen, &QScreen::availableGeometryChanged, this, &TFormZirorori::FitToScreen);
}

void TFormZirorori::FitToScreen(const QRect& available) {
    // The window manager's frame is known once the window has been on screen (showEvent fits
    // the window again then).
    const QSize frame = frameGeometry().size() - size();
    fittedFrame_ = frame;
    const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
    // The design size at first, then the size the user gave it; never more than the screen.
    const QSize wanted = (sized_ ? size() : kDesignSize).boundedTo(room);
    sized_ = true;
    // Smaller than its content's minimum, the window scrolls it.
    setMinimumSize(kMinimumSize.boundedTo(room));
    resize(wanted);
    // Centred at start; afterwards only brought back within the screen.
    QRect placed(isVisible() ? frameGeometry().topLeft() : QPoint(), wanted + frame);
    if (!isVisible()) {
        placed.moveCenter(available.center());
    }
    placed.moveLeft(std::clamp(placed.left(), available.left(),
                               std::max(available.left(), available.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), available.top(),
                              std::max(available.top(), available.bottom() - placed.height() + 1)));
    move(placed.topLeft());
}

void TFormZirorori::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window manager adds its frame (title bar, borders) after the window is mapped, and
    // tells its size a moment later: the window is fitted again once it is known.
    QTimer::singleShot(0, this, &TFormZirorori::CheckFrame);
    QTimer::singleShot(250, this, &TFormZirorori::CheckFrame);
}

void TFormZirorori::CheckFrame() {
    QScreen* shown = screen();
    if (shown != nullptr && isVisible() && frameGeometry().size() - size() != fittedFrame_) {
        FitToScreen(shown->availableGeometry());
    }
}

void TFormZirorori::FollowTray() {
    TimerTray = new QTimer(this);
    TimerTray->setObjectName(QStringLiteral("TimerTray"));
    TimerTray->setInterval(kTrayPollMs);
    const auto check = [this] { SetTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable()); };
    connect(TimerTray, &QTimer::timeout, this, check);
    followTray_ = !trayAvailable_ && !HeadlessPlatform();
    if (followTray_) {
        // While a tray is there, the pass's own wake-up each minute is enough to notice that
        // it went.
        connect(Timer, &QTimer::timeout, this, check);
    }
    SetTrayAvailable(
        trayAvailable_.value_or(followTray_ && QSystemTrayIcon::isSystemTrayAvailable()));
}

void TFormZirorori::SetTrayAvailable(bool available) {
    const bool changed = !trayKnown_ || available != trayPresent_;
    const bool wasKnown = trayKnown_;
    trayKnown_ = true;
    trayPresent_ = available;
    if (followTray_ && available) {
        TimerTray->stop();
    } else if (followTray_ && !TimerTray->isActive()) {
        TimerTray->start();
    }
    if (!changed) {
        return;
    }
    if (available) {
        RxTrayIcon1->show();
        if (wasKnown) {
            WriteLog("Zone de notification trouvée : la fenêtre s'y range de nouveau", false, 1);
        }
        return;
    }
    WriteLog("Pas de zone de notification : la fenêtre reste dans la barre des tâches", false, 1);
    // Hidden in a tray that went away: back in the task bar.
    if (started_ && isHidden() && !stopRequested_) {
        showMinimized();
    }
}

void TFormZirorori::HideWindow() {
    if (trayPresent_) {
        hide();
    } else {
        showMinimized();
    }
    // The style's cached drawings are made again when the window is next shown; kept, they
    // cost memory and a wake-up every 30 s while the program sits in the tray.
    QPixmapCache::clear();
}

} // namespace zr
