/*
 * Writes a file through an owned system handle that can be moved but has one holder at a time. The
 * constructor opens it as the mode asks or throws, Write loops until all bytes are taken, and
 * Close reports a failure that the destructor would ignore. NoFileHandle marks an object that
 * holds nothing.
 */
#include "platform/OutputFile.h"

#include "platform/Files.h"

#include "WideText.h"

#include <algorithm>
#include <utility>
#include <windows.h>

namespace zr {

namespace {

DWORD DispositionOf(OutputFile::Mode mode) {
    switch (mode) {
    case OutputFile::Mode::Truncate:
        return CREATE_ALWAYS;
    case OutputFile::Mode::Append:
        return OPEN_ALWAYS;
    case OutputFile::Mode::AppendExisting:
        return OPEN_EXISTING;
    }
    // Reached only by a value outside the enum, which then creates no file.
    return OPEN_EXISTING;
}

} // namespace

OutputFile::OutputFile(const std::string& path, Mode mode) {
    // FILE_APPEND_DATA alone: every write goes to the end, even when another process writes
    // to the same file. Not inherited: a started task never keeps the file open.
    const DWORD access = mode == Mode::Truncate ? GENERIC_WRITE : FILE_APPEND_DATA;
    const HANDLE handle = ::CreateFileW(
        win32::Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, DispositionOf(mode), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw FileError(win32::WindowsErrorMessage(::GetLastError()));
    }
    handle_ = handle;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, NoFileHandle)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (IsOpen()) {
            ::CloseHandle(handle_);
        }
        handle_ = std::exchange(other.handle_, NoFileHandle);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (IsOpen()) {
        ::CloseHandle(handle_);
    }
}

void OutputFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a DWORD count, so larger data goes in pieces of 1 GiB at most: 2.5 GiB
        // takes at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_, data, chunk, &written, nullptr)) {
            throw FileError(win32::WindowsErrorMessage(::GetLastError()));
        }
        // A success that wrote nothing would otherwise repeat this loop forever.
        if (written == 0) {
            throw FileError(win32::WindowsErrorMessage(ERROR_WRITE_FAULT));
        }
        data += written;
        size -= written;
    }
}

void OutputFile::Close() {
    // Emptied before the close, so that neither a second Close nor the destructor closes the
    // handle again, even after the throw.
    const HANDLE handle = std::exchange(handle_, NoFileHandle);
    if (handle != NoFileHandle && !::CloseHandle(handle)) {
        throw FileError(win32::WindowsErrorMessage(::GetLastError()));
    }
}

} // namespace zr
