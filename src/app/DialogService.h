#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace zr {

// What a message box asks: its icon, title, text and button captions in order.
struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QStringList buttons;
};

// Every message box of the program goes through here. Tests queue answers (or install a
// handler) so that no modal box ever waits for a click, and read back what was asked.
class DialogService {
public:
    // The answer that means "closed without choosing a button" (Escape, window manager).
    static constexpr int Dismissed = -1;

    // Shows a modal box; returns the index of the button pressed in request.buttons, or
    // Dismissed. Where no one can see a box (offscreen or minimal platform) the text goes to
    // the standard error stream and the answer is Dismissed.
    static int Show(QWidget* parent, const MessageBoxRequest& request);

    // The standard error box: the message, an error icon, one "OK" button.
    static void ShowError(QWidget* parent, const QString& text);
    // An information box with one "OK" button.
    static void ShowInformation(QWidget* parent, const QString& text);

    // Test hooks. The next Show returns answer without a box (answers are used in order).
    static void SetNextAnswer(int answer);
    // Every request shown since the last ClearHistory, whoever answered it.
    static const std::vector<MessageBoxRequest>& History();
    static void ClearHistory();
    // Forgets queued answers and history.
    static void Reset();
};

} // namespace zr
