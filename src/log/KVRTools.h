#pragma once

#include <cstdint>
#include <string>

namespace zr {

class TClassRegistry;

// directory and name joined with "/" when directory holds "/" and no "\", else with "\";
// no separator is added when directory already ends with it; name alone when directory is
// empty.
std::string CombinePath(const std::string& directory, const std::string& name);

// Copies source to target (nothing when both are the same text). With overwrite false an
// existing target makes the copy fail. Raises FileError with the system's message.
void CopyFileOrRaise(const std::string& source, const std::string& target, bool overwrite);

// Size of the file in bytes; 0 when it cannot be opened.
std::int64_t SizeOfFile(const std::string& name);

// Start-up registration of the library's streamable classes: QZListComponents, then
// QZTextFile. Registering twice changes nothing.
void RegisterKVRToolsClasses(TClassRegistry& registry);
void RegisterKVRToolsClasses();

} // namespace zr
