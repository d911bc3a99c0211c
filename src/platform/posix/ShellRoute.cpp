/*
 * Looks for ".bat" anywhere in the line, so "x.bat.txt" matches too.
 */
#include "platform/ShellRoute.h"

#include "platform/AsciiText.h"

namespace zr {

bool LineOpensAsDocument(const std::string& commandLine) {
    return LowerAscii(commandLine).find(".bat") != std::string::npos;
}

} // namespace zr
