#pragma once

// Inside the platform layer: the names of a save's temporary files, which both backends make,
// and what the portable clean-up of killed saves (Files.cpp) asks of each backend.

#include <optional>
#include <string>

namespace zr {

// The characters that stand for the six random ones of a temporary file's name: those mkstemp
// puts on POSIX, and those the Windows backend draws.
inline constexpr char kTemporaryNameChars[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Name of a save's temporary file without its six random characters: ".<name>.tmp-" beside
// it. The "tmp-" marks the file as the save's own, so the clean-up never takes a name a person
// would choose for a copy (".<name>.backup", ".<name>.old123").
std::string TemporaryPrefix(const std::string& target);
bool IsTemporaryNameChar(char c);

// Each backend's.
// The file a save of path replaces: on POSIX symbolic links are followed (a relative link from
// the folder that holds it); on Windows path itself. nullopt when a link cannot be read.
std::optional<std::string> SaveTarget(const std::string& path);
// Removes path when it is a plain file (no link, folder or other kind); failures are ignored.
void RemoveIfPlainFile(const std::string& path);

} // namespace zr
