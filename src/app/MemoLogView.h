#pragma once

#include "log/LogView.h"

class QPlainTextEdit;

namespace zr {

// The log page's memo as the logger sees it.
class TMemoLogView : public ILogView {
public:
    explicit TMemoLogView(QPlainTextEdit* memo) : memo_(memo) {}
    void AddLine(const std::string& line) override;
    void Clear() override;

private:
    QPlainTextEdit* memo_;
};

} // namespace zr
