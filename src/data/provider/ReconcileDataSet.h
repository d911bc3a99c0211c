#pragma once

#include "data/provider/Delta.h"
#include "data/table/DataSet.h"

#include <vector>

namespace zr {

// The record of one refused change, as a reconcile handler or dialog sees it: an open dataset
// with the fields of the delta and one record holding the values the change wanted to write
// (the original values for a deletion), and both versions of every field.
class TReconcileDataSet : public TDataSet {
public:
    TReconcileDataSet(const TDelta& delta, const TDeltaRecord& change);

    TUpdateKind UpdateKind() const { return kind_; }
    // Values before the change (null for an insertion) and after it (null for a deletion).
    Variant OldValue(int fieldIndex) const;
    Variant NewValue(int fieldIndex) const;

protected:
    void InternalOpen() override;

private:
    TUpdateKind kind_;
    std::vector<Variant> old_;
    std::vector<Variant> new_;
};

} // namespace zr
