#include "platform/WakeEvent.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace zr {

WakeEvent::WakeEvent() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("Impossible de créer un tube de réveil. " +
                                 SystemErrorMessage(errno));
    }
    handle_ = ends[0];
    writeEnd_ = ends[1];
}

WakeEvent::~WakeEvent() {
    ::close(handle_);
    ::close(writeEnd_);
}

void WakeEvent::Set() {
    // A full pipe is ready already: the byte that did not fit is not needed.
    const char byte = 1;
    while (::write(writeEnd_, &byte, 1) < 0 && errno == EINTR) {
    }
}

void WakeEvent::Reset() {
    char bytes[64];
    while (true) {
        const ssize_t n = ::read(handle_, bytes, sizeof bytes);
        if (n <= 0 && !(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

} // namespace zr
