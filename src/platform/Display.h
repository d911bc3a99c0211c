#pragma once

#include <string>

namespace zr {

// Whether the desktop's display can be reached by the given Qt platform plugin ("xcb",
// "wayland", ...; empty for the one Qt would choose, QT_QPA_PLATFORM included). On POSIX a window
// needs DISPLAY (X11) or WAYLAND_DISPLAY: without them Qt ends the program with an abort. Other
// plugins (offscreen, ...) need nothing. Always true on Windows.
bool DisplayAvailable(const std::string& platformPlugin = {});

} // namespace zr
