#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace zr {

class TComponent;

// An ordered list of component references. An owning list frees an item when it leaves the
// list (once, even if it was added twice) and all of them when the list is freed. Owning or
// not, an item that is freed elsewhere is dropped from the list (every occurrence), without
// anything being freed.
class TComponentList {
public:
    explicit TComponentList(bool ownsObjects = true);
    ~TComponentList();
    TComponentList(const TComponentList&) = delete;
    TComponentList& operator=(const TComponentList&) = delete;

    bool OwnsObjects() const { return ownsObjects_; }
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises std::out_of_range for a bad index.
    TComponent* Items(int index) const;
    int IndexOf(const TComponent* component) const;
    const std::vector<TComponent*>& Items() const { return items_; }

    // Appends component (not null) and returns its position.
    int Add(TComponent* component);
    // Removes the entry at index; an owning list frees the item when no other entry holds it.
    void Delete(int index);
    // Removes the first entry of component, as Delete; returns its position or -1.
    int Remove(TComponent* component);
    // Removes every entry of component without freeing it; returns component or nullptr.
    TComponent* Extract(TComponent* component);
    void Clear();

    // Told after an item freed elsewhere was dropped, with the number of entries it had.
    std::function<void(TComponent* component, int entries)> OnItemFreed;

private:
    class Nexus;
    void ItemFreed(TComponent* component);
    void Forget(TComponent* component); // removes every entry and the free-notification link

    bool ownsObjects_;
    std::vector<TComponent*> items_;
    std::unique_ptr<Nexus> nexus_; // receives the free notifications of the items
};

} // namespace zr
