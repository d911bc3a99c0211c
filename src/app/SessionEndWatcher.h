#pragma once

#include <QObject>

namespace zr {

// Tells when the desktop session ends: SIGTERM, SIGINT or SIGHUP sent to the process (on
// Windows: Ctrl+C, Ctrl+Break or the close of the console it was started from), or a request
// from the session manager to quit the application (on Windows the end of the user's session,
// which Qt turns into that same request). Both end the program like a confirmed stop, without
// asking.
class TSessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit TSessionEndWatcher(QObject* parent = nullptr);

signals:
    void sessionEnding();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace zr
