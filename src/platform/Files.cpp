/*
 * Splits and converts path strings, and builds on that to remove leftover temporary files beside a
 * target and to find an unused name. Names stay UTF-8 strings and become std::filesystem::path
 * only where a directory is walked. TemporaryPrefix and IsTemporaryNameChar together define which
 * names the clean-up may touch. Nothing is remembered between calls.
 */
#include "platform/Files.h"

#include "platform/SaveFiles.h"

#include <algorithm>
#include <cstring>

namespace zr {

// The path helpers below need no system call; those are in the backend's Files.cpp, and the
// clean-up of killed saves asks its two of it (SaveFiles.h).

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
    // Keeping the separator lets callers append a name directly: "/a/b.txt" gives "/a/", and
    // "b.txt" gives "".
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path) {
    const auto pos = path.find_last_of(kPathDelims);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string TemporaryPrefix(const std::string& target) {
    return ExtractFilePath(target) + "." + ExtractFileName(target) + ".tmp-";
}

bool IsTemporaryNameChar(char c) {
    // strchr also finds the terminating null of its string, so without the first test '\0' would
    // pass as an allowed character.
    return c != '\0' && std::strchr(kTemporaryNameChars, c) != nullptr;
}

void RemoveStaleTemporaryFiles(const std::string& path) {
    const std::optional<std::string> target = SaveTarget(path);
    if (!target || ExtractFileName(*target).empty()) {
        return;
    }
    const std::string prefix = TemporaryPrefix(*target);
    const std::string directory = ExtractFilePath(prefix);
    const std::string namePrefix = ExtractFileName(prefix);
    std::error_code error;
    // A bare file name has an empty directory part, so "." is walked instead. The error_code
    // overloads end the loop on failure rather than throwing.
    std::filesystem::directory_iterator it(PathFromUtf8(directory.empty() ? "." : directory),
                                           error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = Utf8FromPath(it->path().filename());
        // For "/d/a.txt" the prefix is ".a.txt.tmp-", 11 characters, so only 17-character names go
        // on to the other two tests.
        if (name.size() != namePrefix.size() + 6 ||
            name.compare(0, namePrefix.size(), namePrefix) != 0 ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(namePrefix.size()), name.end(),
                         IsTemporaryNameChar)) {
            continue;
        }
        RemoveIfPlainFile(directory + name);
    }
}

std::string FreeFileName(const std::string& path, const std::string& extension) {
    if (!NameTaken(path)) {
        return path;
    }
    std::string base = path;
    std::string suffix;
    // With ".txt", "a.txt" becomes "a_1.txt"; with ".csv" the ending does not match, and it
    // becomes "a.txt_1".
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
