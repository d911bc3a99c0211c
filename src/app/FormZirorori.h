#pragma once

#include "engine/TaskEngine.h"
#include "session/Subscription.h"

#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;

namespace zr {

class Session;
class TFrameZirorori;
class THistoryPage;
class TMemoLogView;

// The main window: status label, the stop and reduce buttons, the configuration and log pages,
// the tray icon with its menu, and the two timers that drive the scheduler.
class TFormZirorori : public QWidget {
    Q_OBJECT
public:
    // Shows session, which has read the task file; its start-up (log, start-up work, options,
    // start) runs in FormCreate, and "-show" is read from its options. Where there is no tray,
    // the window stays on screen at start and is minimised instead of hidden so that it stays
    // reachable; trayAvailable forces the answer (tests), otherwise the desktop is asked again
    // while the program runs (a tray may start after the program, or stop). What the store
    // refused to read is shown in a message box.
    explicit TFormZirorori(Session& session, std::optional<bool> trayAvailable = std::nullopt,
                           QWidget* parent = nullptr);
    ~TFormZirorori() override;

    // Handlers, named after their components.
    void FormCreate();
    void StartZirorori();
    void TimerTimer();
    void TimerStartTimer();
    void Ouvrirlinterfaceduserveur1Click();
    void Button2Click();
    void Arrterleserveur1Click();

    bool StopRequested() const { return stopRequested_; }
    bool ShowAtStart() const;

    // The desktop session is about to end (the session manager's commit request): with edits
    // not saved, asks to save them, drop them or stay when the manager lets the program ask.
    // False when the user chose to stay (the session end is then to be cancelled).
    bool CommitData(bool interactionAllowed);
    // The desktop session ends, or a signal (SIGTERM, ...) or "-stop" asks to stop: leave the
    // event loop without asking. Edits not saved are kept in a copy beside the task file
    // (KeepUnsavedCopy), never written into it; the log says where.
    void SessionEnd();

    QTimer* Timer = nullptr;
    QLabel* Labelstatus = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Ouvrirlinterfaceduserveur1 = nullptr;
    QAction* Arrterleserveur1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* TimerStart = nullptr;
    QSystemTrayIcon* RxTrayIcon1 = nullptr;
    QPushButton* Button2 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheetConfig = nullptr;
    QWidget* TabSheetLog = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    TFrameZirorori* Zirorori = nullptr;
    THistoryPage* TabSheetHistory = nullptr;
    // While started programs run, the history follows their output.
    QTimer* TimerRuns = nullptr;
    // Holds the header and the pages at their design size; scrolls them when the screen is
    // smaller than the window.
    QScrollArea* ScrollBox = nullptr;
    QWidget* ScrollContent = nullptr;
    // Looks for a notification area every few seconds while there is none.
    QTimer* TimerTray = nullptr;
    static constexpr int kTrayPollMs = 5000;

    // Tells the user through the tray icon (tests put a recorder here).
    std::function<void(const QString& title, const QString& text)> ShowMessage;
    // Told of each start and end by the engine: failures and recoveries are gathered for one
    // notification, the history and the editor's next starts follow.
    void RunReported(const RunReport& report);
    // Shows the failures and recoveries gathered since the last notification as one tray
    // message; TimerNotify calls it kNotifyDelayMs after the first of them.
    void FlushNotifications();
    // Gathers the failures of one pass, and the ends that follow closely, into one message.
    QTimer* TimerNotify = nullptr;
    static constexpr int kNotifyDelayMs = 2000;
    // The tray icon's tooltip: "Zirorori" and the soonest next start with its task.
    void RefreshTrayTip();

    // A notification area is there, or is not (any more): with one, the icon shows and the
    // window hides into it; without one, the window stays in the task bar, minimised at most,
    // and the log says so once.
    void SetTrayAvailable(bool available);
    bool TrayAvailable() const { return trayPresent_; }
    // The window at its design size, or smaller to fit within available (a screen's available
    // geometry, in desktop coordinates), its content then scrolling; placed within it, centred
    // while the window is not on screen yet.
    void FitToScreen(const QRect& available);
    static constexpr QSize kDesignSize{477, 565};
    // The smallest the user can make it (the content scrolls within).
    static constexpr QSize kMinimumSize{240, 180};

signals:
    // A confirmed stop or the end of the session: the program leaves its event loop.
    void stopped();

public:
    // The program's icon (16, 32 pixels and, where the platform draws SVG, scalable).
    static QIcon ProgramIcon();

protected:
    // FormClose: only a confirmed stop closes the window; any other close hides it.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The parts of the window, built in this order by the constructor.
    // The pass timer (Timer) and the one-shot start-up timer (TimerStart).
    void CreateTimers();
    // The status label and the stop and reduce buttons above the pages.
    void BuildHeader();
    // The tray icon, its menu, and ShowMessage through it.
    void BuildTrayIcon();
    // The configuration page (the frame, which loads the task table), log and history pages.
    void BuildPages();
    // Follows the started programs: their reports, their ends and the history refresh.
    void FollowRuns();
    // The scroll area that fills the window and the content that the header and pages go in.
    void BuildScrollBox();
    // Fits the window to its screen now and whenever the screen's free space changes.
    void FollowScreen();
    // Asks the desktop whether it has a notification area, at start, at each pass and, while
    // there is none, every kTrayPollMs.
    void FollowTray();
    // Fits the window to its screen again when the window manager's frame has changed since.
    void CheckFrame();
    // Hides the window, or minimises it where there is no tray to bring it back from.
    void HideWindow();
    // Edits not saved at a stop: shows the window and asks to save them, drop them or stay.
    // True when the stop may go on (saved or dropped).
    bool AskAboutUnsavedEdits();
    // Writes the edits not saved to a copy beside the task file, and says so in the log.
    void KeepUnsavedEdits();

    Session& session_;
    std::optional<bool> trayAvailable_;
    bool trayPresent_ = false;
    bool trayKnown_ = false;
    // The desktop is asked again while the program runs (no answer forced, a real screen).
    bool followTray_ = false;
    // TimerStart has fired once: later firings follow a close, not the start.
    bool started_ = false;
    bool stopRequested_ = false;
    // FitToScreen has run once (later fits keep the user's size) and the frame it counted.
    bool sized_ = false;
    QSize fittedFrame_;
    std::unique_ptr<TMemoLogView> memoView_;
    QTimer* historyRefresh_ = nullptr;
    // Writes the log's waiting lines to its file about a second after the first of them.
    QTimer* logFlush_ = nullptr;
    // Waiting for FlushNotifications, in the order they came; a task is named once in each.
    std::vector<RunReport> failures_;
    std::vector<std::string> recoveries_;
    // The session's events this window follows. Last: they go first, before anything their
    // callbacks touch.
    std::vector<Subscription> subscriptions_;
};

} // namespace zr
