#pragma once

#include <utility>

namespace zr {

// Holds an object that is never destroyed. For process-wide services (the system clock, the
// user's locale) that objects destroyed at exit, such as the shared logger, may still use.
template <typename T> class NoDestroy {
public:
    template <typename... Args>
    explicit NoDestroy(Args&&... args) : value_(std::forward<Args>(args)...) {}
    ~NoDestroy() {}
    NoDestroy(const NoDestroy&) = delete;
    NoDestroy& operator=(const NoDestroy&) = delete;

    T& Get() { return value_; }
    const T& Get() const { return value_; }

private:
    union {
        T value_;
    };
};

} // namespace zr
