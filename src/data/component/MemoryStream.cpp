/*
 * Keeps position_ between zero and the buffer size, so reads stop at the end and writes overwrite
 * in place, then grow the buffer.
 */
#include "data/component/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace zr {

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = std::min(count, available);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (n != 0)
        std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0)
        return;
    if (bytes_.size() < position_ + count)
        bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
}

void TMemoryStream::SetPosition(std::uint64_t position) {
    // Clamping to the end keeps a later write from leaving a gap.
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, bytes_.size()));
}

void TMemoryStream::Clear() {
    bytes_.clear();
    position_ = 0;
}

} // namespace zr
