#include "data/component/Component.h"

#include "data/component/Filer.h"

#include <algorithm>

namespace zr {

namespace {

void EraseOne(std::vector<TComponent*>& list, TComponent* component) {
    auto it = std::find(list.begin(), list.end(), component);
    if (it != list.end())
        list.erase(it);
}

} // namespace

TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr)
        owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Tell every component linked to this one, and unlink it so that it never calls back.
    while (!notified_.empty()) {
        TComponent* other = notified_.back();
        notified_.pop_back();
        EraseOne(other->notified_, this);
        other->Notification(this);
    }
    // Free the owned components, last created first.
    while (!components_.empty()) {
        TComponent* child = components_.back();
        RemoveComponent(child);
        delete child;
    }
    if (owner_ != nullptr) {
        TComponent* owner = owner_;
        owner->RemoveComponent(this);
        owner->Notification(this);
    }
}

void TComponent::FreeNotification(TComponent* component) {
    if (component == nullptr || component == this)
        return;
    // The link works both ways: whichever of the two is destroyed first tells the other.
    if (std::find(notified_.begin(), notified_.end(), component) == notified_.end())
        notified_.push_back(component);
    if (std::find(component->notified_.begin(), component->notified_.end(), this) ==
        component->notified_.end())
        component->notified_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (component == nullptr || component == this)
        return;
    EraseOne(notified_, component);
    EraseOne(component->notified_, this);
}

void TComponent::Notification(TComponent* /*component*/) {}

TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty())
        return nullptr;
    for (TComponent* component : components_)
        if (component->name_ == name)
            return component;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    if (component == nullptr || component == this || component->owner_ == this)
        return;
    if (component->owner_ != nullptr)
        component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* component) {
    if (component == nullptr || component->owner_ != this)
        return;
    EraseOne(components_, component);
    component->owner_ = nullptr;
}

const TPropertyTable& TComponent::PublishedProperties() {
    static const TPropertyTable table;
    return table;
}

void TComponent::DefineProperties(TFiler& /*filer*/) {}

void TComponent::GetChildren(const std::function<void(TComponent&)>& proc) const {
    // A copy: the procedure may not change the list under the loop.
    const std::vector<TComponent*> children = components_;
    for (TComponent* child : children)
        proc(*child);
}

} // namespace zr
