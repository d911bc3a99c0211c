/*
 * Runs a callback from the Qt event loop when a Windows handle is signalled, through a notifier
 * its parent owns.
 */
#include "app/HandleNotifier.h"

#include <QWinEventNotifier>

namespace zr {

void NotifyWhenReady(NativeWaitHandle handle, QObject* parent, std::function<void()> onReady) {
    auto* notifier = new QWinEventNotifier(handle, parent);
    QObject::connect(notifier, &QWinEventNotifier::activated, parent,
                     [onReady = std::move(onReady)] { onReady(); });
}

} // namespace zr
