#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zr {

class TComponent;

// Types a published property can have; the order matches TPropertyValue's alternatives.
enum class TPropertyType { String, Boolean, Int32, Int64, Double };

using TPropertyValue = std::variant<std::string, bool, std::int32_t, std::int64_t, double>;

// One published property: its name, its type and how to read and write it on an instance.
struct TPropertyInfo {
    std::string name;
    TPropertyType type = TPropertyType::String;
    std::function<TPropertyValue(const TComponent&)> get;
    // Receives a value of the property's own type.
    std::function<void(TComponent&, const TPropertyValue&)> set;
};

template <class T> constexpr TPropertyType PropertyTypeOf() {
    if constexpr (std::is_same_v<T, std::string>)
        return TPropertyType::String;
    else if constexpr (std::is_same_v<T, bool>)
        return TPropertyType::Boolean;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return TPropertyType::Int32;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return TPropertyType::Int64;
    else {
        static_assert(std::is_same_v<T, double>, "unsupported property type");
        return TPropertyType::Double;
    }
}

// Builds a property of class C and type T from a getter (member function, data member or
// callable taking const C&) and a setter (member function or callable taking C&, T).
template <class C, class T, class Get, class Set>
TPropertyInfo MakeProperty(std::string name, Get get, Set set) {
    TPropertyInfo info;
    info.name = std::move(name);
    info.type = PropertyTypeOf<T>();
    info.get = [get](const TComponent& component) -> TPropertyValue {
        return T(std::invoke(get, static_cast<const C&>(component)));
    };
    info.set = [set](TComponent& component, const TPropertyValue& value) {
        std::invoke(set, static_cast<C&>(component), std::get<T>(value));
    };
    return info;
}

// The published properties of one class: those of its base class first, then its own, each
// in declaration order.
class TPropertyTable {
public:
    TPropertyTable() = default;
    TPropertyTable(const TPropertyTable* base, std::initializer_list<TPropertyInfo> own);
    // Holds pointers into itself: never copied.
    TPropertyTable(const TPropertyTable&) = delete;
    TPropertyTable& operator=(const TPropertyTable&) = delete;

    // Every property, base class first.
    const std::vector<const TPropertyInfo*>& All() const { return all_; }
    // nullptr when the class has no property of that name.
    const TPropertyInfo* Find(const std::string& name) const;

private:
    std::vector<TPropertyInfo> own_;
    std::vector<const TPropertyInfo*> all_;
};

} // namespace zr
