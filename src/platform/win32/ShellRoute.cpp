/*
 * Widens the UTF-8 line to UTF-16 and returns OpensAsDocument's answer unchanged.
 */
#include "platform/ShellRoute.h"

#include "CommandLineRules.h"
#include "WideText.h"

namespace zr {

bool LineOpensAsDocument(const std::string& commandLine) {
    return win32::OpensAsDocument(win32::Widen(commandLine));
}

} // namespace zr
