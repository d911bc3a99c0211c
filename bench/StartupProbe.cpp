// Start-up and memory probe, run as a whole process by bench/run.sh (under the offscreen
// platform):
//   StartupProbe make-tasks DIR [N]  writes DIR/Zirorori.xml with N (1 000) active tasks
//   StartupProbe make-journal DIR [N]  writes N (100 000) ended starts over the last 89 days
//                                 into DIR's run journal
//   StartupProbe make-old-journal DIR [N]  writes N (1 000 000) ended starts 91 to 180 days
//                                 old (all due for removal) into DIR's run journal
//   StartupProbe make-stopped DIR DAYS  writes into DIR's run journal a run of the program
//                                 that stopped DAYS days ago
//   StartupProbe app DIR [N]      builds the desktop program's window over DIR the way main()
//                                 does, checks that N (1 000) tasks were loaded, enters the
//                                 event loop and quits at its first iteration
//   StartupProbe minimal          the same with a plain Qt window of the same kinds of widgets
//                                 (three tab pages, a table of 1 000 rows of text, edit boxes,
//                                 check boxes, buttons) and a tray icon
//   StartupProbe app-rss DIR      stays until the window has hidden itself (100 ms after the
//                                 start), waits 300 ms more, prints "VmRSS <kB>" and quits
//   StartupProbe minimal-rss      the same; the plain window is hidden after 100 ms
//   StartupProbe app-idle DIR [N] stays until the window has hidden itself, waits 300 ms,
//   StartupProbe minimal-idle     then prints "Switches <n>": the voluntary context switches
//                                 of the process over the next idle minute
#include "app/FormZirorori.h"
#include "app/FrameZirorori.h"
#include "app/SessionEndWatcher.h"
#include "config/TaskTable.h"
#include "data/packet/ClientDataSet.h"
#include "data/table/Field.h"
#include "engine/FonctionsUtiles.h"
#include "history/RunJournal.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/SingleInstance.h"
#include "session/Session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace {

constexpr int kTasks = 1000;
constexpr int kHideAfterMs = 100; // the program's TimerStart interval
constexpr int kSettleMs = 300;    // time left to the process once hidden, before measuring
constexpr int kPollMs = 10;
constexpr int kPaintTimeoutMs = 5'000;
constexpr int kIdleMs = 60'000; // idle time over which the context switches are counted

// What a run measures once the window is hidden.
enum class Probe { None, Rss, Idle };

int Usage() {
    std::fputs("usage: StartupProbe make-tasks DIR [N] | make-journal DIR [N] | "
               "make-old-journal DIR [N] | make-stopped DIR DAYS | app DIR [N] | "
               "app-rss DIR [N] | app-idle DIR [N] | minimal | minimal-rss | minimal-idle\n",
               stderr);
    return 2;
}

// A number of /proc/self/status ("VmRSS", "voluntary_ctxt_switches"); -1 when not found.
long StatusValue(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// Leaves the event loop once the window has been painted a first time: a start-up ends when the
// window is on screen, not when it is merely asked to show. A window never painted within
// kPaintTimeoutMs ends the run with an error, so a probe that stopped painting is seen.
class QuitAfterFirstPaint : public QObject {
public:
    explicit QuitAfterFirstPaint(QWidget& window) : window_(window) {
        // The window's own widget may never be painted (children cover it): watch them all.
        qApp->installEventFilter(this);
        QTimer::singleShot(kPaintTimeoutMs, this, [] {
            std::fputs("the window was never painted\n", stderr);
            QCoreApplication::exit(1);
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget != nullptr && widget->window() == &window_) {
            qApp->removeEventFilter(this);
            // Queued: the paint this event belongs to is finished and flushed first.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    QWidget& window_;
};

// Measures what probe asks for, prints it and leaves the event loop.
void ReportAndQuit(Probe probe) {
    if (probe == Probe::Rss) {
        std::printf("VmRSS %ld\n", StatusValue("VmRSS"));
        std::fflush(stdout);
        QCoreApplication::quit();
        return;
    }
    const long start = StatusValue("voluntary_ctxt_switches");
    QTimer::singleShot(kIdleMs, qApp, [start] {
        std::printf("Switches %ld\n", StatusValue("voluntary_ctxt_switches") - start);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
}

// Active tasks at a time of the afternoon, none started with the program, on the five
// weekdays that are neither today nor tomorrow: none is ever due while a benchmark runs,
// whatever its hour (even one that runs past midnight), yet each pass still tests every
// task and each next start is still worked out. The weekdays are those of the day the file is
// written: bench/run.sh writes it afresh at each run.
int MakeTasks(const std::string& directory, int count) {
    zr::TClientDataSet table;
    const zr::TaskFields fields = zr::AddTaskFields(table);
    table.CreateDataSet();
    table.SetLogChanges(false);
    const int today = zr::IsoWeekday(zr::Now()); // 1 (Monday) to 7
    const int tomorrow = today % 7 + 1;
    for (int i = 0; i < count; ++i) {
        table.Append();
        fields[0]->SetAsString("Sauvegarde n°" + std::to_string(i));
        fields[1]->SetAsBoolean(true);
        fields[2]->SetAsDateTime(zr::EncodeTime(12 + i % 12, i % 60, 0));
        fields[5]->SetAsBoolean(false);
        fields[6]->SetAsString("/bin/true --sauvegarde " + std::to_string(i));
        for (int day = 1; day <= 7; ++day) { // fields lundi (7) to dimanche (13)
            fields[6 + day]->SetAsInteger(day == today || day == tomorrow ? 0 : 1);
        }
        fields[14]->SetAsInteger(1); // the chosen weekdays
        table.Post();
    }
    table.SaveToFile(zr::JoinPath(directory, "Zirorori.xml"));
    return 0;
}

// Ended starts of the tasks of MakeTasks, spread evenly from firstDaysAgo to lastDaysAgo days
// before now. The journal commits each start on its own; a million of them would take long, so
// the rows go in through SQLite in one transaction, with the values the journal writes.
int MakeJournal(const std::string& directory, int count, double firstDaysAgo, double lastDaysAgo) {
    const zr::TDateTime now = zr::Now();
    {
        zr::TRunJournal journal(directory, now); // creates the file and its tables
    }
    sqlite3* db = nullptr;
    const std::string file = zr::JoinPath(directory, zr::TRunJournal::kFileName);
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO runs (task, command, trigger, slot, slot_time, slot_time_ms, "
                       "planned, started, day, pid, ended, duration_ms, exit_code) "
                       "VALUES (?, ?, 0, 1, ?, ?, ?, ?, ?, ?, ?, 20, ?)",
                       -1, &insert, nullptr);
    bool ok = insert != nullptr;
    for (int i = 0; ok && i < count; ++i) {
        const int task = i % kTasks;
        const std::string name = "Sauvegarde n°" + std::to_string(task);
        const std::string command = "/bin/true --sauvegarde " + std::to_string(task);
        const zr::TDateTime slotTime = zr::EncodeTime(12 + task % 12, task % 60, 0);
        const zr::TDateTime started =
            now - firstDaysAgo + (firstDaysAgo - lastDaysAgo) * i / std::max(count - 1, 1);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, command.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, slotTime);
        sqlite3_bind_int64(insert, 4, zr::TimeOfDayMs(slotTime));
        sqlite3_bind_double(insert, 5, started);
        sqlite3_bind_double(insert, 6, started);
        sqlite3_bind_int64(insert, 7, zr::DayNumber(started));
        sqlite3_bind_int64(insert, 8, 1000 + i);
        sqlite3_bind_double(insert, 9, started);
        sqlite3_bind_int64(insert, 10, i % 50 == 0 ? 1 : 0);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return ok ? 0 : 1;
}

// A journal whose program last stopped daysAgo days before now: the next start-up finds the
// times missed since.
int MakeStopped(const std::string& directory, double daysAgo) {
    const zr::TDateTime now = zr::Now();
    {
        zr::TRunJournal journal(directory, now); // creates the file and its tables
    }
    sqlite3* db = nullptr;
    const std::string file = zr::JoinPath(directory, zr::TRunJournal::kFileName);
    const std::string stopped = std::to_string(now - daysAgo);
    const std::string sql = "INSERT INTO sessions (started, seen, stopped) VALUES (" + stopped +
                            ", " + stopped + ", " + stopped + ")";
    const bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return ok ? 0 : 1;
}

// What main() does, with the tray taken as available so that the window hides itself.
int RunApp(int argc, char* argv[], const std::string& directory, std::size_t expected,
           Probe probe) {
    const zr::SingleInstanceLock instanceLock("Zirorori");
    if (!instanceLock.Acquired()) {
        std::fputs("another instance holds the lock\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(zr::TFormZirorori::ProgramIcon());
    int exitCode = 0;
    {
        // The session with its control socket, as main() makes it: both count on our side.
        zr::Session session(directory);
        session.ServeControl();
        zr::TSessionEndWatcher sessionEnd;
        zr::TFormZirorori form(session, true);
        QObject::connect(&form, &zr::TFormZirorori::stopped, &app,
                         [] { QCoreApplication::exit(0); });
        QObject::connect(&sessionEnd, &zr::TSessionEndWatcher::sessionEnding, &form,
                         &zr::TFormZirorori::SessionEnd);
        const std::size_t tasks = session.Tasks().size();
        if (tasks != expected) {
            std::fprintf(stderr, "%zu tasks loaded from %s, %zu expected\n", tasks,
                         directory.c_str(), expected);
            return 1;
        }
        form.show();
        QTimer poll;
        if (probe != Probe::None) {
            // The window hides itself from its start timer; measure a while after that.
            QObject::connect(&poll, &QTimer::timeout, &form, [&] {
                if (form.isHidden()) {
                    poll.stop();
                    QTimer::singleShot(kSettleMs, &app, [probe] { ReportAndQuit(probe); });
                }
            });
            poll.start(kPollMs);
            exitCode = QApplication::exec();
        } else {
            QuitAfterFirstPaint firstPaint(form);
            exitCode = QApplication::exec();
        }
    }
    zr::Logger.reset();
    return exitCode;
}

// What a plain Qt program with the same kinds of widgets builds: a window of 477 x 565 with
// three tab pages (a table of 1 000 rows of text, edit boxes, check boxes and buttons; a log
// page; a history page with an empty table and an output box) and a tray icon with its menu.
// The window is shown, then hidden after 100 ms.
int RunMinimal(int argc, char* argv[], Probe probe) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    const QIcon icon(pixmap);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(477, 565);
    auto* pages = new QTabWidget(&window);
    auto* windowLayout = new QVBoxLayout(&window);
    windowLayout->addWidget(new QPushButton(QStringLiteral("Réduire")));
    windowLayout->addWidget(pages);

    auto* config = new QWidget();
    auto* configLayout = new QVBoxLayout(config);
    auto* list = new QTableWidget(kTasks, 3);
    list->setHorizontalHeaderLabels(
        {QStringLiteral("Désignation"), QStringLiteral("Activer"), QStringLiteral("Prochaine")});
    for (int row = 0; row < kTasks; ++row) {
        list->setItem(row, 0, new QTableWidgetItem(QStringLiteral("Sauvegarde n°%1").arg(row)));
        list->setItem(row, 1, new QTableWidgetItem(QStringLiteral("oui")));
        list->setItem(row, 2, new QTableWidgetItem(QStringLiteral("lundi 12:00")));
    }
    configLayout->addWidget(list);
    auto* fields = new QGridLayout();
    for (int i = 0; i < 5; ++i) {
        fields->addWidget(new QLineEdit(), i, 0);
        fields->addWidget(new QPushButton(QStringLiteral("-")), i, 1);
    }
    for (int i = 0; i < 10; ++i) {
        fields->addWidget(new QCheckBox(QStringLiteral("Case %1").arg(i)), i / 2, 2 + i % 2);
    }
    configLayout->addLayout(fields);
    for (const char* text : {"Ajouter", "Supprimer", "Executer", "Enregistrer"}) {
        configLayout->addWidget(new QPushButton(QString::fromUtf8(text)));
    }
    pages->addTab(config, QStringLiteral("Configuration"));

    auto* log = new QPlainTextEdit();
    log->setReadOnly(true);
    pages->addTab(log, QStringLiteral("Log"));

    auto* history = new QWidget();
    auto* historyLayout = new QVBoxLayout(history);
    historyLayout->addWidget(new QComboBox());
    historyLayout->addWidget(new QTableWidget(0, 5));
    historyLayout->addWidget(new QPlainTextEdit());
    historyLayout->addWidget(new QPushButton(QStringLiteral("Arrêter")));
    pages->addTab(history, QStringLiteral("Historique"));

    QMenu menu;
    menu.addAction(QStringLiteral("Ouvrir"));
    menu.addAction(QStringLiteral("Arrêter"));
    QSystemTrayIcon tray(icon);
    tray.setContextMenu(&menu);
    tray.show();
    window.show();
    if (probe != Probe::None) {
        QTimer::singleShot(kHideAfterMs, &window, [&] {
            window.hide();
            QTimer::singleShot(kSettleMs, &app, [probe] { ReportAndQuit(probe); });
        });
        return QApplication::exec();
    }
    QuitAfterFirstPaint firstPaint(window);
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        return Usage();
    }
    const std::string mode = argv[1];
    const auto probeOf = [&mode] {
        if (mode.ends_with("-rss")) {
            return Probe::Rss;
        }
        return mode.ends_with("-idle") ? Probe::Idle : Probe::None;
    };
    try {
        const int count = argc == 4 ? std::stoi(argv[3]) : kTasks;
        if (count < 0) {
            return Usage();
        }
        if (mode == "make-tasks" && (argc == 3 || argc == 4)) {
            return MakeTasks(argv[2], count);
        }
        if (mode == "make-journal" && (argc == 3 || argc == 4)) {
            // None old enough to be removed; today's mark their slots done.
            return MakeJournal(argv[2], argc == 4 ? count : 100'000, 89, 0);
        }
        if (mode == "make-old-journal" && (argc == 3 || argc == 4)) {
            return MakeJournal(argv[2], argc == 4 ? count : 1'000'000, 180, 91);
        }
        if (mode == "make-stopped" && argc == 4) {
            return MakeStopped(argv[2], std::stod(argv[3]));
        }
        if ((mode == "app" || mode == "app-rss" || mode == "app-idle") &&
            (argc == 3 || argc == 4)) {
            return RunApp(argc, argv, argv[2], static_cast<std::size_t>(count), probeOf());
        }
        if ((mode == "minimal" || mode == "minimal-rss" || mode == "minimal-idle") && argc == 2) {
            return RunMinimal(argc, argv, probeOf());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return Usage();
}
