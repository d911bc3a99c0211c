#pragma once

#include "PlatformTypes.h"

#include <cstddef>
#include <vector>

namespace zr {

// Waits until at least one of handles is ready (readable on POSIX, signalled on Windows) or
// timeoutMs milliseconds have passed (a negative timeout waits without limit). Returns the
// positions in handles of those that are ready, in order; empty after the timeout or when a
// signal interrupted the wait. NoWaitHandle entries are never ready. On Windows the handles are
// manual-reset events (looking at one leaves it as it is), at most MAXIMUM_WAIT_OBJECTS (64)
// of them.
std::vector<std::size_t> WaitForHandles(const std::vector<NativeWaitHandle>& handles,
                                        int timeoutMs);

} // namespace zr
