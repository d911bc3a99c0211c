#pragma once

#include <string>
#include <vector>

namespace zr {

// The library's component base: an optional owner that frees its owned components with
// itself, a name, and free notification so that holders of references can forget a component
// that is being destroyed.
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

    // Asks to be told (through Notification) when component is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

protected:
    // Called on every component that asked, while component is being destroyed.
    virtual void Notification(TComponent* component);

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> notified_; // told when this component is destroyed
};

} // namespace zr
