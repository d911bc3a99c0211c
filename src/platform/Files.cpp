#include "platform/Files.h"

namespace zr {

// The path helpers below need no system call; those are in the backend's Files.cpp.

namespace {

// Windows takes '/' as well as its own '\\' between the parts of a path.
constexpr const char* kPathDelims = PathDelim == '\\' ? "\\/" : "/";

} // namespace

std::string ProgramDirectory() {
    return ExtractFilePath(ProgramPath());
}

std::filesystem::path PathFromUtf8(const std::string& path) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string ExtractFilePath(const std::string& path) {
    const auto pos = path.find_last_of(kPathDelims);
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path) {
    const auto pos = path.find_last_of(kPathDelims);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string FreeFileName(const std::string& path, const std::string& extension) {
    if (!NameTaken(path)) {
        return path;
    }
    std::string base = path;
    std::string suffix;
    if (!extension.empty() && path.size() >= extension.size() &&
        path.compare(path.size() - extension.size(), extension.size(), extension) == 0) {
        base = path.substr(0, path.size() - extension.size());
        suffix = extension;
    }
    for (unsigned n = 1;; ++n) {
        std::string candidate = base + "_" + std::to_string(n) + suffix;
        if (!NameTaken(candidate)) {
            return candidate;
        }
    }
}

} // namespace zr
