/*
 * Appends log lines, read as UTF-8, to a text box or empties it.
 */
#include "app/MemoLogView.h"

#include <QPlainTextEdit>

namespace zr {

void TMemoLogView::AddLine(const std::string& line) {
    memo_->appendPlainText(QString::fromStdString(line));
}

void TMemoLogView::Clear() {
    memo_->clear();
}

} // namespace zr
