#pragma once

#include <stdexcept>
#include <string>

namespace zr {

// An error reported by a database; the message is the database's own text, unchanged.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& message, int errorCode = 0)
        : std::runtime_error(message), ErrorCode(errorCode) {}

    int ErrorCode;
};

} // namespace zr
