#include "data/component/QZListComponents.h"

#include "data/component/ComponentStream.h"
#include "data/component/Filer.h"

#include <algorithm>

namespace zr {

QZListComponents::QZListComponents(TComponent* owner) : QZListComponents(owner, true) {}

QZListComponents::QZListComponents(TComponent* owner, bool ownsObject)
    : TComponent(owner), ownsObject_(ownsObject) {
    MakeList(ownsObject);
}

QZListComponents::~QZListComponents() {
    componentList_->OnItemFreed = nullptr;
    componentList_.reset();
}

void QZListComponents::MakeList(bool ownsObjects) {
    componentList_ = std::make_unique<TComponentList>(ownsObjects);
    // An item freed elsewhere leaves the list; count follows so that the holder, saved in
    // that state, still reads back.
    componentList_->OnItemFreed = [this](TComponent*, int entries) { count_ -= entries; };
}

std::int32_t QZListComponents::Add(TComponent* component) {
    const int index = componentList_->Add(component);
    ++count_;
    return index;
}

const TPropertyTable& QZListComponents::PublishedProperties() {
    static const TPropertyTable table(
        &TComponent::PublishedProperties(),
        {
            MakeProperty<QZListComponents, std::int32_t>("count", &QZListComponents::count,
                                                         &QZListComponents::Setcount),
            MakeProperty<QZListComponents, bool>("OwnsObject", &QZListComponents::OwnsObject,
                                                 &QZListComponents::SetOwnsObject),
        });
    return table;
}

void QZListComponents::DefineProperties(TFiler& filer) {
    TComponent::DefineProperties(filer);
    filer.DefineBinaryProperty(
        "ListCompo", [this](TStream& stream) { ReadListCompo(stream); },
        [this](TStream& stream) { WriteListCompo(stream); }, true);
}

void QZListComponents::GetChildren(const std::function<void(TComponent&)>& proc) const {
    TComponent::GetChildren([this, &proc](TComponent& child) {
        if (componentList_->IndexOf(&child) < 0)
            proc(child);
    });
}

void QZListComponents::ReadListCompo(TStream& stream) {
    // The stored OwnsObject, read just before, decides how a still empty list holds items.
    if (componentList_->Count() == 0 && componentList_->OwnsObjects() != ownsObject_)
        MakeList(ownsObject_);
    const std::int32_t records = count_;
    for (std::int32_t i = 0; i < records; ++i) {
        std::unique_ptr<TComponent> component = ReadComponent(stream);
        componentList_->Add(component.get());
        TComponent* item = component.release();
        // Items of a list that does not own them belong to the holder, so none is lost.
        if (!componentList_->OwnsObjects())
            InsertComponent(item);
    }
}

void QZListComponents::WriteListCompo(TStream& stream) {
    // A copy: nothing may change the list while it is written.
    const std::vector<TComponent*> items = componentList_->Items();
    for (TComponent* item : items)
        WriteComponent(stream, *item);
}

} // namespace zr
