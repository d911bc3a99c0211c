#pragma once

#include "data/component/Stream.h"

namespace zr {

// A read-only stream over bytes it does not own; they must outlive the stream.
class TByteReadStream : public TStream {
public:
    TByteReadStream(const std::uint8_t* data, std::size_t size);

    std::size_t Read(void* buffer, std::size_t count) override;
    // Always raises StreamError "Erreur d'écriture du flux".
    void Write(const void* buffer, std::size_t count) override;
    std::uint64_t Position() const override { return position_; }
    void SetPosition(std::uint64_t position) override;
    std::uint64_t Size() const override { return size_; }

    // The unread bytes, without copying them; Skip moves past count of them.
    const std::uint8_t* Current() const { return data_ + position_; }
    void Skip(std::size_t count);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace zr
