#pragma once

#include "data/component/PropertyTable.h"

#include <functional>
#include <string>
#include <vector>

namespace zr {

class TFiler;

// The library's component base: an optional owner that frees its owned components with
// itself, a name, and free notification so that holders of references can forget a component
// that is being destroyed. A component class also describes itself for streaming: its class
// name, its published properties and its binary stream properties.
class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    // Components this one owns, in creation order.
    const std::vector<TComponent*>& Components() const { return components_; }
    // Owned component of that name (exact comparison), nullptr when none; "" never matches.
    TComponent* FindComponent(const std::string& name) const;

    // Takes ownership of component, taking it away from its previous owner.
    void InsertComponent(TComponent* component);
    // Gives up ownership of component (it then has no owner).
    void RemoveComponent(TComponent* component);

    // Links this component and component: whichever is destroyed first tells the other
    // through Notification.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Streaming description. Every streamable class overrides the three of them.
    static const char* StaticClassName() { return "TComponent"; }
    virtual std::string ClassName() const { return StaticClassName(); }
    // Published properties, base class first, each in declaration order.
    static const TPropertyTable& PublishedProperties();
    virtual const TPropertyTable& Properties() const { return PublishedProperties(); }

    // Declares binary stream properties (none here); overrides call the base first.
    virtual void DefineProperties(TFiler& filer);
    // The components written as children of this one: by default every owned component.
    virtual void GetChildren(const std::function<void(TComponent&)>& proc) const;

protected:
    // Called on every linked component while component is being destroyed, and on the owner
    // of a component that is being destroyed.
    virtual void Notification(TComponent* component);

private:
    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> notified_; // told when this component is destroyed
};

} // namespace zr
