/*
 * Flattens inherited and own properties into one pointer list searched linearly; the base table
 * must outlive this one.
 */
#include "data/component/PropertyTable.h"

namespace zr {

TPropertyTable::TPropertyTable(const TPropertyTable* base, std::initializer_list<TPropertyInfo> own)
    : own_(own) {
    if (base != nullptr)
        all_ = base->All();
    // own_ must not change afterwards, or these pointers would dangle.
    for (const TPropertyInfo& info : own_)
        all_.push_back(&info);
}

const TPropertyInfo* TPropertyTable::Find(const std::string& name) const {
    for (const TPropertyInfo* info : all_)
        if (info->name == name)
            return info;
    return nullptr;
}

} // namespace zr
