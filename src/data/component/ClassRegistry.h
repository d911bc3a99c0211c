#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class TComponent;

// The streamable component classes: class name -> factory. The global registry is filled at
// start-up; a reader creates the class that a record names through it.
class TClassRegistry {
public:
    // Creates an instance owned by owner (when not null).
    using Factory = std::function<std::unique_ptr<TComponent>(TComponent* owner)>;

    static TClassRegistry& Global();

    // Registers a class; a name already registered keeps its first factory. True when added.
    bool Register(const std::string& className, Factory factory);
    template <class T> bool Register() {
        return Register(T::StaticClassName(),
                        [](TComponent* owner) { return std::make_unique<T>(owner); });
    }

    bool Contains(const std::string& className) const;
    // Registered names, in registration order.
    std::vector<std::string> Names() const;

    // Raises StreamError "Classe <name> non trouvée" for a name that is not registered.
    // With an owner the result is also in the owner's list: release it once it is whole.
    std::unique_ptr<TComponent> Create(const std::string& className, TComponent* owner) const;

private:
    struct Entry {
        std::string name;
        Factory factory;
    };
    const Entry* Find(const std::string& className) const;

    std::vector<Entry> entries_;
};

} // namespace zr
