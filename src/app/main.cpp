// Duzizurad: the Zirorori desktop program.
#include "app/DialogService.h"
#include "app/FormZirorori.h"
#include "app/QtTranslations.h"
#include "app/ReconcileDialog.h"
#include "app/SessionEndWatcher.h"
#include "cli/CommandLine.h"
#include "platform/Console.h"
#include "platform/DataDirectory.h"
#include "platform/Display.h"
#include "platform/Files.h"
#include "platform/LocalSocket.h"
#include "platform/ResourceLimits.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "session/ReadOnlySession.h"
#include "session/Session.h"
#include "session/Windowless.h"

#include <QApplication>
#include <QSessionManager>

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The program's one kind of box before its window exists.
void ShowAlone(QMessageBox::Icon icon, const QString& text) {
    zr::DialogService::Show(nullptr,
                            {icon, QStringLiteral("Zirorori"), text, {QStringLiteral("OK")}});
}

// The running instance's control socket, as a client looks for it (no folder created); empty
// when the user has no place for one.
std::string SocketPath() {
    try {
        return zr::ControlSocketPath(false);
    } catch (const zr::LocalSocketError&) {
        return {};
    }
}

// The task file and the journal, read without changing any file, for the command line when no
// instance runs: a look that creates nothing, no folder either.
std::unique_ptr<zr::IControlHandler> OpenFilesReadOnly() {
    const zr::DataFolderChoice data = zr::DataDirectory(zr::ProgramDirectory(), false);
    if (data.Directory.empty()) {
        throw std::runtime_error(data.Failure);
    }
    return std::make_unique<zr::ReadOnlySession>(data.Directory);
}

// The Qt platform plugin asked for with "-platform <name>" (or "--platform"); empty when none.
std::string PlatformArgument(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-platform" || arguments[i] == "--platform") {
            return arguments[i + 1];
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    // Before the first line printed: on Windows the program has no console of its own.
    zr::UseParentConsole();
    zr::IgnoreBrokenPipes();
    zr::RaiseOpenFileLimit();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // "-list", "-run <nom>", ...: the command line talks to the running instance and ends here.
    const std::string socketPath = SocketPath();
    if (const std::optional<int> exitCode =
            zr::RunCommandLine(arguments, {socketPath, OpenFilesReadOnly, std::cout, std::cerr})) {
        return *exitCode;
    }
    const zr::SessionOptions options = zr::ParseSessionOptions(arguments);
    // Without a display Qt would end the program with an abort and an English message.
    if (!options.NoGui && !zr::DisplayAvailable(PlatformArgument(arguments))) {
        std::cerr << "Aucun affichage disponible : la fenêtre de Zirorori ne peut pas s'ouvrir.\n"
                     "Sans bureau, lancez « Duzizurad -nogui » pour planifier les tâches sans "
                     "fenêtre."
                  << std::endl;
        return 1;
    }
    // One instance per user; the lock is held until the process ends. When it cannot be set up
    // the start goes on with a line in the log: the task file's own lock, taken by the
    // session, is what keeps every task from starting twice.
    const zr::SingleInstanceLock instanceLock("Zirorori");
    if (!instanceLock.Acquired()) {
        // The running instance brings its window up; the user is told as before.
        if (!options.NoGui && !socketPath.empty()) {
            zr::ShowRunningInstance(socketPath);
        }
        if (options.NoGui) {
            std::cerr << "Application Zirorori déjà active" << std::endl;
            return 1;
        }
        QApplication app(argc, argv);
        ShowAlone(QMessageBox::NoIcon, QStringLiteral("Application Zirorori déjà active"));
        return 0;
    }

    // Beside the executable when the user may write there and it is the user's own, else the
    // user's data folder; never a folder somebody else could have filled with tasks.
    const zr::DataFolderChoice data = zr::DataDirectory(zr::ProgramDirectory());
    std::vector<std::string> notices;
    if (!instanceLock.Failure().empty()) {
        notices.push_back(instanceLock.Failure());
    }
    if (!data.ProgramFolderRefusal.empty()) {
        notices.push_back("Dossier du programme ignoré : " + data.ProgramFolderRefusal);
    }

    // The windowless mode never creates a Qt application: it runs with no display at all.
    if (options.NoGui) {
        if (data.Directory.empty()) {
            std::cerr << data.Failure << std::endl;
            return 1;
        }
        return zr::RunWindowlessProgram(data.Directory, options, std::move(notices), std::cerr);
    }

    QApplication app(argc, argv);
    // The window mostly lives hidden: closing a message box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(zr::TFormZirorori::ProgramIcon());
    zr::RegisterDataDialogs();
    if (!zr::LoadQtTranslations()) {
        notices.push_back("Traductions de Qt introuvables : les menus standard restent en anglais");
    }

    if (data.Directory.empty()) {
        ShowAlone(QMessageBox::Critical, QString::fromStdString(data.Failure));
        return 1;
    }

    std::unique_ptr<zr::Session> session;
    try {
        session = std::make_unique<zr::Session>(data.Directory, options, std::move(notices));
        session->ServeControl();
    } catch (const zr::SchedulerRefused& e) {
        // Raised before the task file is read: nothing was scheduled and no logger exists.
        ShowAlone(e.AlreadyRunning() ? QMessageBox::NoIcon : QMessageBox::Critical,
                  QString::fromStdString(e.what()));
        return e.AlreadyRunning() ? 0 : 1;
    }
    int exitCode = 0;
    {
        zr::TSessionEndWatcher sessionEnd;
        zr::TFormZirorori form(*session);
        QObject::connect(&form, &zr::TFormZirorori::stopped, &app,
                         [] { QCoreApplication::exit(0); });
        QObject::connect(&sessionEnd, &zr::TSessionEndWatcher::sessionEnding, &form,
                         &zr::TFormZirorori::SessionEnd);
#ifndef QT_NO_SESSIONMANAGER
        // Before the desktop session ends: edits not saved are asked about when the session
        // manager lets the program ask, and "Annuler" cancels the end.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                         [&form](QSessionManager& manager) {
                             if (!form.CommitData(manager.allowsInteraction())) {
                                 manager.cancel();
                             }
                             manager.release();
                         });
#endif
        form.show();
        exitCode = QApplication::exec();
    }
    // A normal stop records it in the journal and writes the log's stop line and the lines
    // still buffered.
    session.reset();
    return exitCode;
}
