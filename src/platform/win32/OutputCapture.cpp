#include "platform/OutputCapture.h"

#include "Handle.h"
#include "WideText.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>
#include <windows.h>

namespace zr {

using win32::UniqueHandle;
using win32::Widen;
using win32::WindowsErrorMessage;

namespace {

OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

bool WriteAt(HANDLE file, const char* data, std::int64_t size, std::int64_t offset) {
    while (size > 0) {
        OVERLAPPED position = At(offset);
        DWORD written = 0;
        if (!::WriteFile(file, data, static_cast<DWORD>(size), &written, &position) ||
            written == 0) {
            return false;
        }
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

bool ReadAt(HANDLE file, char* data, std::int64_t size, std::int64_t offset) {
    while (size > 0) {
        OVERLAPPED position = At(offset);
        DWORD got = 0;
        if (!::ReadFile(file, data, static_cast<DWORD>(size), &got, &position) || got == 0) {
            return false;
        }
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

// The file's real size, after a write that failed (a full disk); fallback when unknown.
std::int64_t SizeOf(HANDLE file, std::int64_t fallback) {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(file, &size) ? size.QuadPart : fallback;
}

bool CutAt(HANDLE file, std::int64_t size) {
    LARGE_INTEGER position{};
    position.QuadPart = size;
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

// The drainer's two buffers, of kCaptureKeptBytes each.
struct Buffers {
    std::vector<char> piece = std::vector<char>(kCaptureKeptBytes);
    std::vector<char> tail = std::vector<char>(kCaptureKeptBytes);
};

// Rewrites the file, which holds size bytes, as its latest bytes followed by piece, in
// kCaptureKeptBytes at most (piece is never longer). The latest bytes are written over the
// file's head before the cut, so a reader of the file's end sees the old tail, then the new.
std::int64_t KeepLast(HANDLE file, std::int64_t size, const char* piece, std::int64_t pieceSize,
                      std::vector<char>& tail) {
    const std::int64_t fromFile = std::min(size, kCaptureKeptBytes - pieceSize);
    const std::int64_t kept = fromFile + pieceSize;
    if (fromFile > 0 && !ReadAt(file, tail.data(), fromFile, size - fromFile)) {
        return SizeOf(file, size);
    }
    if (!WriteAt(file, tail.data(), fromFile, 0) || !WriteAt(file, piece, pieceSize, fromFile) ||
        !CutAt(file, kept)) {
        return SizeOf(file, size);
    }
    return kept;
}

// Reads the pipe until every writer has closed it, keeping the file bounded.
void Drain(HANDLE in, HANDLE file, Buffers& buffers) {
    std::int64_t size = 0;
    char* const piece = buffers.piece.data();
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, piece, static_cast<DWORD>(buffers.piece.size()), &got, nullptr)) {
            break; // ERROR_BROKEN_PIPE: every writer has closed its end
        }
        if (got == 0) {
            continue;
        }
        if (size + got <= kCaptureMaxBytes) {
            size = WriteAt(file, piece, got, size) ? size + got : SizeOf(file, size);
        } else {
            size = KeepLast(file, size, piece, got, buffers.tail);
        }
    }
    if (size > kCaptureKeptBytes) {
        KeepLast(file, size, piece, 0, buffers.tail);
    }
}

std::string Why(const std::string& what, const std::string& path, DWORD error) {
    return what + " \"" + path + "\" (" + WindowsErrorMessage(error) + ")";
}

} // namespace

OutputCapture::OutputCapture(const std::string& path) {
    const std::wstring widePath = Widen(path);
    // A new file only: whatever already has the name (a file, a link) is left alone. Shared for
    // deletion too: a failed start removes the file while the drainer still has it.
    UniqueHandle file(::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        failure_ = Why("impossible de créer le fichier de sortie", path, ::GetLastError());
        return;
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        failure_ = Why("impossible de créer le tube de sortie pour", path, ::GetLastError());
        file.Reset();
        ::DeleteFileW(widePath.c_str());
        return;
    }
    UniqueHandle in(readEnd);
    UniqueHandle out(writeEnd);
    try {
        auto buffers = std::make_unique<Buffers>();
        std::thread([in = std::move(in), file = std::move(file),
                     buffers = std::move(buffers)]() mutable {
            Drain(in.Get(), file.Get(), *buffers);
        }).detach();
    } catch (...) {
        failure_ =
            Why("impossible de lancer le lecteur de sortie pour", path, ERROR_NOT_ENOUGH_MEMORY);
        // The objects moved into a thread that never started are closed with it.
        ::DeleteFileW(widePath.c_str());
        return;
    }
    fd_ = out.Release();
}

OutputCapture::OutputCapture(OutputCapture&& other) noexcept
    : fd_(std::exchange(other.fd_, NoFileHandle)), failure_(std::move(other.failure_)) {}

OutputCapture& OutputCapture::operator=(OutputCapture&& other) noexcept {
    if (this != &other) {
        if (fd_ != NoFileHandle) {
            ::CloseHandle(fd_);
        }
        fd_ = std::exchange(other.fd_, NoFileHandle);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

OutputCapture::~OutputCapture() {
    if (fd_ != NoFileHandle) {
        ::CloseHandle(fd_);
    }
}

} // namespace zr
