// Duzizurad: the Zirorori desktop program.
#include "app/DialogService.h"
#include "app/FormZirorori.h"
#include "app/ReconcileDialog.h"
#include "app/SessionEndWatcher.h"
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

int main(int argc, char* argv[]) {
    zr::RaiseOpenFileLimit();
    // One instance per user; the lock is held until the process ends.
    const zr::SingleInstanceLock instanceLock("Zirorori");
    if (!instanceLock.Acquired()) {
        QApplication app(argc, argv);
        zr::DialogService::Show(nullptr, {QMessageBox::NoIcon,
                                          QStringLiteral("Zirorori"),
                                          QStringLiteral("Application Zirorori déjà active"),
                                          {QStringLiteral("OK")}});
        return 0;
    }

    QApplication app(argc, argv);
    // The window mostly lives hidden: closing a message box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(zr::TFormZirorori::ProgramIcon());
    zr::RegisterDataDialogs();

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }

    int exitCode = 0;
    {
        zr::TSessionEndWatcher sessionEnd;
        // Beside the executable when the user may write there, else the user's data folder.
        std::vector<std::string> notices;
        if (!instanceLock.Failure().empty()) {
            notices.push_back(instanceLock.Failure());
        }
        zr::TFormZirorori form(zr::DataDirectory(zr::ProgramDirectory()), arguments, std::nullopt,
                               nullptr, std::move(notices));
        QObject::connect(&form, &zr::TFormZirorori::stopped, &app,
                         [] { QCoreApplication::exit(0); });
        QObject::connect(&sessionEnd, &zr::TSessionEndWatcher::sessionEnding, &form,
                         &zr::TFormZirorori::SessionEnd);
        form.show();
        exitCode = QApplication::exec();
    }
    // A normal stop writes the stop line and the lines still buffered.
    zr::Logger.reset();
    return exitCode;
}
