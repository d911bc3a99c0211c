#include "platform/WakeEvent.h"

#include "WideText.h"

#include <stdexcept>

#include <windows.h>

namespace zr {

WakeEvent::WakeEvent() {
    // Manual reset: it stays signalled until Reset, whoever looks at it.
    handle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle_ == nullptr) {
        handle_ = NoWaitHandle;
        throw std::runtime_error("Impossible de créer un événement de réveil. " +
                                 win32::WindowsErrorMessage(::GetLastError()));
    }
}

WakeEvent::~WakeEvent() {
    ::CloseHandle(handle_);
}

void WakeEvent::Set() {
    ::SetEvent(handle_);
}

void WakeEvent::Reset() {
    ::ResetEvent(handle_);
}

} // namespace zr
