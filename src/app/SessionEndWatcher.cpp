#include "app/SessionEndWatcher.h"

#include "app/HandleNotifier.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QEvent>

namespace zr {

TSessionEndWatcher::TSessionEndWatcher(QObject* parent) : QObject(parent) {
    const NativeWaitHandle requests = TerminationSignalHandle();
    if (requests != NoWaitHandle) {
        NotifyWhenReady(requests, this, [this] {
            bool any = false;
            while (ReadTerminationSignal() != 0) {
                any = true;
            }
            if (any) {
                emit sessionEnding();
            }
        });
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

bool TSessionEndWatcher::eventFilter(QObject* watched, QEvent* event) {
    // The session manager's "quit" arrives as a Quit event for the application; the main
    // window refuses to close, so the default handling would keep the program running.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        emit sessionEnding();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zr
