/*
 * Judges from environment variables alone, without connecting, whether the Qt platform plugin in
 * use has a display to reach.
 */
#include "platform/Display.h"

#include <cstdlib>

namespace zr {

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

bool DisplayAvailable(const std::string& platformPlugin) {
    std::string plugin = platformPlugin;
    // The caller's choice wins over the environment.
    if (plugin.empty() && IsSet("QT_QPA_PLATFORM")) {
        plugin = std::getenv("QT_QPA_PLATFORM");
    }
    // "xcb;wayland" or "wayland:option": the first plugin Qt tries, without its options.
    plugin = plugin.substr(0, plugin.find_first_of(";:"));
    if (plugin.empty()) {
        return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
    }
    if (plugin == "xcb") {
        return IsSet("DISPLAY");
    }
    // The prefix also covers variants such as wayland-egl.
    if (plugin.starts_with("wayland")) {
        return IsSet("WAYLAND_DISPLAY");
    }
    // Other plugins, such as offscreen, pass unchecked.
    return true;
}

} // namespace zr
