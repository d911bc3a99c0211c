#pragma once

#include <string>

namespace zr {

// One instance per user: an exclusive lock on a file named after the instance in
// $XDG_RUNTIME_DIR (fallback: a private per-user directory). The kernel releases the lock when
// the process dies, so a crash never blocks the next start.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process holds the lock; false when another process already holds it.
    // A lock file that cannot be created at all does not stop the start: the result is true.
    bool Acquired() const { return acquired_; }

    // Full path of the lock file (for tests and messages).
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool acquired_ = false;
};

} // namespace zr
