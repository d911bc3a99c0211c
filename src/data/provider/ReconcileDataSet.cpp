/*
 * Presents one refused change as a one-record dataset. The constructor copies both value lists and
 * the delta's field definitions, then opens itself, which loads the record through InternalOpen.
 */
#include "data/provider/ReconcileDataSet.h"

namespace zr {

TReconcileDataSet::TReconcileDataSet(const TDelta& delta, const TDeltaRecord& change)
    : kind_(change.UpdateKind), old_(change.OldValues), new_(change.NewValues) {
    for (const TDeltaField& field : delta.Fields) {
        TFieldDef def = field.Def;
        def.Required = false; // only shown, never posted
        def.ReadOnly = false;
        FieldDefs().push_back(def);
    }
    // An insertion or deletion may lack one of the lists; padding gives each field a value and
    // must come before Open copies the record.
    old_.resize(delta.Fields.size());
    new_.resize(delta.Fields.size());
    Open();
}

// An index outside the list, such as -1, gives an empty Variant.
Variant TReconcileDataSet::OldValue(int fieldIndex) const {
    return fieldIndex >= 0 && fieldIndex < static_cast<int>(old_.size()) ? old_[fieldIndex]
                                                                         : Variant();
}

Variant TReconcileDataSet::NewValue(int fieldIndex) const {
    return fieldIndex >= 0 && fieldIndex < static_cast<int>(new_.size()) ? new_[fieldIndex]
                                                                         : Variant();
}

void TReconcileDataSet::InternalOpen() {
    Records().clear();
    Records().push_back(kind_ == TUpdateKind::ukDelete ? old_ : new_);
}

} // namespace zr
