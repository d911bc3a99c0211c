#pragma once

#include <string>

namespace zr {

// A text control the logger copies lines into (the log page's memo) or clears (the second
// edit). The desktop program implements it over its widgets, so the logger stays toolkit-free.
class ILogView {
public:
    virtual ~ILogView() = default;
    virtual void AddLine(const std::string& line) = 0;
    virtual void Clear() = 0;
};

} // namespace zr
