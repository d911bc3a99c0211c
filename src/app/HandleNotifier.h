#pragma once

#include "PlatformTypes.h"

#include <functional>

class QObject;

namespace zr {

// Calls onReady from the event loop each time handle is ready: readable on POSIX (a descriptor,
// through QSocketNotifier), signalled on Windows (an event handle, through QWinEventNotifier).
// onReady must take what made the handle ready (read the bytes, reset the event), or it is
// called again at once. The notifier is a child of parent and ends with it; the handle stays
// the caller's. The implementation is chosen by CMake from posix/ or win32/.
void NotifyWhenReady(NativeWaitHandle handle, QObject* parent, std::function<void()> onReady);

} // namespace zr
