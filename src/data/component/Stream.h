#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// A byte stream with a position. Read and Write move the position by the bytes transferred.
class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes; returns how many were read (fewer at the end of the stream).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes count bytes or raises StreamError.
    virtual void Write(const void* buffer, std::size_t count) = 0;

    virtual std::uint64_t Position() const = 0;
    virtual void SetPosition(std::uint64_t position) = 0;
    virtual std::uint64_t Size() const = 0;

    std::uint64_t Remaining() const;
    // Reads exactly count bytes or raises StreamError "Erreur de lecture du flux".
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count) { Write(buffer, count); }
};

} // namespace zr
