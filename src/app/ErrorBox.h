#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace zr {

// Runs handler; an exception it raises is caught and its message returned (nothing when the
// handler ran to its end). No exception ever leaves, so none crosses Qt's event loop.
std::optional<QString> CaptureError(const std::function<void()>& handler);

// The standard error box around every user-interface handler: runs handler, and when it raises
// shows the exception's message in an error box and stops there. True when no error occurred.
bool RunGuarded(QWidget* parent, const std::function<void()>& handler);

} // namespace zr
