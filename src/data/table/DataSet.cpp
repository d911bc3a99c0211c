/*
 * Keeps a table of records in memory with a cursor, and lets one record at a time be edited or
 * inserted. Edits go to editBuffer_ and reach records_ only when DoPost succeeds, so Cancel just
 * drops the buffer. Cursor moves and insertions first pass through CheckBrowseMode, which posts or
 * abandons the pending record. Changes are told twice: to observers through Notify, which can hold
 * them back while controls are disabled, and to the event handlers through Fire. Derived classes
 * supply records in InternalOpen and follow changes through RecordPosted and RecordDeleted.
 */
#include "data/table/DataSet.h"

#include "data/table/DataError.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <cctype>

namespace zr {

namespace {

// CurrentValue and RecordValue return references, so a missing value needs an object that outlives
// the call.
const Variant kNull{};

// For the required-field check an empty text counts as no value, while zero and false count as
// values.
bool IsEmptyValue(const Variant& value) {
    if (value.IsNull()) {
        return true;
    }
    return value.Type() == VarType::String && value.AsString().empty();
}

void Fire(const DataSetNotifyEvent& event, TDataSet& dataSet) {
    if (event) {
        event(dataSet);
    }
}

} // namespace

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() = default;

// --- Structure ---

TField& TDataSet::AddField(const TFieldDef& def) {
    if (Active()) {
        throw DataError(msg::DataSetOpen);
    }
    // Fields made from the definitions give way to the first persistent field; references to them
    // end here.
    if (defaultFields_) {
        fields_.clear();
        defaultFields_ = false;
    }
    // A definition of the same name is kept as it is; the new field is still built from def.
    const bool known = std::any_of(fieldDefs_.begin(), fieldDefs_.end(), [&](const TFieldDef& d) {
        return SameTextAscii(d.Name, def.Name);
    });
    if (!known) {
        fieldDefs_.push_back(def);
    }
    // FieldCount() is read before the field is added, so it is the field's own position in
    // fields_.
    fields_.push_back(std::make_unique<TField>(*this, def, FieldCount()));
    return *fields_.back();
}

TField& TDataSet::Fields(int index) const {
    if (index < 0 || index >= FieldCount()) {
        throw DataError(Format(msg::ListIndexError, std::to_string(index)));
    }
    return *fields_[static_cast<std::size_t>(index)];
}

TField* TDataSet::FindField(const std::string& name) const {
    for (const auto& field : fields_) {
        if (SameTextAscii(field->FieldName(), name)) {
            return field.get();
        }
    }
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
    TField* field = FindField(name);
    if (field == nullptr) {
        throw DataError(Format(msg::FieldNotFound, name));
    }
    return *field;
}

// Existing fields win, so InternalOpen may create them itself and the later call from SetActive
// does nothing.
void TDataSet::CreateFields() {
    if (!fields_.empty()) {
        return;
    }
    for (const TFieldDef& def : fieldDefs_) {
        fields_.push_back(std::make_unique<TField>(*this, def, FieldCount()));
    }
    defaultFields_ = true;
}

void TDataSet::ClearFields() {
    fields_.clear();
    defaultFields_ = false;
}

// --- Opening ---

void TDataSet::SetActive(bool value) {
    if (value == Active()) {
        return;
    }
    if (value) {
        // The state stays Inactive until everything has succeeded, and observers have been told
        // nothing yet, so a failure only has to undo the records and the default fields.
        // InternalOpen runs before CreateFields and can therefore still fill the field
        // definitions.
        try {
            InternalOpen();
            CreateFields();
            if (fields_.empty()) {
                throw DataError(msg::NoFieldDefs);
            }
        } catch (...) {
            records_.clear();
            if (defaultFields_) {
                ClearFields();
            }
            throw;
        }
        // Each record has a value for each field (null where the records had none).
        if (records_.empty() ? records_.Width() != fields_.size()
                             : records_.Width() < fields_.size()) {
            // Records are only ever widened: 5 fields over records of 3 values give 5, while 3
            // fields over records of 5 keep all 5. An empty store takes exactly the number of
            // fields.
            records_.SetWidth(fields_.size());
        }
        current_ = records_.empty() ? -1 : 0;
        eof_ = records_.empty();
        modified_ = false;
        state_ = DataSetState::Browse;
        Notify(DataSetChange::Opened);
        Fire(AfterOpen, *this);
        if (!records_.empty()) {
            Fire(AfterScroll, *this);
        }
    } else {
        // Closing drops a pending edit without posting it.
        editBuffer_.clear();
        modified_ = false;
        InternalClose();
        records_.clear();
        state_ = DataSetState::Inactive;
        current_ = -1;
        eof_ = true;
        Notify(DataSetChange::Closed);
        // Default fields go only after observers have heard of the closing, so they can still
        // reach them while being told. AfterClose no longer finds these fields.
        if (defaultFields_) {
            ClearFields();
        }
        Fire(AfterClose, *this);
    }
}

void TDataSet::InternalOpen() {}

void TDataSet::InternalClose() {
    records_.clear();
}

void TDataSet::CheckActive() const {
    if (!Active()) {
        throw DataError(msg::DataSetClosed);
    }
}

void TDataSet::SetState(DataSetState state) {
    if (state_ != state) {
        state_ = state;
        Notify(DataSetChange::StateChanged);
    }
}

// --- Cursor ---

int TDataSet::RecNo() const {
    if (state_ == DataSetState::Insert) {
        return insertIndex_ + 1;
    }
    return current_ + 1;
}

void TDataSet::SetRecNo(int recNo) {
    CheckActive();
    // Leaving edit mode comes before the range test, because posting an insertion changes both the
    // record count and the cursor. A number out of range is ignored without an error.
    CheckBrowseMode();
    if (recNo < 1 || recNo > RecordCount() || recNo == current_ + 1) {
        return;
    }
    current_ = recNo - 1;
    eof_ = false;
    Notify(DataSetChange::Scrolled);
    Fire(AfterScroll, *this);
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    current_ = records_.empty() ? -1 : 0;
    eof_ = records_.empty();
    Notify(DataSetChange::Scrolled);
    Fire(AfterScroll, *this);
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    current_ = RecordCount() - 1;
    // Eof is true at once although the cursor is on the last record, unlike Next, which needs one
    // more call.
    eof_ = true;
    Notify(DataSetChange::Scrolled);
    Fire(AfterScroll, *this);
}

void TDataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    if (current_ + 1 < RecordCount()) {
        ++current_;
        eof_ = false;
        Notify(DataSetChange::Scrolled);
        Fire(AfterScroll, *this);
    } else {
        // Only a failed step past the last record sets Eof, and the cursor stays there. With 3
        // records, the third Next after First sets it, so a loop until Eof visits all three.
        // Observers are not told, as no other record became current.
        eof_ = true;
    }
}

// --- Editing ---

void TDataSet::Insert() {
    StartInsertion(false);
}

void TDataSet::Append() {
    StartInsertion(true);
}

void TDataSet::StartInsertion(bool atEnd) {
    CheckActive();
    // This may post a record and move the cursor, from which insertIndex_ is computed below. With
    // 5 records and the cursor on index 1, Insert gives index 2, which RecNo shows as 3.
    CheckBrowseMode();
    Fire(BeforeInsert, *this);
    // A new record goes right after the current one (first in an empty table), or at the end.
    insertIndex_ = atEnd ? RecordCount() : (records_.empty() ? 0 : current_ + 1);
    editBuffer_.assign(fields_.size(), Variant());
    modified_ = false;
    eof_ = atEnd;
    SetState(DataSetState::Insert);
    // The buffer and the Insert state are in place before OnNewRecord so that the handler can
    // store default values. If it raises, the dataset returns to browse mode with the cursor where
    // it was.
    try {
        Fire(OnNewRecord, *this);
    } catch (...) {
        editBuffer_.clear();
        modified_ = false;
        SetState(DataSetState::Browse);
        throw;
    }
    // Defaults stored by OnNewRecord do not count as changes: a new record the user leaves
    // untouched is abandoned by CheckBrowseMode, not posted.
    modified_ = false;
    Notify(DataSetChange::DataChanged);
    Fire(AfterInsert, *this);
    Fire(AfterScroll, *this);
}

void TDataSet::Edit() {
    CheckActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        return;
    }
    // Editing an empty table starts an insertion instead.
    if (records_.empty()) {
        Insert();
        return;
    }
    editBuffer_ = records_.Copy(static_cast<std::size_t>(current_));
    modified_ = false;
    SetState(DataSetState::Edit);
}

void TDataSet::Post() {
    DoPost(true);
}

void TDataSet::DoPost(bool updateRecord) {
    CheckActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        throw DataError(msg::NotEditing);
    }
    if (updateRecord) {
        Notify(DataSetChange::UpdateRecord);
    }
    Fire(BeforePost, *this);
    // Runs after BeforePost, so that handler can still fill a required field. An error raised here
    // leaves the buffer and the state intact, and the user can correct the record and post again.
    for (const auto& field : fields_) {
        if (field->Required() &&
            IsEmptyValue(editBuffer_[static_cast<std::size_t>(field->Index())])) {
            throw FieldRequiredError(Format(msg::FieldRequired, field->FieldName()),
                                     field->FieldName());
        }
    }
    // The hooks below run while the state is still Insert or Edit and the buffer is already empty,
    // so CurrentValue gives null in them; an override must read the stored record by its index.
    if (state_ == DataSetState::Insert) {
        const int position = std::clamp(insertIndex_, 0, RecordCount());
        records_.insert(static_cast<std::size_t>(position), std::move(editBuffer_));
        current_ = position;
        editBuffer_.clear();
        RecordPosted(position, true, nullptr);
    } else {
        // The old record lives only until the end of this block, so RecordPosted must copy what it
        // wants to keep.
        const Record original =
            records_.Replace(static_cast<std::size_t>(current_), std::move(editBuffer_));
        editBuffer_.clear();
        RecordPosted(current_, false, &original);
    }
    insertIndex_ = -1;
    modified_ = false;
    eof_ = false;
    SetState(DataSetState::Browse);
    Notify(DataSetChange::DataChanged);
    Fire(AfterPost, *this);
}

void TDataSet::Cancel() {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        return;
    }
    editBuffer_.clear();
    insertIndex_ = -1;
    modified_ = false;
    // The cursor did not move during the edit or insertion, so the former record is current again.
    eof_ = records_.empty();
    SetState(DataSetState::Browse);
    Notify(DataSetChange::DataChanged);
    Fire(AfterCancel, *this);
}

void TDataSet::Delete() {
    CheckActive();
    // An insertion has no stored record to remove: it is cancelled, and the delete events do not
    // fire.
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (records_.empty()) {
        throw DataError(msg::DataSetEmpty);
    }
    Fire(BeforeDelete, *this);
    // Read after BeforeDelete, whose handler may have moved the cursor.
    const int position = current_;
    const Record original = records_.erase(static_cast<std::size_t>(position));
    editBuffer_.clear();
    modified_ = false;
    // The following record takes the place of the deleted one. Deleting index 2 of 3 gives min(2,
    // 1) = 1, the new last record; deleting the only one gives -1, which means empty.
    current_ = std::min(position, RecordCount() - 1);
    eof_ = records_.empty();
    RecordDeleted(position, original);
    SetState(DataSetState::Browse);
    Notify(DataSetChange::DataChanged);
    Fire(AfterDelete, *this);
    Fire(AfterScroll, *this);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        return;
    }
    // Must come before modified_ is tested: text still pending in a control sets it through
    // StoreValue, and would otherwise be lost with Cancel. DoPost(false) then avoids asking the
    // controls a second time.
    Notify(DataSetChange::UpdateRecord);
    if (modified_) {
        DoPost(false);
    } else {
        Cancel();
    }
}

void TDataSet::RecordPosted(int, bool, const Record*) {}

void TDataSet::RecordDeleted(int, const Record&) {}

// --- Observers ---

void TDataSet::AddObserver(IDataSetObserver* observer) {
    // An observer added twice is kept once, so it hears each change once and one removal is
    // enough.
    if (observer != nullptr &&
        std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void TDataSet::RemoveObserver(IDataSetObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void TDataSet::EnableControls() {
    // A surplus call is ignored without making the counter negative, and within nested calls only
    // the last one goes on.
    if (controlsDisabled_ == 0 || --controlsDisabled_ > 0 || missedChanges_ == 0) {
        return;
    }
    // Taken and cleared before anything is told, since an observer may disable the controls again
    // and collect new changes.
    const unsigned missed = missedChanges_;
    missedChanges_ = 0;
    const auto was = [missed](DataSetChange change) {
        return (missed & (1u << static_cast<unsigned>(change))) != 0;
    };
    // The final state decides what is replayed: a dataset opened and then closed reports only
    // Closed, one closed and reopened reports Opened without Closed.
    if (!Active()) {
        if (was(DataSetChange::Closed)) {
            Notify(DataSetChange::Closed);
        }
        return;
    }
    if (was(DataSetChange::Opened)) {
        Notify(DataSetChange::Opened);
    }
    if (was(DataSetChange::StateChanged)) {
        Notify(DataSetChange::StateChanged);
    }
    // A missed field change is covered by the refresh of the whole record.
    if (was(DataSetChange::DataChanged) || was(DataSetChange::FieldChanged)) {
        Notify(DataSetChange::DataChanged);
    }
    if (was(DataSetChange::Scrolled)) {
        Notify(DataSetChange::Scrolled);
    }
}

void TDataSet::Notify(DataSetChange change, const TField* field) {
    if (observers_.empty()) {
        return;
    }
    // UpdateRecord is never held back, because posting depends on the controls writing their text
    // now. Other changes set one bit each, however often they occur: Scrolled, value 2, sets bit
    // value 4.
    if (controlsDisabled_ > 0 && change != DataSetChange::UpdateRecord) {
        missedChanges_ |= 1u << static_cast<unsigned>(change);
        return;
    }
    // An observer may remove itself (or another) while being told.
    const std::vector<IDataSetObserver*> observers = observers_;
    // The copy keeps the loop valid when the list changes. Looking each observer up again skips
    // one removed meanwhile, which may no longer exist; one added meanwhile is first told of the
    // next change.
    for (IDataSetObserver* observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
            observer->DataSetChanged(*this, change, field);
        }
    }
}

// --- Values ---

const Variant& TDataSet::CurrentValue(int fieldIndex) const {
    const auto index = static_cast<std::size_t>(fieldIndex);
    // While editing, values come from the buffer, whereas RecordValue keeps showing the stored
    // record until the post.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        return index < editBuffer_.size() ? editBuffer_[index] : kNull;
    }
    if (current_ < 0 || current_ >= RecordCount()) {
        return kNull;
    }
    return records_.Value(static_cast<std::size_t>(current_), index);
}

const Variant& TDataSet::RecordValue(int recordIndex, int fieldIndex) const {
    if (recordIndex < 0 || recordIndex >= RecordCount() || fieldIndex < 0) {
        return kNull;
    }
    const auto index = static_cast<std::size_t>(fieldIndex);
    return records_.Value(static_cast<std::size_t>(recordIndex), index);
}

void TDataSet::StoreValue(int fieldIndex, Variant value) {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        throw DataError(msg::NotEditing);
    }
    const auto index = static_cast<std::size_t>(fieldIndex);
    // A negative fieldIndex is caught too: cast to an unsigned type, -1 becomes the largest value.
    if (index >= editBuffer_.size()) {
        throw DataError(Format(msg::ListIndexError, std::to_string(fieldIndex)));
    }
    editBuffer_[index] = std::move(value);
    // Set even when the new value equals the old one, so such a record is still posted.
    modified_ = true;
    Notify(DataSetChange::FieldChanged, fields_[index].get());
}

} // namespace zr
