/*
 * Asks the user a question in a message box and returns the index of the chosen button. Show is
 * the one path: it records the request, then takes a queued answer if there is one, then gives up
 * on platforms without a screen, and only then opens a real box. The queue and the history are
 * static, so they are shared by all callers and last until cleared.
 */
#include "app/DialogService.h"

#include <QGuiApplication>
#include <QPushButton>

#include <cstdio>
#include <deque>

namespace zr {

namespace {

std::deque<int>& NextAnswers() {
    static std::deque<int> answers;
    return answers;
}

std::vector<MessageBoxRequest>& Requests() {
    static std::vector<MessageBoxRequest> requests;
    return requests;
}

// Platforms where a modal box could never be answered.
bool Headless() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

int DialogService::Show(QWidget* parent, const MessageBoxRequest& request) {
    Requests().push_back(request);
    // Checked before the platform, so queued answers also work offscreen.
    if (!NextAnswers().empty()) {
        const int answer = NextAnswers().front();
        NextAnswers().pop_front();
        return answer;
    }
    if (Headless()) {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(request.title),
                     qUtf8Printable(request.text));
        return Dismissed;
    }

    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, parent);
    std::vector<QPushButton*> buttons;
    for (const QString& caption : request.buttons) {
        // Escape and the title-bar close answer with the last button when there are several.
        const auto role = buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.push_back(box.addButton(caption, role));
    }
    // With no captions Qt adds its own OK button; it is not in the list, so pressing it returns
    // Dismissed.
    if (!buttons.empty()) {
        box.setDefaultButton(buttons.front());
    }
    box.exec();
    // The position in request.buttons is the answer: with two captions, pressing the second gives
    // 1.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return static_cast<int>(i);
        }
    }
    return Dismissed;
}

void DialogService::ShowError(QWidget* parent, const QString& text) {
    Show(parent, {QMessageBox::Critical, QStringLiteral("Zirorori"), text, {QStringLiteral("OK")}});
}

void DialogService::ShowInformation(QWidget* parent, const QString& text) {
    Show(parent,
         {QMessageBox::Information, QStringLiteral("Zirorori"), text, {QStringLiteral("OK")}});
}

void DialogService::SetNextAnswer(int answer) {
    NextAnswers().push_back(answer);
}

const std::vector<MessageBoxRequest>& DialogService::History() {
    // This is the live list: later calls to Show add to it and may move its elements.
    return Requests();
}

void DialogService::ClearHistory() {
    // Queued answers stay; Reset drops both.
    Requests().clear();
}

void DialogService::Reset() {
    NextAnswers().clear();
    Requests().clear();
}

} // namespace zr
