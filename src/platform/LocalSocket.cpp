// What both systems' local connections share: ownership of the handle, and lines cut from
// what the backend reads.
#include "platform/LocalSocket.h"

#include <utility>

namespace zr {

LocalConnection::~LocalConnection() {
    Close();
}

LocalConnection::LocalConnection(LocalConnection&& other) noexcept
    : handle_(other.handle_), pending_(std::move(other.pending_)) {
    // Leaves the source closed, so that its destructor does not close the handle this object now
    // owns.
    other.handle_ = NoWaitHandle;
}

LocalConnection& LocalConnection::operator=(LocalConnection&& other) noexcept {
    if (this != &other) {
        // Releases the current handle before it is overwritten; the self-assignment test above
        // keeps this from closing the very handle to be kept.
        Close();
        handle_ = other.handle_;
        pending_ = std::move(other.pending_);
        other.handle_ = NoWaitHandle;
    }
    return *this;
}

LocalConnection::ReadStatus LocalConnection::ReadLine(std::string& line, std::size_t maxBytes,
                                                      SocketDeadline deadline) {
    // Bytes before this position are known to hold no line feed, so each pass scans only what
    // ReadMore added.
    std::size_t searched = 0;
    while (true) {
        if (const std::size_t end = pending_.find('\n', searched); end != std::string::npos) {
            if (end > maxBytes) {
                return ReadStatus::TooLong;
            }
            line.assign(pending_, 0, end);
            pending_.erase(0, end + 1);
            return ReadStatus::Line;
        }
        searched = pending_.size();
        // Stops an endless line from growing the buffer: with maxBytes 4, "abcd" may still wait
        // for its line feed, but "abcde" is refused at once.
        if (pending_.size() > maxBytes) {
            return ReadStatus::TooLong;
        }
        if (const std::optional<ReadStatus> stop = ReadMore(deadline)) {
            return *stop;
        }
    }
}

} // namespace zr
