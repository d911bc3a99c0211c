#pragma once

#include <QObject>

class QSocketNotifier;

namespace zr {

// Tells when the desktop session ends: SIGTERM, SIGINT or SIGHUP sent to the process, or a
// request from the session manager to quit the application. Both end the program like a
// confirmed stop, without asking.
class TSessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit TSessionEndWatcher(QObject* parent = nullptr);

signals:
    void sessionEnding();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace zr
