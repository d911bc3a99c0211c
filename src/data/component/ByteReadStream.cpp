/*
 * Serves reads from a borrowed block of bytes through a position that stays between 0 and the
 * size, so size_ - position_ cannot wrap.
 */
#include "data/component/ByteReadStream.h"

#include "data/component/StreamError.h"

#include <algorithm>
#include <cstring>

namespace zr {

TByteReadStream::TByteReadStream(const std::uint8_t* data, std::size_t size)
    : data_(data), size_(data == nullptr ? 0 : size) {}

std::size_t TByteReadStream::Read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, size_ - position_);
    if (n != 0)
        std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

void TByteReadStream::Write(const void* /*buffer*/, std::size_t /*count*/) {
    throw StreamError(msg::StreamWrite);
}

void TByteReadStream::SetPosition(std::uint64_t position) {
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, size_));
}

void TByteReadStream::Skip(std::size_t count) {
    // Comparing with what is left, instead of adding count to position_, cannot overflow; the
    // position is unchanged when this raises.
    if (count > size_ - position_)
        throw StreamError(msg::StreamRead);
    position_ += count;
}

} // namespace zr
