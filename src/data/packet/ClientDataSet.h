#pragma once

#include "data/packet/DataPacket.h"
#include "data/table/DataSet.h"

#include <memory>
#include <string>
#include <vector>

namespace zr {

struct TIndexDef {
    std::string Name;
    std::string Fields;
};

// The client dataset: an in-memory table created from its field definitions or loaded from a
// data packet file, with an optional change log.
class TClientDataSet : public TDataSet {
public:
    TClientDataSet() = default;

    // Creates the table empty from its field definitions (or persistent fields) and opens it.
    // Raises DataError when the dataset is open or has no field definitions.
    void CreateDataSet();

    // Replaces fields and records with those of the data packet file, and opens the dataset.
    // Raises DataPacketError / FileError.
    void LoadFromFile(const std::string& fileName);
    // The same keeping only the fields of those names (letter case ignored) and their values.
    void LoadFromFile(const std::string& fileName, const std::vector<std::string>& onlyFields);
    void LoadFromPacket(const DataPacket& packet);
    void LoadFromPacket(DataPacket&& packet);
    // Writes the whole table as an XML data packet, atomically (the old file stays whole when
    // the write fails). Raises FileError('Impossible de créer le fichier "%s". %s').
    void SaveToFile(const std::string& fileName) const;
    DataPacket ToPacket() const;

    // Change log: on by default; when off, edits change the records and nothing is recorded.
    bool LogChanges() const { return logChanges_; }
    void SetLogChanges(bool value) { logChanges_ = value; }
    int ChangeCount() const { return static_cast<int>(changes_.size()); }
    void MergeChangeLog() { changes_.clear(); }

    // Properties kept for callers that reset a dataset's view.
    std::string Filter;
    bool Filtered = false;
    std::vector<TIndexDef> IndexDefs;
    std::string IndexName;
    std::string CommandText;

protected:
    enum class ChangeKind { Inserted, Modified, Deleted };
    struct Change {
        ChangeKind kind;
        Record original; // before the change (empty for an insertion)
        Record current;  // after the change (empty for a deletion)
    };
    const std::vector<Change>& Changes() const { return changes_; }
    // For a derived dataset that writes its changes somewhere and keeps only the refused ones.
    std::vector<Change>& Changes() { return changes_; }
    // True while an opening takes a loaded packet or creates the table empty.
    bool HasPendingPacket() const { return pending_ != nullptr || creating_; }

    // Opens from the packet given to LoadFromPacket, or empty for CreateDataSet; raises
    // "Fournisseur ou paquet de données manquant" otherwise. A provider overrides this and
    // calls OpenFromPacket with what it fetched.
    void InternalOpen() override;
    void InternalClose() override;
    // Takes the packet's fields (kept persistent fields are filled by name instead) and rows.
    // Only from InternalOpen.
    void OpenFromPacket(DataPacket packet);
    void RecordPosted(int recordIndex, bool inserted, const Record* original) override;
    void RecordDeleted(int recordIndex, const Record& original) override;

private:
    bool logChanges_ = true;
    bool creating_ = false;
    std::unique_ptr<DataPacket> pending_; // the packet the next opening takes
    std::vector<Change> changes_;
};

} // namespace zr
