#include "platform/ResourceLimits.h"

namespace zr {

// Nothing to raise on Windows: a process may hold millions of kernel handles, and each running
// child costs the scheduler two (its process and its end's wait). The limit is not known.
std::uint64_t RaiseOpenFileLimit() {
    return 0;
}

} // namespace zr
