#pragma once

#include "data/table/Field.h"
#include "data/table/RecordStore.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

enum class DataSetState { Inactive, Browse, Edit, Insert };

class TDataSet;

// What observers (the data-aware widgets) are told.
enum class DataSetChange {
    Opened,       // the dataset was opened
    Closed,       // the dataset was closed
    Scrolled,     // another record became current
    StateChanged, // browse / edit / insert changed
    FieldChanged, // a field of the current record got a new value (field given)
    DataChanged,  // records were added, deleted or posted: a list view must refresh
    UpdateRecord, // about to post: controls write their pending text into the fields
};

class IDataSetObserver {
public:
    virtual ~IDataSetObserver() = default;
    virtual void DataSetChanged(TDataSet& dataSet, DataSetChange change, const TField* field) = 0;
};

using DataSetNotifyEvent = std::function<void(TDataSet&)>;

// An in-memory table: named, typed fields, an ordered list of records with a cursor, and the
// browse / edit / insert editing states.
//
// An insertion places the new record right after the current one (at the start of an empty
// table); Append places it at the end. Insert, Append and every cursor move first leave edit or
// insert mode as CheckBrowseMode does: a changed record is posted, an unchanged one abandoned;
// a failed post raises and leaves the state and the cursor as they were. During an insertion
// RecNo is the position the new record will take.
class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // --- Structure ---
    std::vector<TFieldDef>& FieldDefs() { return fieldDefs_; }
    const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
    // Adds a persistent field (and its definition); the dataset must be closed.
    TField& AddField(const TFieldDef& def);
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    // Field at a position from 0; raises DataError("Indice de liste hors limites (n)").
    TField& Fields(int index) const;
    // First field of that name, letter case ignored; nullptr when none.
    TField* FindField(const std::string& name) const;
    // As FindField; raises DataError("Champ '<name>' non trouvé").
    TField& FieldByName(const std::string& name) const;

    // --- Opening ---
    bool Active() const { return state_ != DataSetState::Inactive; }
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    DataSetState State() const { return state_; }

    // --- Cursor ---
    int RecordCount() const { return static_cast<int>(records_.size()); }
    bool IsEmpty() const { return records_.empty(); }
    int RecNo() const; // 1-based; 0 when empty
    void SetRecNo(int recNo);
    void First();
    void Next();
    void Last();
    bool Eof() const { return eof_; }

    // --- Editing ---
    void Insert();
    void Append();
    void Edit();
    // Stores the record being edited or inserted. The values of fields the edit left unchanged
    // stay where they are, so a view of their text taken before the post remains valid.
    void Post();
    void Cancel();
    void Delete();
    // Posts a modified record, cancels an unmodified one; nothing in browse mode.
    void CheckBrowseMode();
    // True once a field of the record being edited or inserted was written.
    bool Modified() const { return modified_; }

    // --- Events ---
    DataSetNotifyEvent BeforeInsert;
    DataSetNotifyEvent OnNewRecord;
    DataSetNotifyEvent AfterInsert;
    DataSetNotifyEvent BeforePost;
    DataSetNotifyEvent AfterPost;
    DataSetNotifyEvent AfterCancel;
    DataSetNotifyEvent BeforeDelete;
    DataSetNotifyEvent AfterDelete;
    DataSetNotifyEvent AfterOpen;
    DataSetNotifyEvent AfterClose;
    DataSetNotifyEvent AfterScroll;

    // --- Observers (not owned; remove before destruction) ---
    void AddObserver(IDataSetObserver* observer);
    void RemoveObserver(IDataSetObserver* observer);
    // While controls are disabled (calls nest), observers are told nothing but UpdateRecord;
    // the last EnableControls tells them once of what they missed. A walk over many records
    // then costs the list view one refresh instead of one per record.
    void DisableControls() { ++controlsDisabled_; }
    void EnableControls();

    // --- For list views: read any stored record without moving the cursor ---
    // Value of field fieldIndex in stored record recordIndex (from 0); null when out of range.
    const Variant& RecordValue(int recordIndex, int fieldIndex) const;

    // --- Used by TField ---
    const Variant& CurrentValue(int fieldIndex) const;
    void StoreValue(int fieldIndex, Variant value);

protected:
    // Called by SetActive(true) after the fields exist: fill records_ (default: nothing).
    virtual void InternalOpen();
    // Called by SetActive(false) (default: drops the records).
    virtual void InternalClose();
    // Creates the fields from FieldDefs when there are no persistent fields.
    void CreateFields();
    // Hooks for the change log of TClientDataSet.
    virtual void RecordPosted(int recordIndex, bool inserted, const Record* original);
    virtual void RecordDeleted(int recordIndex, const Record& original);

    void Notify(DataSetChange change, const TField* field = nullptr);
    RecordStore& Records() { return records_; }
    const RecordStore& Records() const { return records_; }
    void SetState(DataSetState state);
    void CheckActive() const;
    // Drops every field (used before a load replaces the structure); the dataset is closed.
    void ClearFields();
    // Replaces the records of an opening dataset.
    void SetRecords(RecordStore records) { records_ = std::move(records); }

private:
    // Insert (atEnd false) and Append (atEnd true).
    void StartInsertion(bool atEnd);
    // Post without telling the observers again when CheckBrowseMode just did.
    void DoPost(bool updateRecord);

    std::vector<TFieldDef> fieldDefs_;
    std::vector<std::unique_ptr<TField>> fields_;
    RecordStore records_;
    int current_ = -1;     // index into records_, -1 when empty
    Record editBuffer_;    // the record being edited or inserted
    int insertIndex_ = -1; // where an insertion goes
    bool eof_ = true;
    bool modified_ = false;
    bool defaultFields_ = false; // fields made from FieldDefs, dropped at closing
    DataSetState state_ = DataSetState::Inactive;
    std::vector<IDataSetObserver*> observers_;
    int controlsDisabled_ = 0;
    unsigned missedChanges_ = 0; // bit per DataSetChange held back while controls are disabled
};

// Disables a dataset's controls for the lifetime of the guard.
class TDisabledControls {
public:
    explicit TDisabledControls(TDataSet& dataSet) : dataSet_(dataSet) {
        dataSet_.DisableControls();
    }
    ~TDisabledControls() { dataSet_.EnableControls(); }
    TDisabledControls(const TDisabledControls&) = delete;
    TDisabledControls& operator=(const TDisabledControls&) = delete;

private:
    TDataSet& dataSet_;
};

} // namespace zr
