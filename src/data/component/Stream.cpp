/*
 * Adds to the virtual stream calls a count of bytes left, zero past the end, and a read that
 * raises when short.
 */
#include "data/component/Stream.h"

#include "data/component/StreamError.h"

namespace zr {

std::uint64_t TStream::Remaining() const {
    const std::uint64_t size = Size();
    const std::uint64_t position = Position();
    return position < size ? size - position : 0;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    if (count != 0 && Read(buffer, count) != count)
        throw StreamError(msg::StreamRead);
}

} // namespace zr
