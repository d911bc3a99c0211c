#include "platform/ConsoleText.h"

namespace zr {

// A POSIX program's output is in the locale's encoding, UTF-8 on every system of today.
std::string ConsoleOutputText(std::string bytes, bool /*startCut*/) {
    return bytes;
}

} // namespace zr
