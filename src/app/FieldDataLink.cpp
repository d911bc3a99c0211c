/*
 * Relays a table's notifications to one control through two callbacks: OnUpdateData to write its
 * value, OnDataChange to show the field's. SetDataField starts the relay and Detach ends it; Edit
 * mutes part of it while it runs.
 */
#include "app/FieldDataLink.h"

namespace zr {

TFieldDataLink::~TFieldDataLink() {
    Detach();
}

void TFieldDataLink::SetDataField(TDataSet* dataSet, const std::string& fieldName) {
    Detach();
    if (dataSet == nullptr) {
        return;
    }
    // Looked up before anything is stored or observed: if the name raises, the link stays
    // detached.
    field_ = &dataSet->FieldByName(fieldName);
    dataSet_ = dataSet;
    dataSet_->AddObserver(this);
    if (OnDataChange) {
        OnDataChange();
    }
}

void TFieldDataLink::Detach() {
    if (dataSet_ != nullptr) {
        dataSet_->RemoveObserver(this);
    }
    dataSet_ = nullptr;
    field_ = nullptr;
}

void TFieldDataLink::Edit() {
    if (dataSet_ == nullptr || Editing()) {
        return;
    }
    inEdit_ = true;
    try {
        dataSet_->Edit();
    } catch (...) {
        // Left set, the flag would keep later scrolls and state changes from the control.
        inEdit_ = false;
        throw;
    }
    inEdit_ = false;
}

bool TFieldDataLink::Editing() const {
    return dataSet_ != nullptr &&
           (dataSet_->State() == DataSetState::Edit || dataSet_->State() == DataSetState::Insert);
}

void TFieldDataLink::DataSetChanged(TDataSet&, DataSetChange change, const TField* field) {
    switch (change) {
    case DataSetChange::UpdateRecord:
        if (OnUpdateData) {
            OnUpdateData();
        }
        return;
    case DataSetChange::FieldChanged:
        // A null field counts as a change to this one too; inEdit_ does not mute field changes.
        if (field != nullptr && field != field_) {
            return;
        }
        break;
    case DataSetChange::Closed:
    case DataSetChange::Opened:
    case DataSetChange::Scrolled:
    case DataSetChange::StateChanged:
    case DataSetChange::DataChanged:
        if (inEdit_) {
            return;
        }
        break;
    }
    if (OnDataChange) {
        OnDataChange();
    }
}

} // namespace zr
