/*
 * Calls a function from the event loop each time a descriptor has something to read, through a
 * notifier its parent owns.
 */
#include "app/HandleNotifier.h"

#include <QSocketNotifier>

namespace zr {

void NotifyWhenReady(NativeWaitHandle handle, QObject* parent, std::function<void()> onReady) {
    auto* notifier = new QSocketNotifier(handle, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent,
                     [onReady = std::move(onReady)] { onReady(); });
}

} // namespace zr
