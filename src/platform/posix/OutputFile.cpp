/*
 * Writes bytes to a file through a descriptor owned by one object at a time. The constructor opens
 * it or throws, and a move leaves NoFileHandle behind. The destructor and move assignment ignore a
 * failed close, so only Close reports one.
 */
#include "platform/OutputFile.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace zr {

namespace {

int FlagsOf(OutputFile::Mode mode) {
    switch (mode) {
    case OutputFile::Mode::Truncate:
        return O_CREAT | O_TRUNC;
    case OutputFile::Mode::Append:
        return O_CREAT | O_APPEND;
    case OutputFile::Mode::AppendExisting:
        // Without O_CREAT a missing file makes open fail, so the constructor throws.
        return O_APPEND;
    }
    return 0;
}

} // namespace

OutputFile::OutputFile(const std::string& path, Mode mode) {
    handle_ = ::open(path.c_str(), FlagsOf(mode) | O_WRONLY | O_CLOEXEC, 0666);
    if (handle_ == NoFileHandle) {
        throw FileError(SystemErrorMessage(errno));
    }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, NoFileHandle)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (IsOpen()) {
            ::close(handle_);
        }
        handle_ = std::exchange(other.handle_, NoFileHandle);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (IsOpen()) {
        ::close(handle_);
    }
}

void OutputFile::Write(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // The system may take less than asked: if 4 of 10 bytes go, the next call sends 6 from
        // data + 4.
        const ssize_t n = ::write(handle_, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 sets no errno, so EIO is reported.
        if (n <= 0) {
            throw FileError(SystemErrorMessage(n < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::Close() {
    // Emptied before closing, so that after a failure the destructor can't close a reused
    // descriptor number.
    const int handle = std::exchange(handle_, NoFileHandle);
    if (handle != NoFileHandle && ::close(handle) != 0) {
        throw FileError(SystemErrorMessage(errno));
    }
}

} // namespace zr
