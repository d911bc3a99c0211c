/*
 * Keeps an ordered list of component pointers in step with the lifetime of the components. A
 * hidden nexus component is linked to each item by free notification, so an item destroyed
 * elsewhere reaches ItemFreed and leaves the list. Items that the list itself lets go are unlinked
 * first and so do not come back through that path.
 */
#include "data/component/ComponentList.h"

#include "data/component/Component.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zr {

class TComponentList::Nexus : public TComponent {
public:
    explicit Nexus(TComponentList& list) : list_(list) {}

protected:
    void Notification(TComponent* component) override { list_.ItemFreed(component); }

private:
    TComponentList& list_;
};

TComponentList::TComponentList(bool ownsObjects)
    : ownsObjects_(ownsObjects), nexus_(std::make_unique<Nexus>(*this)) {}

TComponentList::~TComponentList() {
    // Freeing one item in Clear can free others still listed, which would call OnItemFreed while
    // the list is being destroyed.
    OnItemFreed = nullptr;
    Clear();
}

TComponent* TComponentList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("Indice de liste hors limites (" + std::to_string(index) + ")");
    return items_[static_cast<std::size_t>(index)];
}

int TComponentList::IndexOf(const TComponent* component) const {
    auto it = std::find(items_.begin(), items_.end(), component);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TComponentList::Add(TComponent* component) {
    if (component == nullptr)
        throw std::invalid_argument("Composant non défini");
    items_.push_back(component);
    nexus_->FreeNotification(component);
    return Count() - 1;
}

void TComponentList::Delete(int index) {
    TComponent* component = Items(index);
    items_.erase(items_.begin() + index);
    // The link is per component, not per entry: with {A, B, A}, Delete(0) leaves {B, A} and A must
    // stay linked and alive.
    if (IndexOf(component) >= 0)
        return; // still held by another entry
    nexus_->RemoveFreeNotification(component);
    if (ownsObjects_)
        delete component;
}

int TComponentList::Remove(TComponent* component) {
    const int index = IndexOf(component);
    if (index >= 0)
        Delete(index);
    return index;
}

TComponent* TComponentList::Extract(TComponent* component) {
    if (IndexOf(component) < 0)
        return nullptr;
    Forget(component);
    return component;
}

void TComponentList::Clear() {
    // One item at a time: freeing an item may free others of the list (its owned
    // components), which then leave the list through their notification.
    while (!items_.empty()) {
        TComponent* component = items_.back();
        // Drops duplicates as well, so that an item added twice is not met again after its
        // deletion.
        Forget(component);
        if (ownsObjects_)
            delete component;
    }
}

void TComponentList::ItemFreed(TComponent* component) {
    // Counted before the erase, because OnItemFreed is told how many entries there were.
    const auto entries = std::count(items_.begin(), items_.end(), component);
    if (entries == 0)
        return;
    std::erase(items_, component);
    if (OnItemFreed)
        OnItemFreed(component, static_cast<int>(entries));
}

void TComponentList::Forget(TComponent* component) {
    std::erase(items_, component);
    nexus_->RemoveFreeNotification(component);
}

} // namespace zr
