#include "platform/Display.h"

namespace zr {

// A Windows session always has its desktop: Qt's windows plugin needs nothing more.
bool DisplayAvailable(const std::string&) {
    return true;
}

} // namespace zr
