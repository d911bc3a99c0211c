/*
 * Turns exceptions from a handler into text, which RunGuarded shows in an error box before
 * returning false.
 */
#include "app/ErrorBox.h"

#include "app/DialogService.h"

#include <exception>

namespace zr {

std::optional<QString> CaptureError(const std::function<void()>& handler) {
    try {
        handler();
        return std::nullopt;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        // Anything that is not a std::exception has no message to read, so a fixed text is
        // returned.
        return QStringLiteral("Erreur inattendue");
    }
}

bool RunGuarded(QWidget* parent, const std::function<void()>& handler) {
    const std::optional<QString> error = CaptureError(handler);
    if (error) {
        DialogService::ShowError(parent, *error);
        return false;
    }
    return true;
}

} // namespace zr
