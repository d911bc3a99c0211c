#include "data/provider/KVRClientDataSet.h"

#include "data/provider/DialogHooks.h"
#include "data/provider/NetWorkDatabaseException.h"
#include "data/provider/ReconcileDataSet.h"
#include "data/table/DataError.h"
#include "data/table/DataSetUtils.h"
#include "data/table/Field.h"
#include "platform/AsciiText.h"
#include "platform/Files.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>

namespace zr {

bool DefaultDetectNetworkErrors = false;

TKVRClientDataSet::TKVRClientDataSet() : self_(std::make_shared<TKVRClientDataSet*>(this)) {
    CommitEachAction = true;
    OnReconcileError = [this](TDataSet& dataSet, const EReconcileError& error,
                              TUpdateKind updateKind, TReconcileAction& action) {
        ReconcileErrorHandler(dataSet, error, updateKind, action);
    };
    networkErrorText_ = "unable to complete network";
    detectNetworkErrors_ = DefaultDetectNetworkErrors;
}

TKVRClientDataSet::~TKVRClientDataSet() = default;

// --- Network-failure conversion ---

template <class Body> void TKVRClientDataSet::ConvertNetworkErrors(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        if (DetectNetworkErrors() && IsNetworkError(e.what())) {
            throw TNetWorkDatabaseException(e.what(), 1);
        }
        throw;
    }
}

void TKVRClientDataSet::SetActive(bool value) {
    ConvertNetworkErrors([&] {
        if (value && LocalProvider != nullptr) {
            appServer_ = LocalProvider;
        }
        TClientDataSet::SetActive(value);
    });
}

void TKVRClientDataSet::InternalOpen() {
    ConvertNetworkErrors([&] {
        readCommand_.clear();
        if (appServer_ == nullptr || HasPendingPacket()) {
            TClientDataSet::InternalOpen();
            return;
        }
        TProviderPacket fetched = appServer_->GetRecords(CommandText);
        std::vector<TFieldDef> defs = fetched.Packet.fields;
        OpenFromPacket(std::move(fetched.Packet));
        readCommand_ = std::move(fetched.CommandText);
        // The provider's flags tell how each field is written back: the k-th field of a name
        // takes the flags of the k-th packet field of that name.
        std::vector<bool> taken(defs.size(), false);
        for (int i = 0; i < FieldCount(); ++i) {
            for (std::size_t j = 0; j < defs.size() && j < fetched.ProviderFlags.size(); ++j) {
                if (!taken[j] && SameTextAscii(defs[j].Name, Fields(i).FieldName())) {
                    Fields(i).ProviderFlags = fetched.ProviderFlags[j];
                    taken[j] = true;
                    break;
                }
            }
        }
    });
}

void TKVRClientDataSet::Execute() {
    ConvertNetworkErrors([&] {
        if (LocalProvider != nullptr) {
            appServer_ = LocalProvider;
        }
        if (appServer_ == nullptr) {
            throw DataError(msg::NoDataProvider);
        }
        appServer_->Execute(CommandText);
    });
}

bool TKVRClientDataSet::IsNetworkError(const std::string& message) {
    if (!DetectNetworkErrors()) {
        return false;
    }
    // Only A to Z are lowered; the text looked for is stored lower case.
    if (LowerAscii(message).find(networkErrorText_) == std::string::npos) {
        return false;
    }
    // Each connection is closed even when closing the other one failed.
    for (IDatabaseConnection* connection : {DatabaseConnection, SourceConnection}) {
        if (connection == nullptr) {
            continue;
        }
        try {
            connection->Close();
        } catch (...) {
            // Already lost: the answer stays true.
        }
    }
    return true;
}

// --- Commands ---

void TKVRClientDataSet::Reset() {
    Close();
    Filter.clear();
    Filtered = false;
    IndexDefs.clear();
    IndexName.clear();
}

void TKVRClientDataSet::ExecCommand(const std::string& command) {
    RunCommand(command, [this] { Execute(); });
}

void TKVRClientDataSet::OpenCommand(const std::string& command) {
    RunCommand(command, [this] { Open(); });
}

// With CommitEachAction each command runs in a transaction of its own (whatever was pending
// is committed first); without it a transaction is only started when none is active. Nothing
// is rolled back: a failure leaves the transaction as it is.
void TKVRClientDataSet::RunCommand(const std::string& command, const std::function<void()>& run) {
    if (TransactionDataSet != nullptr) {
        ITransaction& transaction = TransactionDataSet->Transaction();
        if (CommitEachAction && transaction.Active()) {
            transaction.Commit();
        }
        if (!transaction.Active()) {
            transaction.StartTransaction();
        }
    }
    Reset();
    CommandText = command;
    run();
    if (TransactionDataSet != nullptr && CommitEachAction) {
        TransactionDataSet->Transaction().Commit();
    }
}

Variant TKVRClientDataSet::GetValue(const std::string& command) {
    Variant result;
    OpenCommand(command);
    if (RecordCount() > 0) {
        result = Fields(0).Value();
    }
    return result;
}

void TKVRClientDataSet::SetText(const std::string& value) {
    Close();
    CommandText = value;
}

// --- Updates and reconcile errors ---

std::vector<TKVRClientDataSet::NetChange>
TKVRClientDataSet::NetChanges(std::vector<std::size_t>& netOfEntry) const {
    std::vector<NetChange> net;
    netOfEntry.assign(Changes().size(), 0);
    // The net changes a later change may follow on from (neither deleted nor undone), by the
    // hash of the values they leave: one look-up per change instead of a walk over the others.
    std::unordered_multimap<std::uint64_t, std::size_t> open;
    open.reserve(Changes().size());
    const auto forget = [&open](std::uint64_t hash, std::size_t index) {
        const auto [first, last] = open.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (it->second == index) {
                open.erase(it);
                return;
            }
        }
    };
    for (std::size_t i = 0; i < Changes().size(); ++i) {
        const Change& change = Changes()[i];
        // The record's earlier change is the latest one that left it exactly as this one
        // found it.
        std::size_t earlier = net.size();
        if (change.kind != ChangeKind::Inserted) {
            const auto [first, last] = open.equal_range(RecordStore::Hash(change.original));
            for (auto it = first; it != last; ++it) {
                if ((earlier == net.size() || it->second > earlier) &&
                    *net[it->second].current == change.original) {
                    earlier = it->second;
                }
            }
        }
        netOfEntry[i] = earlier;
        if (earlier == net.size()) {
            const std::uint64_t hash = RecordStore::Hash(change.current);
            net.push_back({change.kind, &change.original, &change.current, hash, false});
            if (change.kind != ChangeKind::Deleted) {
                open.emplace(hash, earlier);
            }
            continue;
        }
        NetChange& record = net[earlier];
        forget(record.currentHash, earlier);
        if (change.kind == ChangeKind::Modified) {
            // An insertion stays one with the last values; a modification keeps its original.
            record.current = &change.current;
            record.currentHash = RecordStore::Hash(change.current);
            open.emplace(record.currentHash, earlier);
        } else if (record.kind == ChangeKind::Inserted) {
            record.nothing = true; // inserted, then deleted
        } else {
            record.kind = ChangeKind::Deleted; // of the original values
            record.current = &change.current;  // none
        }
    }
    return net;
}

TKVRClientDataSet::PreparedDelta TKVRClientDataSet::PrepareDelta() const {
    std::vector<std::size_t> netOfEntry;
    const std::vector<NetChange> net = NetChanges(netOfEntry);
    PreparedDelta prepared;
    prepared.delta.CommandText = readCommand_;
    for (int i = 0; i < FieldCount(); ++i) {
        prepared.delta.Fields.push_back({Fields(i).Def(), Fields(i).ProviderFlags});
    }
    std::vector<int> deltaOfNet(net.size(), -1);
    prepared.delta.Records.reserve(net.size());
    for (std::size_t n = 0; n < net.size(); ++n) {
        const NetChange& record = net[n];
        if (record.nothing) {
            continue;
        }
        deltaOfNet[n] = static_cast<int>(prepared.delta.Records.size());
        TDeltaRecord deltaRecord;
        switch (record.kind) {
        case ChangeKind::Inserted:
            deltaRecord.UpdateKind = TUpdateKind::ukInsert;
            break;
        case ChangeKind::Modified:
            deltaRecord.UpdateKind = TUpdateKind::ukModify;
            break;
        case ChangeKind::Deleted:
            deltaRecord.UpdateKind = TUpdateKind::ukDelete;
            break;
        }
        deltaRecord.OldValues = *record.original;
        deltaRecord.NewValues = *record.current;
        prepared.delta.Records.push_back(std::move(deltaRecord));
    }
    prepared.deltaOfEntry.reserve(netOfEntry.size());
    for (const std::size_t n : netOfEntry) {
        prepared.deltaOfEntry.push_back(deltaOfNet[n]);
    }
    return prepared;
}

int TKVRClientDataSet::ApplyUpdates(int maxErrors) {
    CheckBrowseMode();
    if (LocalProvider != nullptr) {
        appServer_ = LocalProvider;
    }
    if (appServer_ == nullptr) {
        throw DataError(msg::NoDataProvider);
    }
    if (Changes().empty()) {
        return 0;
    }

    const PreparedDelta prepared = PrepareDelta();
    const TDelta& delta = prepared.delta;

    TApplyResult result;
    if (!delta.Records.empty()) {
        result = appServer_->ApplyUpdates(delta, maxErrors);
    }

    // The log follows the database before any handler runs, so that a handler that raises
    // cannot leave accepted changes behind to be written twice: what the server kept leaves
    // the log (an insertion deleted again with it), a rolled-back apply keeps everything.
    std::vector<bool> refused(delta.Records.size(), false);
    for (const TUpdateError& error : result.Errors) {
        if (error.RecordIndex >= 0 && error.RecordIndex < static_cast<int>(refused.size())) {
            refused[static_cast<std::size_t>(error.RecordIndex)] = true;
        }
    }
    std::vector<int> remainingDelta = KeepUntakenChanges(prepared, refused, result.Applied);
    // Accepted insertions and updates take the row as the database holds it (an auto-numbered
    // key, a default, a generated column, a trigger's stamp), so that a later change of the
    // record is judged against what the database holds.
    std::vector<StoredRow> stored;
    for (const TStoredRow& row : result.Stored) {
        if (result.Applied && row.RecordIndex >= 0 &&
            row.RecordIndex < static_cast<int>(refused.size()) &&
            !refused[static_cast<std::size_t>(row.RecordIndex)]) {
            stored.push_back(
                {&delta.Records[static_cast<std::size_t>(row.RecordIndex)].NewValues, &row.Values});
        }
    }
    TakeStoredRows(stored);

    // Each refused change goes to OnReconcileError; the cancelled ones are undone even when a
    // later handler raises.
    std::vector<int> cancelled;
    try {
        ReconcileRefusedChanges(delta, result, cancelled);
    } catch (...) {
        CancelChanges(prepared, cancelled, remainingDelta);
        throw;
    }
    CancelChanges(prepared, cancelled, remainingDelta);
    return static_cast<int>(result.Errors.size());
}

std::vector<int> TKVRClientDataSet::KeepUntakenChanges(const PreparedDelta& prepared,
                                                       const std::vector<bool>& refused,
                                                       bool applied) {
    std::vector<Change> remaining;
    std::vector<int> remainingDelta;
    for (std::size_t i = 0; i < Changes().size(); ++i) {
        const int record = prepared.deltaOfEntry[i];
        if (!applied || (record >= 0 && refused[static_cast<std::size_t>(record)])) {
            remaining.push_back(std::move(Changes()[i]));
            remainingDelta.push_back(record);
        }
    }
    Changes() = std::move(remaining);
    return remainingDelta;
}

void TKVRClientDataSet::ReconcileRefusedChanges(const TDelta& delta, const TApplyResult& result,
                                                std::vector<int>& cancelled) {
    for (const TUpdateError& error : result.Errors) {
        if (error.RecordIndex < 0 || error.RecordIndex >= static_cast<int>(delta.Records.size())) {
            continue;
        }
        const TDeltaRecord& record = delta.Records[static_cast<std::size_t>(error.RecordIndex)];
        TReconcileDataSet dataSet(delta, record);
        const EReconcileError reconcileError(error.Message, error.ErrorCode);
        TReconcileAction action = TReconcileAction::raSkip;
        if (OnReconcileError) {
            OnReconcileError(dataSet, reconcileError, record.UpdateKind, action);
        }
        if (action == TReconcileAction::raAbort) {
            break;
        }
        if (action == TReconcileAction::raCancel) {
            cancelled.push_back(error.RecordIndex);
        }
    }
}

void TKVRClientDataSet::CancelChanges(const PreparedDelta& prepared,
                                      const std::vector<int>& cancelled,
                                      std::vector<int>& remainingDelta) {
    // Newest first, so that each change finds the record as it left it.
    for (auto it = cancelled.rbegin(); it != cancelled.rend(); ++it) {
        const TDeltaRecord& record = prepared.delta.Records[static_cast<std::size_t>(*it)];
        const ChangeKind kind = record.UpdateKind == TUpdateKind::ukInsert   ? ChangeKind::Inserted
                                : record.UpdateKind == TUpdateKind::ukModify ? ChangeKind::Modified
                                                                             : ChangeKind::Deleted;
        if (!CancelChange({kind, record.OldValues, record.NewValues})) {
            continue; // changed again since: left in the log
        }
        std::vector<Change> kept;
        std::vector<int> keptDelta;
        for (std::size_t i = 0; i < Changes().size(); ++i) {
            if (remainingDelta[i] != *it) {
                kept.push_back(std::move(Changes()[i]));
                keptDelta.push_back(remainingDelta[i]);
            }
        }
        Changes() = std::move(kept);
        remainingDelta = std::move(keptDelta);
    }
}

void TKVRClientDataSet::TakeStoredRows(const std::vector<StoredRow>& rows) {
    if (rows.empty()) {
        return;
    }
    // The records are found in one walk, each by the hash of the values the change left.
    std::unordered_multimap<std::uint64_t, std::size_t> waiting;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        waiting.emplace(RecordStore::Hash(*rows[k].current), k);
    }
    for (std::size_t r = 0; r < Records().size() && !waiting.empty(); ++r) {
        const auto [first, last] = waiting.equal_range(Records().Hash(r));
        auto found = first;
        while (found != last && !Records().Equals(r, *rows[found->second].current)) {
            ++found;
        }
        if (found == last) {
            continue;
        }
        const std::vector<Variant>& values = *rows[found->second].values;
        waiting.erase(found);
        for (int i = 0; i < FieldCount() && i < static_cast<int>(values.size()); ++i) {
            try {
                Records().Set(
                    r, static_cast<std::size_t>(i),
                    ConvertForField(Fields(i).Def(), values[static_cast<std::size_t>(i)]));
            } catch (const DataError&) {
                // A value the field cannot hold: the record keeps its own.
            }
        }
    }
    Notify(DataSetChange::DataChanged);
}
bool TKVRClientDataSet::CancelChange(const Change& change) {
    // The record is the one holding exactly what the change left.
    int index = -1;
    if (change.kind != ChangeKind::Deleted) {
        for (int i = 0; i < RecordCount() && index < 0; ++i) {
            if (Records().Equals(static_cast<std::size_t>(i), change.current)) {
                index = i;
            }
        }
        if (index < 0) {
            return false; // changed again since: left in the log
        }
    }
    switch (change.kind) {
    case ChangeKind::Modified:
        Records().Replace(static_cast<std::size_t>(index), change.original);
        Notify(DataSetChange::DataChanged);
        break;
    case ChangeKind::Inserted: {
        const bool logging = LogChanges();
        SetLogChanges(false);
        try {
            SetRecNo(index + 1);
            Delete();
        } catch (...) {
            SetLogChanges(logging);
            throw;
        }
        SetLogChanges(logging);
        break;
    }
    case ChangeKind::Deleted:
        Records().push_back(change.original);
        Notify(DataSetChange::DataChanged);
        SetRecNo(RecordCount());
        break;
    }
    return true;
}

void TKVRClientDataSet::ReconcileErrorHandler(TDataSet& dataSet, const EReconcileError& error,
                                              TUpdateKind updateKind, TReconcileAction& action) {
    LastReconcileError = error.what();
    if (DefaultReconcileError) {
        action = HandleReconcileError(dataSet, updateKind, error, action);
    } else if (ShowMessageErrorOnReconcileError) {
        ShowMessage(LastReconcileError);
    }
}

// --- Key marking ---

void TKVRClientDataSet::SetIdKeyOnly(bool value) {
    idKeyOnly_ = value;
    if (!value) {
        return;
    }
    if (LocalProvider != nullptr) {
        LocalProvider->UpdateMode = TUpdateMode::upWhereKeyOnly;
    }
    TDataSet* target = TransactionDataSet != nullptr ? TransactionDataSet : SourceDataSet;
    if (target != nullptr) {
        std::weak_ptr<TKVRClientDataSet*> self = self_;
        target->AfterOpen = [self](TDataSet& dataSet) {
            if (auto alive = self.lock()) {
                (*alive)->MarkIdKey(dataSet);
            }
        };
    }
}

void TKVRClientDataSet::MarkIdKey(TDataSet&) {
    TField* field = nullptr;
    if (TransactionDataSet != nullptr) {
        field = TransactionDataSet->FindField("ID");
    } else if (SourceDataSet != nullptr) {
        field = SourceDataSet->FindField("ID");
    }
    if (field != nullptr) {
        field->ProviderFlags = pfInUpdate | pfInWhere | pfInKey;
    }
}

// --- Record copy ---

void TKVRClientDataSet::CopyFrom(TDataSet& source) {
    CopyDataSet(source, *this);
}

namespace {

// The values of source's records that the copy into destination's records (same order) could
// not take: those that do not convert to the type of destination's field of the same name.
void FindLeftOutValues(const TDataSet& source, const TDataSet& destination,
                       std::vector<LeftOutValue>& leftOut) {
    std::vector<const TField*> from;
    for (int i = 0; i < destination.FieldCount(); ++i) {
        from.push_back(source.FindField(destination.Fields(i).FieldName()));
    }
    for (int record = 0; record < destination.RecordCount(); ++record) {
        for (int i = 0; i < destination.FieldCount(); ++i) {
            const TField* field = from[static_cast<std::size_t>(i)];
            if (field == nullptr) {
                continue;
            }
            const Variant& value = source.RecordValue(record, field->Index());
            const TFieldDef& def = destination.Fields(i).Def();
            // An empty text is no value. A value the file's own field type took is already of
            // its kind: no cost for a file this table wrote.
            if (value.IsNull() ||
                (value.Type() == VarType::String && value.StringValue().empty()) ||
                (field->DataType() == def.DataType && value.Type() == StorageType(def.DataType))) {
                continue;
            }
            try {
                ConvertForField(def, value);
            } catch (const std::exception&) {
                std::string text;
                try {
                    text = value.AsString();
                } catch (const std::exception&) {
                    // Said without its text.
                }
                leftOut.push_back({record, def.Name, std::move(text)});
            }
        }
    }
}

} // namespace

bool TKVRClientDataSet::LoadFromFileByCopy(const std::string& fileName,
                                           std::vector<LeftOutValue>* leftOut) {
    CreateDataSet(); // not guarded: an open dataset or one without fields raises
    if (!FileExists(fileName)) {
        return true;
    }
    bool whole = true;
    std::unique_ptr<TKVRClientDataSet> temporary;
    try {
        // Only the fields the copy can fill are read, so a file of many other fields or rows
        // costs what this table will hold.
        std::vector<std::string> names;
        for (int i = 0; i < FieldCount(); ++i) {
            names.push_back(Fields(i).FieldName());
        }
        temporary = std::make_unique<TKVRClientDataSet>();
        temporary->LoadFromFile(fileName, names);
        CopyFrom(*temporary);
    } catch (const std::exception&) {
        // Every failure of the file and of the copy is swallowed; a record whose post failed
        // is abandoned so the table is left browsing.
        whole = false;
    }
    if (State() == DataSetState::Insert || State() == DataSetState::Edit) {
        Cancel();
    }
    if (leftOut != nullptr && temporary && temporary->Active()) {
        FindLeftOutValues(*temporary, *this, *leftOut);
    }
    return whole;
}

} // namespace zr
