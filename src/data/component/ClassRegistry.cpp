/*
 * Keeps class names and their factories in a vector that Find searches by exact name;
 * registration, lookup and creation all go through Find.
 */
#include "data/component/ClassRegistry.h"

#include "data/component/Component.h"
#include "data/component/StreamError.h"
#include "data/table/DataError.h"

namespace zr {

// Built on the first call, so code that registers classes during static initialisation finds it
// ready whatever the order of the source files.
TClassRegistry& TClassRegistry::Global() {
    static TClassRegistry registry;
    return registry;
}

bool TClassRegistry::Register(const std::string& className, Factory factory) {
    // An empty class name is refused here, and component streams use one to mark the end of a
    // child list.
    if (className.empty() || !factory || Find(className) != nullptr)
        return false;
    entries_.push_back(Entry{className, std::move(factory)});
    return true;
}

bool TClassRegistry::Contains(const std::string& className) const {
    return Find(className) != nullptr;
}

std::vector<std::string> TClassRegistry::Names() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const Entry& entry : entries_)
        names.push_back(entry.name);
    return names;
}

std::unique_ptr<TComponent> TClassRegistry::Create(const std::string& className,
                                                   TComponent* owner) const {
    const Entry* entry = Find(className);
    if (entry == nullptr) {
        throw StreamError(Format(msg::ClassNotFound, className));
    }
    return entry->factory(owner);
}

const TClassRegistry::Entry* TClassRegistry::Find(const std::string& className) const {
    for (const Entry& entry : entries_)
        if (entry.name == className)
            return &entry;
    return nullptr;
}

} // namespace zr
