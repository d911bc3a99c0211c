#pragma once

#include "PlatformTypes.h"

#include <string>

namespace zr {

// One instance per user: an exclusive lock on a file named after the instance in
// $XDG_RUNTIME_DIR, or, without a usable one, in the user's data folder (UserDataDirectory);
// never in a folder that another user could have made first. The kernel releases the lock when
// the process dies, so a crash never blocks the next start. On Windows: the named mutex name,
// in the user's session; the system removes it with the last process that holds it.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process holds the lock; false when another process already holds it.
    // A lock that cannot be set up at all does not stop the start: the result is true and
    // Failure() says why.
    bool Acquired() const { return acquired_; }

    // Empty when the lock guards this instance; otherwise the French line for the log that
    // says the guard is off, and why.
    const std::string& Failure() const { return failure_; }

    // Full path of the lock file, the mutex's name on Windows (for tests and messages).
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string failure_;
    // The lock file (POSIX), the named mutex (Windows).
    NativeFileHandle fd_ = NoFileHandle;
    bool acquired_ = false;
};

} // namespace zr
