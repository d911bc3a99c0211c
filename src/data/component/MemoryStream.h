/*
 * Holds the bytes in a vector with one position shared by reading and writing. That position
 * starts at zero even over initial bytes, so a first write replaces them instead of appending.
 */
#pragma once

#include "data/component/Stream.h"

#include <utility>
#include <vector>

namespace zr {

// A growable stream held in memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::uint64_t Position() const override { return position_; }
    void SetPosition(std::uint64_t position) override;
    std::uint64_t Size() const override { return bytes_.size(); }

    // Refers to the live buffer, so later writes show through it.
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    void Clear();

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace zr
