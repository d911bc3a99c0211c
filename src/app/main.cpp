// Duzizurad: the Zirorori desktop program.
#include "app/DialogService.h"
#include "app/FormZirorori.h"
#include "app/QtTranslations.h"
#include "app/ReconcileDialog.h"
#include "app/SessionEndWatcher.h"
#include "config/Scheduler.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/DataDirectory.h"
#include "platform/Files.h"
#include "platform/ResourceLimits.h"
#include "platform/SingleInstance.h"

#include <QApplication>

#include <optional>
#include <string>
#include <vector>

namespace {

// The program's one kind of box before its window exists.
void ShowAlone(QMessageBox::Icon icon, const QString& text) {
    zr::DialogService::Show(nullptr,
                            {icon, QStringLiteral("Zirorori"), text, {QStringLiteral("OK")}});
}

} // namespace

int main(int argc, char* argv[]) {
    zr::RaiseOpenFileLimit();
    // One instance per user; the lock is held until the process ends. When it cannot be set up
    // the start goes on with a line in the log: the task file's own lock, taken by the
    // scheduler, is what keeps every task from starting twice.
    const zr::SingleInstanceLock instanceLock("Zirorori");
    if (!instanceLock.Acquired()) {
        QApplication app(argc, argv);
        ShowAlone(QMessageBox::NoIcon, QStringLiteral("Application Zirorori déjà active"));
        return 0;
    }

    QApplication app(argc, argv);
    // The window mostly lives hidden: closing a message box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(zr::TFormZirorori::ProgramIcon());
    zr::RegisterDataDialogs();
    const bool qtInFrench = zr::LoadQtTranslations();

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }

    // Beside the executable when the user may write there and it is the user's own, else the
    // user's data folder; never a folder somebody else could have filled with tasks.
    const zr::DataFolderChoice data = zr::DataDirectory(zr::ProgramDirectory());
    if (data.Directory.empty()) {
        ShowAlone(QMessageBox::Critical, QString::fromStdString(data.Failure));
        return 1;
    }

    int exitCode = 0;
    try {
        zr::TSessionEndWatcher sessionEnd;
        std::vector<std::string> notices;
        if (!instanceLock.Failure().empty()) {
            notices.push_back(instanceLock.Failure());
        }
        if (!data.ProgramFolderRefusal.empty()) {
            notices.push_back("Dossier du programme ignoré : " + data.ProgramFolderRefusal);
        }
        if (!qtInFrench) {
            notices.push_back("Traductions de Qt introuvables : les menus standard restent en "
                              "anglais");
        }
        zr::TFormZirorori form(data.Directory, arguments, std::nullopt, nullptr,
                               std::move(notices));
        QObject::connect(&form, &zr::TFormZirorori::stopped, &app,
                         [] { QCoreApplication::exit(0); });
        QObject::connect(&sessionEnd, &zr::TSessionEndWatcher::sessionEnding, &form,
                         &zr::TFormZirorori::SessionEnd);
        form.show();
        exitCode = QApplication::exec();
    } catch (const zr::SchedulerRefused& e) {
        // Raised before the task file is read: nothing was scheduled and no logger exists.
        ShowAlone(e.AlreadyRunning() ? QMessageBox::NoIcon : QMessageBox::Critical,
                  QString::fromStdString(e.what()));
        return e.AlreadyRunning() ? 0 : 1;
    }
    // A normal stop writes the stop line and the lines still buffered.
    zr::Logger.reset();
    return exitCode;
}
