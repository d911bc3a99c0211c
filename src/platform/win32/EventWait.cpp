#include "platform/EventWait.h"

#include <windows.h>

namespace zr {

std::vector<std::size_t> WaitForHandles(const std::vector<NativeWaitHandle>& handles,
                                        int timeoutMs) {
    // The system takes no empty handle: only the others are waited on, remembered by position.
    std::vector<HANDLE> waited;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] != NoWaitHandle && waited.size() < MAXIMUM_WAIT_OBJECTS) {
            waited.push_back(handles[i]);
            positions.push_back(i);
        }
    }
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    std::vector<std::size_t> ready;
    if (waited.empty()) {
        ::Sleep(timeout);
        return ready;
    }
    const DWORD first =
        ::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, timeout);
    if (first >= WAIT_OBJECT_0 + waited.size()) {
        return ready; // the timeout, or a failed wait: the caller looks again
    }
    // The system names the first one signalled; the others are looked at without waiting (the
    // handles are manual-reset events, which looking at leaves as they are).
    const std::size_t firstIndex = first - WAIT_OBJECT_0;
    ready.push_back(positions[firstIndex]);
    for (std::size_t i = firstIndex + 1; i < waited.size(); ++i) {
        if (::WaitForSingleObject(waited[i], 0) == WAIT_OBJECT_0) {
            ready.push_back(positions[i]);
        }
    }
    return ready;
}

} // namespace zr
