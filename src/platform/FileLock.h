#pragma once

#include "PlatformTypes.h"

#include <string>

namespace zr {

// An exclusive lock (flock; LockFileEx on Windows) on one file, held while the object lives.
// The file is created (mode 0600) when missing; a symbolic link at its name is never followed. The
// kernel releases the lock when the process dies, so a crash never blocks the next start.
class ExclusiveFileLock {
public:
    enum class Outcome {
        Held,          // this object holds the lock
        HeldElsewhere, // another open of the file (another process) holds it
        Failed,        // the file could not be opened or locked; Failure() says why
    };

    explicit ExclusiveFileLock(std::string path);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    Outcome State() const { return state_; }
    // The French reason when State() is Failed, else "".
    const std::string& Failure() const { return failure_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string failure_;
    NativeFileHandle fd_ = NoFileHandle;
    Outcome state_ = Outcome::Failed;
};

} // namespace zr
