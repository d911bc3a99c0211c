#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zr {

// A database error recognised as a lost network connection. It carries the message of the
// error it replaces, unchanged; the library only ever raises it with ErrorKind 1.
class TNetWorkDatabaseException : public std::runtime_error {
public:
    TNetWorkDatabaseException(const std::string& message, std::uint8_t kind)
        : std::runtime_error(message), ErrorKind(kind) {}

    std::uint8_t ErrorKind;
};

} // namespace zr
