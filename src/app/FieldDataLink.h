#pragma once

#include "data/table/DataSet.h"

#include <functional>
#include <string>

namespace zr {

// Binds one control to one field of a table's current record: the control is told to show the
// value whenever the record, the state or the field changes, and to write what it holds just
// before a post.
class TFieldDataLink : public IDataSetObserver {
public:
    TFieldDataLink() = default;
    ~TFieldDataLink() override;
    TFieldDataLink(const TFieldDataLink&) = delete;
    TFieldDataLink& operator=(const TFieldDataLink&) = delete;

    // Attaches to dataSet's field fieldName (raises when the field does not exist).
    void SetDataField(TDataSet* dataSet, const std::string& fieldName);
    void Detach();

    TDataSet* DataSet() const { return dataSet_; }
    TField* Field() const { return field_; }

    // Starts editing the current record (an empty table gets a new record). The control that
    // asks keeps what it shows: it is not told of the state change this causes.
    void Edit();
    bool Editing() const;

    // Show the field's current value.
    std::function<void()> OnDataChange;
    // Write the control's pending value into the field (may raise).
    std::function<void()> OnUpdateData;

    void DataSetChanged(TDataSet& dataSet, DataSetChange change, const TField* field) override;

private:
    TDataSet* dataSet_ = nullptr;
    TField* field_ = nullptr;
    bool inEdit_ = false;
};

} // namespace zr
