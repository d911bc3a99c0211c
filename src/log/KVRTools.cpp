#include "log/KVRTools.h"

#include "data/component/ClassRegistry.h"
#include "data/component/QZListComponents.h"
#include "log/QZTextFile.h"
#include "platform/Files.h"

namespace zr {

std::string CombinePath(const std::string& directory, const std::string& name) {
    if (directory.empty())
        return name;
    const bool slash =
        directory.find('\\') == std::string::npos && directory.find('/') != std::string::npos;
    const char separator = slash ? '/' : '\\';
    if (directory.back() == separator)
        return directory + name;
    return directory + separator + name;
}

void CopyFileOrRaise(const std::string& source, const std::string& target, bool overwrite) {
    if (source == target)
        return;
    CopyFileOrThrow(source, target, overwrite);
}

std::int64_t SizeOfFile(const std::string& name) {
    return FileSize(name);
}

void RegisterKVRToolsClasses(TClassRegistry& registry) {
    registry.Register<QZListComponents>();
    registry.Register<QZTextFile>();
}

void RegisterKVRToolsClasses() {
    RegisterKVRToolsClasses(TClassRegistry::Global());
}

namespace {
// The unit's start-up: a program that links this unit reads both classes from a stream
// without further set-up. Calling RegisterKVRToolsClasses() again is harmless.
[[maybe_unused]] const bool registeredAtStartUp = (RegisterKVRToolsClasses(), true);
} // namespace

} // namespace zr
