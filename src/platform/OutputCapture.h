#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <string>

namespace zr {

// Bytes of a run's output kept once its output has ended: the latest ones.
constexpr std::int64_t kCaptureKeptBytes = 64 * 1024;
// The most a capture file holds while output still comes: each time the next piece would take
// it past this size, the file is rewritten as its last kCaptureKeptBytes.
constexpr std::int64_t kCaptureMaxBytes = 2 * kCaptureKeptBytes;

// The writing end of a bounded capture. Whatever is written to Descriptor() reaches the file
// through a pipe read by the program's drainer process, which keeps the file within
// kCaptureMaxBytes at all times, whatever the writer's speed, and cuts it to its last
// kCaptureKeptBytes when the output ends (every writer has closed its end, children left
// running by the run included). One drainer serves every capture of the program: it is
// started at the first one (and again if it was killed) and each later capture hands it its
// pipe and file. The drainer is not this program's child and lives in a session of its own:
// it outlives this program, so a writer never gets SIGPIPE nor blocks because the program
// stopped or was killed, and it is never a zombie; it ends once the program is gone and every
// output it holds has ended. While a capture's output may still come, the program keeps a copy
// of its pipe's reading end and of its file: should the drainer be killed, a writer is not
// ended by SIGPIPE (it waits a moment) and a fresh drainer, started at once, takes the capture
// over where its file stands. A drainer killed after the program has ended leaves its writers
// to SIGPIPE, as any pipe whose reader is gone.
//
// On Windows the drainer is a thread of this program, reading the pipe with the same bounds:
// Windows has no fork, and a helper process would need a program of its own. A writer that
// outlives the program then gets write errors (no signal ends it on Windows) and the file keeps
// what was read, within kCaptureMaxBytes.
class OutputCapture {
public:
    // Creates path, which must be a free name (mode 0600; anything already there is refused and
    // left alone), and hands it to the drainer. Never
    // raises: when either fails, no file is left, Ok() is false and Failure() says why.
    explicit OutputCapture(const std::string& path);
    OutputCapture(OutputCapture&& other) noexcept;
    OutputCapture& operator=(OutputCapture&& other) noexcept;
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    // Closes this program's writing end; the drainer goes on while others hold theirs.
    ~OutputCapture();

    bool Ok() const { return fd_ != NoFileHandle; }
    // The writing end (close-on-exec; on Windows not inheritable); NoFileHandle when not Ok().
    NativeFileHandle Descriptor() const { return fd_; }
    // Why the capture could not be made, in French; empty when Ok().
    const std::string& Failure() const { return failure_; }

private:
    NativeFileHandle fd_ = NoFileHandle;
    std::string failure_;
};

} // namespace zr
