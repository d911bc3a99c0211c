#pragma once

#include "data/component/Component.h"
#include "data/component/ComponentList.h"

#include <cstdint>
#include <memory>

namespace zr {

class TStream;

// A component that keeps an ordered list of other components and stores them in its own
// record, one component record after another, in the binary stream property "ListCompo".
class QZListComponents : public TComponent {
public:
    // Owns its items.
    explicit QZListComponents(TComponent* owner = nullptr);
    QZListComponents(TComponent* owner, bool ownsObject);
    ~QZListComponents() override;

    // Appends component (not null), raises count by one, returns the new item's position.
    virtual std::int32_t Add(TComponent* component);

    std::int32_t count() const { return count_; }
    void Setcount(std::int32_t value) { count_ = value; }
    bool OwnsObject() const { return ownsObject_; }
    void SetOwnsObject(bool value) { ownsObject_ = value; }
    TComponentList& ComponentList() { return *componentList_; }
    const TComponentList& ComponentList() const { return *componentList_; }

    static const char* StaticClassName() { return "QZListComponents"; }
    std::string ClassName() const override { return StaticClassName(); }
    static const TPropertyTable& PublishedProperties();
    const TPropertyTable& Properties() const override { return PublishedProperties(); }
    void DefineProperties(TFiler& filer) override;
    // The owned components that are not items (items are stored in "ListCompo").
    void GetChildren(const std::function<void(TComponent&)>& proc) const override;

protected:
    // Reads count component records from stream and appends them.
    void ReadListCompo(TStream& stream);
    // Writes one component record per item, first to last.
    void WriteListCompo(TStream& stream);

private:
    void MakeList(bool ownsObjects);

    std::int32_t count_ = 0;
    bool ownsObject_ = true;
    std::unique_ptr<TComponentList> componentList_;
};

} // namespace zr
