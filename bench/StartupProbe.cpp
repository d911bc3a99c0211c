// Start-up and memory probe, run as a whole process by bench/run.sh (under the offscreen
// platform):
//   StartupProbe make-tasks DIR [N]  writes DIR/Zirorori.xml with N (1 000) active tasks
//   StartupProbe make-journal DIR [N]  writes N (100 000) ended starts over the last 89 days
//                                 into DIR's run journal
//   StartupProbe make-old-journal DIR [N]  writes N (1 000 000) ended starts 91 to 180 days
//                                 old (all due for removal) into DIR's run journal
//   StartupProbe app DIR [N]      builds the desktop program's window over DIR the way main()
//                                 does, checks that N (1 000) tasks were loaded, enters the
//                                 event loop and quits at its first iteration
//   StartupProbe minimal          the same with a minimal window and a tray icon
//   StartupProbe app-rss DIR      stays until the window has hidden itself (100 ms after the
//                                 start), waits 300 ms more, prints "VmRSS <kB>" and quits
//   StartupProbe minimal-rss      the same; the minimal window is hidden after 100 ms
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

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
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
constexpr int kIdleMs = 60'000; // idle time over which the context switches are counted

// What a run measures once the window is hidden.
enum class Probe { None, Rss, Idle };

int Usage() {
    std::fputs("usage: StartupProbe make-tasks DIR [N] | make-journal DIR [N] | "
               "make-old-journal DIR [N] | app DIR [N] | "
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

// Active tasks, every day at a time of the afternoon, none started with the program.
int MakeTasks(const std::string& directory, int count) {
    zr::TClientDataSet table;
    const zr::TaskFields fields = zr::AddTaskFields(table);
    table.CreateDataSet();
    table.SetLogChanges(false);
    for (int i = 0; i < count; ++i) {
        table.Append();
        fields[0]->SetAsString("Sauvegarde n°" + std::to_string(i));
        fields[1]->SetAsBoolean(true);
        fields[2]->SetAsDateTime(zr::EncodeTime(12 + i % 12, i % 60, 0));
        fields[5]->SetAsBoolean(false);
        fields[6]->SetAsString("/bin/true --sauvegarde " + std::to_string(i));
        fields[14]->SetAsInteger(0);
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
        zr::TSessionEndWatcher sessionEnd;
        zr::TFormZirorori form(directory, QStringList(), true);
        QObject::connect(&form, &zr::TFormZirorori::stopped, &app,
                         [] { QCoreApplication::exit(0); });
        QObject::connect(&sessionEnd, &zr::TSessionEndWatcher::sessionEnding, &form,
                         &zr::TFormZirorori::SessionEnd);
        const zr::TTaskList* tasks = form.Zirorori->Store().Engine().TaskList();
        if (tasks == nullptr || tasks->size() != expected) {
            std::fprintf(stderr, "%zu tasks loaded from %s, %zu expected\n",
                         tasks == nullptr ? std::size_t{0} : tasks->size(), directory.c_str(),
                         expected);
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
        } else {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
        exitCode = QApplication::exec();
    }
    zr::Logger.reset();
    return exitCode;
}

// A window and a tray icon, nothing else.
int RunMinimal(int argc, char* argv[], Probe probe) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    const QIcon icon(pixmap);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(477, 565);
    QSystemTrayIcon tray(icon);
    tray.show();
    window.show();
    if (probe != Probe::None) {
        QTimer::singleShot(kHideAfterMs, &window, [&] {
            window.hide();
            QTimer::singleShot(kSettleMs, &app, [probe] { ReportAndQuit(probe); });
        });
    } else {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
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
