/*
 * Fills an in-memory dataset from a data packet or as an empty table, and logs the edits made
 * afterwards. Loading closes the dataset, parks the packet in pending_ and calls Open;
 * InternalOpen then takes the packet, or builds an empty table when creating_ is set, and raises
 * an error when neither holds. Opening from a packet and closing both empty the change log, so its
 * entries describe edits since the last load.
 */
#include "data/packet/ClientDataSet.h"

#include "data/table/DataError.h"
#include "platform/AsciiText.h"
#include "platform/Files.h"

#include <utility>

namespace zr {

namespace {

// Gives each row one value per field and converts the values kept as text to their field's
// type where they convert; a packet whose values are all stored already is left as it is.
void ConvertToStorage(const std::vector<TFieldDef>& defs, DataPacket& packet) {
    if (packet.stored) {
        return;
    }
    const std::size_t count = defs.size();
    packet.rows.SetWidth(count);
    // Conversions are gathered first and stored after the walk, so the row is not modified while
    // ForEachValue is going through it. The vector is reused from row to row.
    std::vector<std::pair<std::size_t, Variant>> converted;
    for (std::size_t r = 0; r < packet.rows.size(); ++r) {
        packet.rows.ForEachValue(r, [&](std::size_t column, const Variant& value) {
            const TFieldDef& def = defs[column];
            if (value.Type() == StorageType(def.DataType)) {
                return;
            }
            try {
                converted.emplace_back(column, ConvertForField(def, value));
            } catch (const DataError&) {
                // Kept as read: copying it into a typed field fails for that field only.
            }
        });
        for (auto& [column, value] : converted) {
            packet.rows.Set(r, column, std::move(value));
        }
        converted.clear();
    }
}

} // namespace

void TClientDataSet::CreateDataSet() {
    if (Active()) {
        throw DataError(msg::DataSetOpen);
    }
    if (FieldDefs().empty()) {
        for (int i = 0; i < FieldCount(); ++i) {
            FieldDefs().push_back(Fields(i).Def());
        }
    }
    if (FieldDefs().empty()) {
        throw DataError(msg::NoFieldDefs);
    }
    // InternalOpen looks at pending_ before creating_, so a leftover packet would be loaded
    // instead of an empty table being made.
    pending_.reset();
    changes_.clear();
    creating_ = true;
    try {
        Open();
    } catch (...) {
        // Left set, the flag would make a later plain Open create an empty table instead of
        // raising NoDataProvider.
        creating_ = false;
        throw;
    }
    creating_ = false;
}

void TClientDataSet::InternalOpen() {
    if (pending_) {
        // Moving the packet out first leaves pending_ null even if opening throws, so one packet
        // serves one opening.
        std::unique_ptr<DataPacket> packet = std::move(pending_);
        OpenFromPacket(std::move(*packet));
        return;
    }
    if (!creating_) {
        throw DataError(msg::NoDataProvider);
    }
    CreateFields();
    SetRecords(RecordStore(static_cast<std::size_t>(FieldCount())));
}

void TClientDataSet::InternalClose() {
    TDataSet::InternalClose();
    changes_.clear();
}

void TClientDataSet::OpenFromPacket(DataPacket packet) {
    const bool persistent = FieldCount() > 0;
    if (persistent) {
        RecordStore records(static_cast<std::size_t>(FieldCount()));
        records.reserve(packet.rows.size());
        // Persistent fields stay; each takes the packet's column of its name, converted.
        std::vector<int> source(static_cast<std::size_t>(FieldCount()), -1);
        // Maps each field to a packet column, first match winning and -1 meaning none. Fields B,
        // A, C over columns A, B give 1, 0, -1.
        for (int i = 0; i < FieldCount(); ++i) {
            for (std::size_t j = 0; j < packet.fields.size(); ++j) {
                if (SameTextAscii(Fields(i).FieldName(), packet.fields[j].Name)) {
                    source[static_cast<std::size_t>(i)] = static_cast<int>(j);
                    break;
                }
            }
        }
        for (std::size_t r = 0; r < packet.rows.size(); ++r) {
            const RecordView row = packet.rows[r];
            Record record(static_cast<std::size_t>(FieldCount()));
            for (int i = 0; i < FieldCount(); ++i) {
                const int j = source[static_cast<std::size_t>(i)];
                // No matching column, or a row too short to reach it, leaves the value null.
                if (j < 0 || static_cast<std::size_t>(j) >= row.size()) {
                    continue;
                }
                try {
                    record[static_cast<std::size_t>(i)] =
                        ConvertForField(Fields(i).Def(), row[static_cast<std::size_t>(j)]);
                } catch (const DataError&) {
                    // The value stays null: a persistent field only holds its own type.
                }
            }
            records.push_back(std::move(record));
        }
        SetRecords(std::move(records));
    } else {
        FieldDefs() = std::move(packet.fields);
        // The fields and the conversion both rely on the definitions just moved in, and the rows
        // must be converted before they are handed over.
        CreateFields();
        ConvertToStorage(FieldDefs(), packet);
        SetRecords(std::move(packet.rows));
    }
    changes_.clear();
}

void TClientDataSet::LoadFromFile(const std::string& fileName) {
    LoadFromPacket(LoadDataPacketFile(fileName));
}

void TClientDataSet::LoadFromFile(const std::string& fileName,
                                  const std::vector<std::string>& onlyFields) {
    LoadFromPacket(LoadDataPacketFile(fileName, &onlyFields));
}

void TClientDataSet::LoadFromPacket(const DataPacket& packet) {
    // Works on a copy, so the caller's packet stays intact.
    LoadFromPacket(DataPacket(packet));
}

void TClientDataSet::LoadFromPacket(DataPacket&& packet) {
    Close();
    pending_ = std::make_unique<DataPacket>(std::move(packet));
    try {
        Open();
    } catch (...) {
        // Without this, a packet whose opening failed before InternalOpen took it would be loaded
        // by the next Open.
        pending_.reset();
        throw;
    }
}

void TClientDataSet::SaveToFile(const std::string& fileName) const {
    CheckActive();
    std::vector<TFieldDef> defs;
    defs.reserve(static_cast<std::size_t>(FieldCount()));
    for (int i = 0; i < FieldCount(); ++i) {
        defs.push_back(Fields(i).Def());
    }
    WriteFileAtomically(fileName, WriteDataPacket(defs, Records()));
}

DataPacket TClientDataSet::ToPacket() const {
    CheckActive();
    DataPacket packet;
    for (int i = 0; i < FieldCount(); ++i) {
        packet.fields.push_back(Fields(i).Def());
    }
    packet.rows = Records();
    return packet;
}

void TClientDataSet::RecordPosted(int recordIndex, bool inserted, const Record* original) {
    if (!logChanges_) {
        return;
    }
    Change change;
    // The entry holds its own copy of the record, so later edits do not alter it. Each post adds
    // an entry: editing one record twice logs two changes.
    change.current = Records().Copy(static_cast<std::size_t>(recordIndex));
    change.kind = inserted ? ChangeKind::Inserted : ChangeKind::Modified;
    if (original != nullptr) {
        change.original = *original;
    }
    changes_.push_back(std::move(change));
}

void TClientDataSet::RecordDeleted(int, const Record& original) {
    if (!logChanges_) {
        return;
    }
    Change change;
    change.kind = ChangeKind::Deleted;
    // Only the old values are kept; current stays empty.
    change.original = original;
    changes_.push_back(std::move(change));
}

} // namespace zr
