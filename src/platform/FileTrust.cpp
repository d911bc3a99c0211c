// What of the trust rules is the same on every system: the held folder's ownership of its
// handle. The rules themselves are each backend's (FileTrust.h).
#include "platform/FileTrust.h"

#include "platform/Files.h"

#include <utility>

namespace zr {

TrustedFolder::TrustedFolder(TrustedFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, NoFileHandle)), path_(std::move(other.path_)) {}

TrustedFolder& TrustedFolder::operator=(TrustedFolder&& other) noexcept {
    if (this != &other) {
        ClosePrivateFile(handle_);
        handle_ = std::exchange(other.handle_, NoFileHandle);
        path_ = std::move(other.path_);
    }
    return *this;
}

TrustedFolder::~TrustedFolder() {
    ClosePrivateFile(handle_);
}

} // namespace zr
