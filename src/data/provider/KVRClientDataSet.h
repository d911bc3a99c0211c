#pragma once

#include "data/packet/ClientDataSet.h"
#include "data/provider/DatabaseConnection.h"
#include "data/provider/ICommandDataSet.h"
#include "data/provider/Provider.h"
#include "data/provider/ReconcileError.h"
#include "data/provider/SourceDataSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

// A value of a file that a tolerant load could not take: the record it stays out of (from 0),
// the table's field and the value's text as the file held it.
struct LeftOutValue {
    int Record = 0;
    std::string FieldName;
    std::string Text;
};

// Network-failure detection of every new TKVRClientDataSet; off unless the program switches it
// on before creating its datasets.
extern bool DefaultDetectNetworkErrors;

// The library's client dataset: runs or opens a command in one call inside an optional
// transaction of a source dataset, reads a single value, resets its view, turns a lost network
// connection into TNetWorkDatabaseException, answers reconcile errors by its settings, and
// marks the field "ID" as the key for updates.
//
// The references (provider, datasets, connections) are not owned: whoever sets one keeps the
// object alive as long as this dataset may use it.
class TKVRClientDataSet : public TClientDataSet, public ICommandDataSet {
public:
    TKVRClientDataSet();
    ~TKVRClientDataSet() override;

    // Attached as the application server before every opening and every Execute.
    TDataSetProvider* LocalProvider = nullptr;
    bool IdKeyOnly() const { return idKeyOnly_; }
    // True: LocalProvider finds records by their key alone, and MarkIdKey becomes the AfterOpen
    // handler of TransactionDataSet, else of SourceDataSet. False undoes nothing.
    void SetIdKeyOnly(bool value);
    TDataSet* SourceDataSet = nullptr;
    IDatabaseConnection* SourceConnection = nullptr;   // closed second on a network failure
    TSourceDataSet* TransactionDataSet = nullptr;      // its transaction brackets the commands
    IDatabaseConnection* DatabaseConnection = nullptr; // closed first on a network failure
    bool CommitEachAction = true;
    bool DefaultReconcileError = false;            // refused records go to the reconcile dialog
    bool ShowMessageErrorOnReconcileError = false; // else their message goes to a message box
    std::string LastReconcileError;
    bool DetectNetworkErrors() const { return detectNetworkErrors_; }
    const std::string& NetworkErrorText() const { return networkErrorText_; }

    // Called for each record the database refused while updates were applied; set to
    // ReconcileErrorHandler at construction.
    TReconcileErrorEvent OnReconcileError;

    // Opening and closing. A failure whose message marks a lost network connection becomes
    // TNetWorkDatabaseException (same message, kind 1); others pass unchanged.
    void SetActive(bool value) override;
    // Sends CommandText to the application server to be run, with the same conversion.
    void Execute();

    // True when detection is on and message holds NetworkErrorText (letters A to Z in any
    // case); then DatabaseConnection and SourceConnection are closed, failures swallowed.
    bool IsNetworkError(const std::string& message);

    // ICommandDataSet
    void ExecCommand(const std::string& command) override;
    void OpenCommand(const std::string& command) override;
    // The command text under its second name; writing closes the dataset first.
    void SetText(const std::string& value) override;
    std::string GetText() const override { return CommandText; }
    // The first field of the first row of command, null without rows; the dataset stays open.
    Variant GetValue(const std::string& command) override;
    TKVRClientDataSet& GetDataSet() override { return *this; }
    // Closes the dataset and clears its filter and its indexes.
    void Reset() override;

    // Sends the change log to the application server (CheckBrowseMode first), one change per
    // record: an insertion then modified is one insertion of the last values, an insertion
    // then deleted is nothing, modifications follow on as one from the original values, a
    // modification then deletion is one deletion of the original. Accepted changes leave the
    // log before any handler runs; each refused one goes to OnReconcileError, whose action
    // decides: raSkip keeps it, raCancel restores the record as it was and drops it, raAbort
    // keeps it and every later refused one without asking. When the server rolled everything
    // back (more than maxErrors refused, -1 for no limit) every change stays. However it ends
    // (a handler may raise), the log holds exactly what the database has not taken. Returns
    // the number refused.
    int ApplyUpdates(int maxErrors);

    void ReconcileErrorHandler(TDataSet& dataSet, const EReconcileError& error,
                               TUpdateKind updateKind, TReconcileAction& action);
    // AfterOpen handler: the field "ID" of TransactionDataSet, else of SourceDataSet, becomes
    // the key (pfInUpdate, pfInWhere and pfInKey). dataSet is not used.
    void MarkIdKey(TDataSet& dataSet);

    // Copies every record of source into this dataset (CopyDataSet).
    void CopyFrom(TDataSet& source);

    // Creates the dataset empty from its own field definitions (not guarded: an open dataset
    // or one without fields raises), then fills it with the records of the data packet file,
    // swallowing every failure of the file and of the copy. Afterwards the dataset is open, in
    // browse mode, with no pending insertion. True when nothing of the file was left out (a
    // missing file included); false when it could not be read, was no data packet or the copy
    // stopped at a record that could not be posted or held a text longer than its field (such a
    // text is never cut: the record and those after it are left out). With leftOut, each value
    // of the file that does not convert to its field's type, and so stays out of its record, is
    // added to it (records in order, fields in table order), so the caller can say so.
    bool LoadFromFileByCopy(const std::string& fileName,
                            std::vector<LeftOutValue>* leftOut = nullptr);

protected:
    // With an attached application server, opens on the rows of CommandText (a packet loaded
    // or a creation in progress still opens as a client dataset does).
    void InternalOpen() override;

private:
    // The net change of one record over the change log: its values before the record's first
    // entry and after its last, in the log (empty where there are none).
    struct NetChange {
        ChangeKind kind;
        const Record* original;
        const Record* current;
        std::uint64_t currentHash = 0; // RecordStore::Hash of *current
        bool nothing = false;          // inserted and deleted again: nothing to write
    };
    // The net changes, and for each log entry the net change it belongs to.
    std::vector<NetChange> NetChanges(std::vector<std::size_t>& netOfEntry) const;
    // The delta sent to the server, and how its records stand for the log's entries.
    struct PreparedDelta {
        TDelta delta;
        std::vector<int> deltaOfEntry; // delta record of each log entry, -1 for none
    };
    // One delta record per record changed: the log's entries for it merged into one.
    PreparedDelta PrepareDelta() const;
    // Leaves in the log only what the server did not take (everything when it rolled back);
    // returns the delta record of each entry left.
    std::vector<int> KeepUntakenChanges(const PreparedDelta& prepared,
                                        const std::vector<bool>& refused, bool applied);
    // Asks OnReconcileError about each refused record until one answers raAbort; the records
    // to cancel are added to cancelled as the answers come (a handler may raise).
    void ReconcileRefusedChanges(const TDelta& delta, const TApplyResult& result,
                                 std::vector<int>& cancelled);
    // Undoes the cancelled changes, newest first, and drops them from the log; remainingDelta
    // follows the log.
    void CancelChanges(const PreparedDelta& prepared, const std::vector<int>& cancelled,
                       std::vector<int>& remainingDelta);

    template <class Body> void ConvertNetworkErrors(Body&& body);
    void RunCommand(const std::string& command, const std::function<void()>& run);
    bool CancelChange(const Change& change);
    // Each record an accepted insertion or update left (holding current) takes the values the
    // database holds for its row.
    struct StoredRow {
        const Record* current;
        const std::vector<Variant>* values;
    };
    void TakeStoredRows(const std::vector<StoredRow>& rows);

    TDataSetProvider* appServer_ = nullptr; // the attached application server
    // The command the application server read the records with, sent back with the changes
    // so that they go where the records came from.
    std::string readCommand_;
    bool idKeyOnly_ = false;
    bool detectNetworkErrors_ = false;
    std::string networkErrorText_;
    // Lets an AfterOpen handler left on a source dataset outlive this dataset harmlessly.
    std::shared_ptr<TKVRClientDataSet*> self_;
};

} // namespace zr
