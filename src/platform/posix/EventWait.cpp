#include "platform/EventWait.h"

#include <poll.h>

namespace zr {

std::vector<std::size_t> WaitForHandles(const std::vector<NativeWaitHandle>& handles,
                                        int timeoutMs) {
    std::vector<pollfd> polled;
    polled.reserve(handles.size());
    for (const NativeWaitHandle handle : handles) {
        // poll skips negative descriptors: NoWaitHandle is never ready.
        polled.push_back(pollfd{handle, POLLIN, 0});
    }
    std::vector<std::size_t> ready;
    if (poll(polled.data(), polled.size(), timeoutMs < 0 ? -1 : timeoutMs) <= 0) {
        return ready; // the timeout, or EINTR: the caller looks again
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
        // A closed or failed descriptor counts as ready: reading it tells the caller why.
        if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            ready.push_back(i);
        }
    }
    return ready;
}

} // namespace zr
