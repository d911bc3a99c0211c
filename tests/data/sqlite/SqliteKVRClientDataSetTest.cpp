/*
 * Runs a client dataset against a real SQLite file, from reading commands to writing edits back.
 * Records are read through a provider and its source query, edits collect in the dataset's change
 * log, and ApplyUpdates sends that log through the provider; refused changes go to
 * OnReconcileError, whose answer decides what stays in the log. The fixture keeps a second
 * connection to the same file, which sees committed data only, so its answers tell what was really
 * stored. Many tests loop over a table of cases on one dataset, so a case first puts back the rows
 * it needs.
 */
#include "support/TempDir.h"

#include "data/provider/DatabaseError.h"
#include "data/provider/DialogHooks.h"
#include "data/provider/KVRClientDataSet.h"
#include "data/provider/NetWorkDatabaseException.h"
#include "data/provider/ReconcileDataSet.h"
#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteProvider.h"
#include "data/sqlite/SqliteQuery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zr {
namespace {

// The CHECK gives the tests a refusal on demand: QTY -1 fails it. A null QTY passes, so rows can
// be inserted with a name alone.
const char* const Schema = "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL,"
                           " QTY INTEGER CHECK (QTY >= 0));"
                           "INSERT INTO T VALUES (1, 'un', 1), (2, 'deux', 2);";

// A client dataset over a provider and a source query of one SQLite connection, with the
// query's transaction bracketing the commands; a second connection looks from outside.
class SqliteKVRClientDataSetTest : public ::testing::Test {
protected:
    SqliteKVRClientDataSetTest()
        : db(dir.File("base.db")), other(dir.File("base.db")), query(db), provider(query) {
        db.ExecuteSql(Schema);
        cds.LocalProvider = &provider;
        cds.TransactionDataSet = &query;
    }

    // What the second connection sees of command's single value.
    std::string Seen(const std::string& command) {
        TSqliteQuery look(other);
        look.SQL = command;
        look.Open();
        return look.IsEmpty() ? "<none>" : look.Fields(0).AsString();
    }

    // Declared in order of dependence: the connections open a file in dir, the query uses db, the
    // provider uses the query. Destruction runs the other way, so the dataset goes before what it
    // points to.
    test::TempDir dir;
    TSqliteDatabase db;
    TSqliteDatabase other;
    TSqliteQuery query;
    TSqliteProvider provider;
    TKVRClientDataSet cds;
};

TEST_F(SqliteKVRClientDataSetTest, NewInstanceHasItsDefaultSettings) {
    TKVRClientDataSet fresh;
    EXPECT_TRUE(fresh.CommitEachAction);
    EXPECT_FALSE(fresh.DefaultReconcileError);
    EXPECT_FALSE(fresh.ShowMessageErrorOnReconcileError);
    EXPECT_FALSE(fresh.IdKeyOnly());
    EXPECT_FALSE(fresh.DetectNetworkErrors());
    EXPECT_EQ(fresh.NetworkErrorText(), "unable to complete network");
    EXPECT_EQ(fresh.GetText(), "");
    ASSERT_TRUE(fresh.OnReconcileError);
    TReconcileAction action = TReconcileAction::raSkip;
    fresh.OnReconcileError(fresh, EReconcileError("refus"), TUpdateKind::ukModify, action);
    EXPECT_EQ(fresh.LastReconcileError, "refus"); // it is ReconcileErrorHandler

    fresh.SetIdKeyOnly(true); // no reference set: only the flag changes
    EXPECT_TRUE(fresh.IdKeyOnly());
}

TEST_F(SqliteKVRClientDataSetTest, GetValueGivesTheFirstFieldOfTheFirstRowOrNull) {
    ICommandDataSet& command = cds;
    EXPECT_EQ(&command.GetDataSet(), &cds);
    // The value is that of the first row in the query's own order, row 2 here, and the dataset
    // stays open on both rows.
    EXPECT_EQ(command.GetValue("select NAME, ID from T order by ID desc"), Variant("deux"));
    EXPECT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(command.GetText(), "select NAME, ID from T order by ID desc");

    EXPECT_TRUE(command.GetValue("select NAME from T where ID = 9").IsNull());
    EXPECT_TRUE(cds.Active());
    EXPECT_FALSE(query.Transaction().Active()); // each command committed on its own
}

TEST_F(SqliteKVRClientDataSetTest, ExecCommandBracketsTheCommandAsCommitEachActionSays) {
    const struct {
        bool commitEachAction;
        bool activeBefore;
        bool activeAfter;
        const char* seenAfter; // rows the other connection counts: 2 at the start
    } cases[] = {
        // On: what was pending is committed, then the command in a transaction of its own.
        {true, true, false, "4"},
        {true, false, false, "3"},
        // Off: a transaction is started when none is active, nothing is committed.
        {false, true, true, "2"},
        {false, false, true, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.commitEachAction << c.activeBefore);
        // Takes away the rows an earlier case committed, so the count starts at 2 again.
        db.ExecuteSql("delete from T where ID > 2");
        cds.CommitEachAction = c.commitEachAction;
        if (c.activeBefore) {
            query.Transaction().StartTransaction();
            db.ExecuteSql("insert into T (NAME) values ('en attente')");
        }
        // With CommitEachAction on, the pending row and the command are both stored: 2 + 1 + 1 =
        // 4, or 3 without the pending row. Off, both wait in the open transaction and the other
        // connection still counts 2.
        cds.ExecCommand("insert into T (NAME, QTY) values ('commande', 3)");
        EXPECT_EQ(query.Transaction().Active(), c.activeAfter);
        EXPECT_EQ(Seen("select count(*) from T"), c.seenAfter);
        // What is still uncommitted must go before the next case, which would otherwise find a
        // transaction already active.
        if (query.Transaction().Active()) {
            query.Transaction().Rollback();
        }
    }
    // On: what was pending is stored before the command, so a failing command leaves it
    // stored and its own transaction started, not rolled back.
    cds.CommitEachAction = true;
    db.ExecuteSql("delete from T where ID > 2");
    query.Transaction().StartTransaction();
    db.ExecuteSql("insert into T (NAME) values ('en attente')");
    // QTY -1 fails the CHECK. The count of 3 below is the two rows and the pending one, committed
    // before the command ran.
    EXPECT_THROW(cds.ExecCommand("insert into T (NAME, QTY) values ('refus', -1)"), DatabaseError);
    EXPECT_TRUE(query.Transaction().Active());
    EXPECT_EQ(Seen("select count(*) from T"), "3");
    query.Transaction().Rollback();

    // Without a transaction dataset the command simply runs.
    cds.TransactionDataSet = nullptr;
    cds.ExecCommand("update T set QTY = 7 where ID = 1");
    EXPECT_FALSE(query.Transaction().Active());
    EXPECT_EQ(Seen("select QTY from T where ID = 1"), "7");
}

// Registers fail(text): a SQL function that fails with text as SQLite's error message.
void RegisterFail(TSqliteDatabase& database) {
    // The function exists on the given connection alone, so a test registers it on the connection
    // it queries. The lambda captures nothing, as a C callback requires, and the -1 tells SQLite
    // to read the message up to its terminating zero.
    sqlite3_create_function(
        database.Handle(), "fail", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* context, int, sqlite3_value** args) {
            sqlite3_result_error(context,
                                 reinterpret_cast<const char*>(sqlite3_value_text(args[0])), -1);
        },
        nullptr, nullptr);
}

TEST(SqliteKVRNetworkErrorTest, NetworkFailuresBecomeOneExceptionAndCloseBothConnections) {
    // A failure is converted when detection is on and its message contains "unable to complete
    // network" anywhere, whatever the letter case. The same words with others between them do not
    // count.
    const struct {
        bool detect;
        const char* message;
        bool converted;
    } cases[] = {
        {true, "Unable To Complete Network request to host \"srv\".", true},
        {true, "UNABLE TO COMPLETE NETWORK REQUEST", true},
        {true, "Error: unable to complete network", true},
        {true, "unable to complete the request (network down)", false},
        {false, "Unable to complete network request to host \"srv\".", false},
    };
    const bool savedDefault = DefaultDetectNetworkErrors;
    for (const auto& c : cases) {
        for (const bool open : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.message << (open ? " open" : " exec"));
            test::TempDir dir;
            TSqliteDatabase db(dir.File("base.db"));
            TSqliteDatabase source(dir.File("base.db"));
            RegisterFail(db);
            TSqliteQuery query(db);
            TSqliteProvider provider(query);
            // The default is read when a dataset is constructed, so it is changed just around the
            // constructor and put back before the commands that are meant to fail.
            DefaultDetectNetworkErrors = c.detect;
            TKVRClientDataSet cds;
            DefaultDetectNetworkErrors = savedDefault;
            EXPECT_EQ(cds.DetectNetworkErrors(), c.detect);
            cds.LocalProvider = &provider;
            cds.DatabaseConnection = &db;
            cds.SourceConnection = &source;

            // The message goes inside single quotes in the SQL, so the texts in the table may hold
            // double quotes but no apostrophe.
            const std::string command = std::string("select fail('") + c.message + "')";
            try {
                if (open) {
                    cds.OpenCommand(command);
                } else {
                    cds.ExecCommand(command);
                }
                ADD_FAILURE() << "no error";
            } catch (const TNetWorkDatabaseException& e) {
                EXPECT_TRUE(c.converted);
                // Conversion changes the exception's type but leaves the text as the database gave
                // it, letter case included.
                EXPECT_EQ(std::string(e.what()), c.message);
                EXPECT_EQ(e.ErrorKind, 1);
            } catch (const DatabaseError& e) {
                EXPECT_FALSE(c.converted);
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            EXPECT_FALSE(cds.Active());
            // A converted failure closes both connections, even the source connection, which took
            // no part in the command. Any other failure leaves both open.
            EXPECT_EQ(db.Connected(), !c.converted);
            EXPECT_EQ(source.Connected(), !c.converted);
        }
    }
}

TEST_F(SqliteKVRClientDataSetTest, ResetAndWritingTextCloseTheDataSet) {
    cds.OpenCommand("select * from T");
    cds.Filter = "NAME = 'un'";
    cds.Filtered = true;
    cds.IndexDefs.push_back({"ParNom", "NAME"});
    cds.IndexName = "ParNom";
    cds.Reset();
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(cds.Filter, "");
    EXPECT_FALSE(cds.Filtered);
    EXPECT_TRUE(cds.IndexDefs.empty());
    EXPECT_EQ(cds.IndexName, "");

    // Opening again needs no new command: Reset drops the filter and the indexes but keeps the
    // command text.
    cds.Open();
    ASSERT_TRUE(cds.Active());
    cds.SetText("select NAME from T");
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(cds.CommandText, "select NAME from T");
    EXPECT_EQ(cds.GetText(), cds.CommandText);
}

// Records what the dialog hooks were asked and puts the previous hooks back at the end.
class DialogRecorder {
public:
    // The hooks are shared by the whole program and the new ones capture this, so the object must
    // stay where it is while they are set. The answer is the same for all refusals a recorder
    // sees.
    explicit DialogRecorder(TReconcileAction answer = TReconcileAction::raSkip) {
        previousMessage_ =
            SetShowMessageHook([this](const std::string& text) { messages.push_back(text); });
        previousDialog_ = SetReconcileDialogHook(
            [this, answer](TDataSet& dataSet, TUpdateKind kind, const EReconcileError& error) {
                dialogs.push_back(error.what());
                kinds.push_back(kind);
                // The dataset stands on the refused record while the hook runs, so its NAME tells
                // which change is being asked about. The field must exist.
                names.push_back(dataSet.FieldByName("NAME").AsString());
                return answer;
            });
    }
    ~DialogRecorder() {
        // Without this the hooks would go on calling a destroyed recorder.
        SetShowMessageHook(std::move(previousMessage_));
        SetReconcileDialogHook(std::move(previousDialog_));
    }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    std::vector<std::string> messages;
    std::vector<std::string> dialogs;
    std::vector<TUpdateKind> kinds;
    std::vector<std::string> names;

private:
    ShowMessageHook previousMessage_;
    ReconcileDialogHook previousDialog_;
};

// SQLite's own message, with the constraint's expression as the schema spells it.
const char* const CheckFailed = "CHECK constraint failed: QTY >= 0";

TEST_F(SqliteKVRClientDataSetTest, RefusedUpdatesGoWhereTheSettingsSay) {
    const struct {
        bool dialog;
        // The dialog has priority: with both settings on, the message is not shown. With both off,
        // the refusal is only recorded in LastReconcileError.
        bool message;
    } cases[] = {{false, false}, {false, true}, {true, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dialog << c.message);
        DialogRecorder recorder;
        cds.DefaultReconcileError = c.dialog;
        cds.ShowMessageErrorOnReconcileError = c.message;
        cds.LastReconcileError.clear();
        // Opening again drops the change that the previous case left in the log, so the count at
        // the end is 1 for each case.
        cds.OpenCommand("select * from T order by ID");
        cds.Edit();
        cds.FieldByName("QTY").SetAsInteger(-1);
        cds.Post();

        // -1 puts no limit on refusals, and the result is their number. A refusal raises nothing;
        // it goes through the settings.
        EXPECT_EQ(cds.ApplyUpdates(-1), 1);
        EXPECT_EQ(cds.LastReconcileError, CheckFailed);
        EXPECT_EQ(recorder.dialogs,
                  c.dialog ? std::vector<std::string>{CheckFailed} : std::vector<std::string>{});
        EXPECT_EQ(recorder.messages, !c.dialog && c.message ? std::vector<std::string>{CheckFailed}
                                                            : std::vector<std::string>{});
        EXPECT_EQ(cds.ChangeCount(), 1); // skipped: still to be applied
    }
}

// Edits QTY of the current record of dataSet.
void SetQty(TDataSet& dataSet, int qty) {
    dataSet.Edit();
    dataSet.FieldByName("QTY").SetAsInteger(qty);
    dataSet.Post();
}

// Appends the record "trois" with QTY 3 to dataSet.
void AppendTrois(TDataSet& dataSet) {
    // ID is left null for the table to number: in T, with rows 1 and 2, the new row gets 3.
    dataSet.Append();
    dataSet.FieldByName("NAME").SetAsString("trois");
    dataSet.FieldByName("QTY").SetAsInteger(3);
    dataSet.Post();
}

TEST_F(SqliteKVRClientDataSetTest, ReconcileActionsDecideWhatStaysInTheChangeLog) {
    // Three changes: an accepted one between two refused ones.
    const auto makeChanges = [this] {
        cds.OpenCommand("select * from T order by ID");
        SetQty(cds, -1);
        AppendTrois(cds);
        cds.First();
        cds.Next();
        SetQty(cds, -3);
    };
    // Skipping keeps both refused changes with their edited values. Aborting asks once and keeps
    // both as well. Cancelling takes both out of the log and puts the original values back, so row
    // 1 shows 1 again. The accepted insertion has left the log in all three cases.
    const struct {
        TReconcileAction answer;
        std::size_t asked;
        int changesLeft;
        const char* qtyOfRow1;
    } cases[] = {
        {TReconcileAction::raSkip, 2, 2, "-1"},
        {TReconcileAction::raAbort, 1, 2, "-1"},
        {TReconcileAction::raCancel, 2, 0, "1"},
    };
    cds.DefaultReconcileError = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        db.ExecuteSql("delete from T where ID > 2");
        DialogRecorder recorder(c.answer);
        makeChanges();
        EXPECT_EQ(cds.ApplyUpdates(-1), 2);
        EXPECT_EQ(recorder.dialogs.size(), c.asked);
        EXPECT_EQ(recorder.kinds[0], TUpdateKind::ukModify);
        EXPECT_EQ(recorder.names[0], "un");
        EXPECT_EQ(cds.ChangeCount(), c.changesLeft);
        cds.First();
        EXPECT_EQ(cds.FieldByName("QTY").AsString(), c.qtyOfRow1);
        EXPECT_EQ(Seen("select QTY from T where NAME = 'trois'"), "3"); // accepted and kept
    }

    // More refusals than allowed: the server keeps nothing, the log keeps everything.
    db.ExecuteSql("delete from T where ID > 2");
    DialogRecorder recorder(TReconcileAction::raSkip);
    makeChanges();
    // With a limit of 0 the first refusal ends the apply, so it returns 1, not 2, and nothing
    // reaches the table, "trois" included. All three changes remain for another attempt.
    EXPECT_EQ(cds.ApplyUpdates(0), 1);
    EXPECT_EQ(cds.ChangeCount(), 3);
    EXPECT_EQ(Seen("select count(*) from T"), "2");
}

TEST_F(SqliteKVRClientDataSetTest, ChangesOfOneRecordReachTheDatabaseAsOne) {
    const struct {
        const char* name;
        std::function<void()> change; // on the dataset opened on row 1
        // Both the result of ApplyUpdates and the number of changes left, since the default
        // handler leaves a refused change in the log.
        int refused;
        const char* rows;
    } cases[] = {
        {"insert, edit",
         [this] {
             AppendTrois(cds);
             SetQty(cds, 4);
         },
         0, "1|un|1;2|deux|2;3|trois|4"},
        // Applied on its own, the insertion takes its auto-numbered key for the next apply.
        {"insert, apply, edit",
         [this] {
             AppendTrois(cds);
             // After this apply the record has left the log and holds its key, so the edit below
             // is sent as an update of row 3.
             EXPECT_EQ(cds.ApplyUpdates(-1), 0);
             EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 3);
             SetQty(cds, 4);
         },
         0, "1|un|1;2|deux|2;3|trois|4"},
        {"insert, delete",
         [this] {
             AppendTrois(cds);
             cds.Delete();
         },
         0, "1|un|1;2|deux|2"},
        // The first value alone would be refused by the CHECK.
        {"edit, edit",
         [this] {
             SetQty(cds, -1);
             SetQty(cds, 5);
         },
         0, "1|un|5;2|deux|2"},
        {"edit, delete",
         [this] {
             SetQty(cds, -1);
             cds.Delete();
         },
         0, "2|deux|2"},
        // A row that is really gone is the one case for the other user's message.
        {"gone",
         [this] {
             SetQty(cds, 5);
             db.ExecuteSql("delete from T where ID = 1");
         },
         1, "2|deux|2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are written again with their keys, so the next number the table gives is 3 in
        // each case.
        db.ExecuteSql("delete from T; insert into T values (1, 'un', 1), (2, 'deux', 2)");
        cds.LastReconcileError.clear();
        cds.OpenCommand("select * from T order by ID");
        c.change();
        EXPECT_EQ(cds.ApplyUpdates(-1), c.refused);
        EXPECT_EQ(cds.ChangeCount(), c.refused);
        EXPECT_EQ(cds.LastReconcileError,
                  c.refused > 0 ? "Enregistrement non trouvé ou modifié par un autre utilisateur"
                                : "");
        EXPECT_EQ(Seen("select group_concat(ID || '|' || NAME || '|' || QTY, ';')"
                       " from (select * from T order by ID)"),
                  c.rows);
    }
}

TEST_F(SqliteKVRClientDataSetTest, AHandlerThatRaisesLeavesOnlyTheRefusedChangesToRetry) {
    // Two refused changes around an accepted one; the first is cancelled, the second raises.
    int asked = 0;
    cds.OnReconcileError = [&](TDataSet&, const EReconcileError& error, TUpdateKind,
                               TReconcileAction& action) {
        // The first refusal is cancelled and so settled; the second raises before giving an
        // answer, and its change must stay.
        if (++asked == 1) {
            action = TReconcileAction::raCancel;
            return;
        }
        throw std::runtime_error(error.what());
    };
    cds.OpenCommand("select * from T order by ID");
    SetQty(cds, -1);
    AppendTrois(cds);
    cds.First();
    cds.Next();
    SetQty(cds, -2);
    EXPECT_THROW(cds.ApplyUpdates(-1), std::runtime_error);
    // Of three changes, "trois" was accepted and row 1 cancelled; row 2's edit is the one left.
    // The log is updated even though ApplyUpdates ended with an exception.
    EXPECT_EQ(cds.ChangeCount(), 1);
    cds.First();
    EXPECT_EQ(cds.FieldByName("QTY").AsInteger(), 1); // cancelled before the raise

    // The retry sends the refused change alone: "trois" is not inserted twice.
    cds.OnReconcileError = nullptr;
    // With no handler assigned, a refused change stays in the log, as if skipped.
    EXPECT_EQ(cds.ApplyUpdates(-1), 1);
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(Seen("select count(*) from T where NAME = 'trois'"), "1");
}

TEST_F(SqliteKVRClientDataSetTest, AnAssignedHandlerReplacesTheSettings) {
    DialogRecorder recorder;
    // Both settings are on to show that neither is consulted once a handler is assigned;
    // LastReconcileError stays empty as well, because the default handler is the one that fills
    // it.
    cds.DefaultReconcileError = true;
    cds.ShowMessageErrorOnReconcileError = true;
    std::vector<std::string> seen;
    cds.OnReconcileError = [&](TDataSet&, const EReconcileError& error, TUpdateKind,
                               TReconcileAction& action) {
        seen.push_back(error.what());
        action = TReconcileAction::raCancel;
    };
    cds.OpenCommand("select * from T order by ID");
    cds.Delete(); // row 1 is gone from the database meanwhile
    db.ExecuteSql("delete from T where ID = 1");
    EXPECT_EQ(cds.ApplyUpdates(-1), 1);
    EXPECT_EQ(seen, std::vector<std::string>{
                        "Enregistrement non trouvé ou modifié par un autre utilisateur"});
    EXPECT_TRUE(recorder.dialogs.empty());
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(cds.LastReconcileError, "");
    // Cancelled: the deleted record is back and nothing is left to apply.
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(cds.ChangeCount(), 0);
}

TEST_F(SqliteKVRClientDataSetTest, IdKeyOnlyFindsAChangedRowByItsIdAlone) {
    // Another user changes QTY of row 1 after both clients read it; each then renames row 1.
    TKVRClientDataSet plain;
    // Reads through the same provider, so a change of UpdateMode bears on both datasets.
    plain.LocalProvider = &provider;
    plain.OpenCommand("select * from T order by ID");

    cds.TransactionDataSet = nullptr;
    // SetIdKeyOnly needs a reference dataset to pass the setting on; with none it changes its own
    // flag alone. Here that reference is SourceDataSet, set before the call.
    cds.SourceDataSet = &query;
    cds.SetIdKeyOnly(true);
    EXPECT_EQ(provider.UpdateMode, TUpdateMode::upWhereKeyOnly);
    cds.OpenCommand("select * from T order by ID");
    EXPECT_EQ(cds.FieldByName("ID").ProviderFlags, pfInUpdate | pfInWhere | pfInKey);
    EXPECT_EQ(cds.FieldByName("NAME").ProviderFlags, pfInUpdate | pfInWhere);

    db.ExecuteSql("update T set QTY = 10 where ID = 1");
    cds.Edit();
    cds.FieldByName("NAME").SetAsString("UN");
    cds.Post();
    EXPECT_EQ(cds.ApplyUpdates(0), 0);
    EXPECT_EQ(cds.ChangeCount(), 0);
    // The other user's 10 is kept, because the update writes NAME and leaves QTY out.
    EXPECT_EQ(Seen("select NAME || '/' || QTY from T where ID = 1"), "UN/10");

    // Found by all its original values, the row of the other client is not found any more.
    provider.UpdateMode = TUpdateMode::upWhereAll;
    // The record was read as "un" with QTY 1, but the row is now "UN" with 10, so no row matches
    // all the old values and the change is refused.
    plain.Edit();
    plain.FieldByName("NAME").SetAsString("Un");
    plain.Post();
    EXPECT_EQ(plain.ApplyUpdates(0), 1);
    EXPECT_EQ(Seen("select NAME from T where ID = 1"), "UN");
}

// The same words answer for a row that is gone, one that was changed, and an insertion that the
// table ignored.
const char* const RecordChanged = "Enregistrement non trouvé ou modifié par un autre utilisateur";

TEST_F(SqliteKVRClientDataSetTest, ALockedDatabaseFailsTheApplyWholeAndKeepsEveryChange) {
    provider.BusyBudgetMs = 50;
    // 50 ms is the longest this connection waits for a lock, so a lock that is never released
    // would fail the test soon instead of hanging it.
    sqlite3_busy_timeout(other.Handle(), 50);
    const struct {
        const char* name;
        const char* lock; // what the other program holds during the apply
    } cases[] = {
        // A reader stops the commit; a writer stops the first statement.
        {"reader", "BEGIN; SELECT count(*) FROM T;"},
        {"writer", "BEGIN IMMEDIATE;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.ExecuteSql("delete from T; insert into T values (1, 'un', 1), (2, 'deux', 2)");
        cds.OpenCommand("select * from T order by ID");
        SetQty(cds, 5);
        AppendTrois(cds);
        other.ExecuteSql(c.lock);
        try {
            cds.ApplyUpdates(-1);
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError& e) {
            // A lock concerns the apply as a whole, so it is raised as an error and not counted as
            // a refused change.
            EXPECT_STREQ(e.what(), "database is locked");
        }
        // Autocommit on means that no transaction is left open on db: the failed apply was rolled
        // back.
        EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0);
        EXPECT_EQ(cds.ChangeCount(), 2);
        // The failed apply holds no lock: the other program can write once it is done.
        other.ExecuteSql("COMMIT; BEGIN IMMEDIATE; COMMIT;");

        // Nothing needs to be entered again: the same log is sent once the lock is gone.
        EXPECT_EQ(cds.ApplyUpdates(-1), 0);
        EXPECT_EQ(cds.ChangeCount(), 0);
        EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0);
        EXPECT_EQ(Seen("select group_concat(ID || NAME || QTY) from (select * from T order by ID)"),
                  "1un5,2deux2,3trois3");
    }
}

TEST_F(SqliteKVRClientDataSetTest,
       ChangesGoWhereTheRecordsWereReadFromWhateverTheProviderReadSince) {
    // A's row looks like T's: written to the wrong table, the change would be accepted.
    db.ExecuteSql("CREATE TABLE A (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, QTY INTEGER);"
                  "INSERT INTO A VALUES (1, 'un', 1)");
    // Shares the provider, whose latest read can therefore be of another table than the one cds
    // holds.
    TKVRClientDataSet second;
    second.LocalProvider = &provider;
    const struct {
        const char* name;
        std::function<void()> between;
    } cases[] = {
        {"another dataset opened", [&] { second.OpenCommand("select * from A"); }},
        {"a value read", [&] { EXPECT_EQ(second.GetValue("select NAME from A"), Variant("un")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.ExecuteSql("update T set NAME = 'un' where ID = 1");
        cds.OpenCommand("select * from T order by ID");
        c.between();
        cds.Edit();
        cds.FieldByName("NAME").SetAsString("UN");
        cds.Post();
        EXPECT_EQ(cds.ApplyUpdates(0), 0);
        EXPECT_EQ(Seen("select NAME from T where ID = 1"), "UN");
        EXPECT_EQ(Seen("select NAME from A where ID = 1"), "un");
    }
    // The second dataset's own changes go to A.
    second.OpenCommand("select * from A");
    // Opened last, so that the provider's latest read is of T while the change below belongs to A.
    cds.OpenCommand("select * from T order by ID");
    second.Edit();
    second.FieldByName("QTY").SetAsInteger(9);
    second.Post();
    EXPECT_EQ(second.ApplyUpdates(0), 0);
    EXPECT_EQ(Seen("select QTY from A where ID = 1"), "9");
    EXPECT_EQ(Seen("select QTY from T where ID = 1"), "1");
}

TEST_F(SqliteKVRClientDataSetTest, AnIgnoredInsertionStaysInTheLogAndTakesNoOtherRowsValues) {
    // With ON CONFLICT IGNORE SQLite drops the duplicate row without reporting an error, so a
    // statement that succeeds does not prove that a row was written.
    db.ExecuteSql("CREATE TABLE U (ID INTEGER PRIMARY KEY, NAME TEXT UNIQUE ON CONFLICT IGNORE,"
                  " QTY INTEGER);"
                  "INSERT INTO U VALUES (1, 'un', 1), (2, 'deux', 2)");
    cds.OpenCommand("select * from U order by ID");
    cds.Append();
    cds.FieldByName("NAME").SetAsString("un");
    cds.FieldByName("QTY").SetAsInteger(9);
    cds.Post();
    EXPECT_EQ(cds.ApplyUpdates(-1), 1);
    EXPECT_EQ(cds.LastReconcileError, RecordChanged);
    EXPECT_EQ(cds.ChangeCount(), 1);
    // The connection's last inserted row id is still 2, from the setup above. Taken for the new
    // key, it would fill this record with the values of "deux".
    EXPECT_TRUE(cds.FieldByName("ID").IsNull());
    EXPECT_EQ(cds.FieldByName("QTY").AsInteger(), 9);
    EXPECT_EQ(Seen("select count(*) from U"), "2");
}

TEST_F(SqliteKVRClientDataSetTest, AnyStoredValueReadsExactlyAndItsRowCanBeEdited) {
    // The field type follows from the stored values as well as the declared type: a BOOLEAN column
    // holding 2 becomes Int64, while 0 and 1 give Boolean. Where one field must hold both a text
    // and a number, it is String.
    const struct {
        const char* declared;
        const char* first; // the values of rows 1 and 2, as SQL
        const char* second;
        FieldType type;
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must not pass through
        // Float.
        Variant firstRead;
        Variant secondRead;
    } cases[] = {
        {"INTEGER", "'abc'", "1", FieldType::String, Variant("abc"), Variant("1")},
        {"INTEGER", "1.5", "2", FieldType::Float, Variant(1.5), Variant(2.0)},
        {"INTEGER", "9007199254740993", "1", FieldType::Int64,
         Variant(std::int64_t{9007199254740993}), Variant(1)},
        {"BOOLEAN", "2", "1", FieldType::Int64, Variant(2), Variant(1)},
        {"BOOLEAN", "0", "1", FieldType::Boolean, Variant(false), Variant(true)},
        // No number field holds both exactly.
        {"INTEGER", "9007199254740993", "1.5", FieldType::String, Variant("9007199254740993"),
         Variant("1.5")},
        {"", "'abc'", "1.5", FieldType::String, Variant("abc"), Variant("1.5")},
        {"NUMERIC", "0.1 + 0.2", "'x'", FieldType::String, Variant("0.3"), Variant("x")},
        // Bytes among texts: kept as bytes, never compared.
        {"VARCHAR(5)", "x'00ff'", "'texte'", FieldType::Blob, Variant(std::string("\0\xff", 2)),
         Variant("texte")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.declared << " " << c.first << " " << c.second);
        db.ExecuteSql(std::string("DROP TABLE IF EXISTS X;"
                                  "CREATE TABLE X (ID INTEGER PRIMARY KEY, NAME TEXT, V ") +
                      c.declared + "); INSERT INTO X VALUES (1, 'un', " + c.first +
                      "), (2, 'deux', " + c.second + ")");
        // Taken before the edit and compared after it: writing NAME must not turn V into another
        // storage class, for instance an integer into a text.
        const std::string stored = Seen("select group_concat(typeof(V)) from X");
        cds.OpenCommand("select * from X order by ID");
        EXPECT_EQ(cds.FieldByName("V").DataType(), c.type);
        EXPECT_EQ(cds.FieldByName("V").Value(), c.firstRead);
        cds.Next();
        EXPECT_EQ(cds.FieldByName("V").Value(), c.secondRead);

        // Another field of each row is edited: the WHERE finds the rows by their values.
        for (cds.First(); !cds.Eof(); cds.Next()) {
            cds.Edit();
            cds.FieldByName("NAME").SetAsString(cds.FieldByName("NAME").AsString() + "!");
            cds.Post();
        }
        // 0 refusals means that both rows were found, even where the field shows V as text, such
        // as 0.1 + 0.2 read as "0.3".
        EXPECT_EQ(cds.ApplyUpdates(-1), 0) << cds.LastReconcileError;
        EXPECT_EQ(Seen("select group_concat(NAME) from (select * from X order by ID)"),
                  "un!,deux!");
        EXPECT_EQ(Seen("select group_concat(typeof(V)) from X"), stored);
    }

    // A number written to such a text field comes back as the query reads it, so that the
    // inserted row can be edited in turn.
    db.ExecuteSql("DROP TABLE X; CREATE TABLE X (ID INTEGER PRIMARY KEY, NAME TEXT, V INTEGER);"
                  "INSERT INTO X VALUES (1, 'un', 'abc')");
    cds.OpenCommand("select * from X order by ID");
    cds.Append();
    cds.FieldByName("NAME").SetAsString("deux");
    cds.FieldByName("V").SetAsString("0.30000000000000004");
    cds.Post();
    EXPECT_EQ(cds.ApplyUpdates(-1), 0) << cds.LastReconcileError;
    // The column's INTEGER affinity turns the numeric text into a number, so the row holds a real
    // although the field is text.
    EXPECT_EQ(Seen("select typeof(V) from X where ID = 2"), "real");
    cds.Edit();
    cds.FieldByName("NAME").SetAsString("DEUX");
    cds.Post();
    // The second edit is judged by the value read back after the insertion, not by the text that
    // was typed in.
    EXPECT_EQ(cds.ApplyUpdates(-1), 0) << cds.LastReconcileError;
    EXPECT_EQ(Seen("select NAME from X where ID = 2"), "DEUX");
}

// The current record's values as texts, "|" between them.
std::string RecordText(const TDataSet& dataSet) {
    std::string text;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        // A null reads as an empty text, so "|c" is a null followed by c.
        text += (i > 0 ? "|" : "") + dataSet.Fields(i).AsString();
    }
    return text;
}

void SetName(TDataSet& dataSet, const std::string& name) {
    dataSet.Edit();
    dataSet.FieldByName("NAME").SetAsString(name);
    dataSet.Post();
}

void AppendName(TDataSet& dataSet, const std::string& name) {
    dataSet.Append();
    dataSet.FieldByName("NAME").SetAsString(name);
    dataSet.Post();
}

TEST_F(SqliteKVRClientDataSetTest, AWrittenRowComesBackAsTheDatabaseHoldsIt) {
    // The refusal expected when a table has no primary key and its own columns take all three
    // names by which SQLite exposes the row number.
    const char* const NoRowLocator =
        "Impossible de relire l'enregistrement écrit : la table n'a pas de clé primaire et ses "
        "colonnes rowid, _rowid_ et oid cachent l'identifiant de ligne.";
    // SQLite gives a table's row number under the names rowid, _rowid_ and oid, unless a column of
    // that name hides it. The cases take these names away one after another, then cover keys,
    // defaults, triggers and generated columns that change a row as it is written.
    const struct {
        const char* what;
        const char* schema; // of table X, with its rows
        const char* command;
        std::function<void(TDataSet&)> change; // of the first record
        const char* refusal;                   // empty when the change is taken
        const char* record;                    // the record afterwards
        const char* row;                       // a row's values in SQL, "," between them
        const char* table; // the rows afterwards, after a second edit of the record
    } cases[] = {
        {"a column named rowid",
         "CREATE TABLE X (rowid INT, NAME TEXT); INSERT INTO X VALUES (5, 'a'), (3, 'z')",
         "select * from X", [](TDataSet& d) { AppendName(d, "c"); }, "", "|c",
         "ifnull(rowid, '') || ',' || NAME", "5,a;3,z;,c!"},
        {"rowid and _rowid_ taken, oid free",
         "CREATE TABLE X (rowid INT, _rowid_ INT, NAME TEXT); INSERT INTO X VALUES (5, 5, 'a')",
         "select * from X", [](TDataSet& d) { AppendName(d, "c"); }, "", "||c",
         "ifnull(rowid, '') || ',' || ifnull(_rowid_, '') || ',' || NAME", "5,5,a;,,c!"},
        {"all three taken, a primary key",
         "CREATE TABLE X (rowid INT, _rowid_ INT, oid INT, NAME TEXT PRIMARY KEY,"
         " QTY INT DEFAULT 4); INSERT INTO X VALUES (1, 2, 3, 'a', 0)",
         "select * from X", [](TDataSet& d) { AppendName(d, "c"); }, "", "|||c|4",
         "ifnull(rowid, '') || ',' || ifnull(_rowid_, '') || ',' || ifnull(oid, '') || ',' ||"
         " NAME || ',' || QTY",
         "1,2,3,a,0;,,,c!,4"},
        {"all three taken, no key", "CREATE TABLE X (rowid INT, _rowid_ INT, oid INT, NAME TEXT)",
         "select * from X", [](TDataSet& d) { AppendName(d, "c"); }, NoRowLocator, "|||c", "", ""},
        {"WITHOUT ROWID, a default",
         "CREATE TABLE X (K INT, NAME TEXT, QTY INT DEFAULT 7, PRIMARY KEY (NAME, K))"
         " WITHOUT ROWID; INSERT INTO X VALUES (1, 'a', 0)",
         "select * from X",
         [](TDataSet& d) {
             // Both key columns are filled, since a WITHOUT ROWID table accepts no null in its
             // key. QTY is left out and comes back as the default 7.
             d.Append();
             d.FieldByName("K").SetAsInteger(2);
             d.FieldByName("NAME").SetAsString("c");
             d.Post();
         },
         "", "2|c|7", "K || ',' || NAME || ',' || QTY", "1,a,0;2,c!,7"},
        {"generated columns and an AFTER UPDATE trigger",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, NAME TEXT,"
         " UP TEXT GENERATED ALWAYS AS (upper(NAME)) STORED,"
         " LEN INT GENERATED ALWAYS AS (length(NAME)), VER INT NOT NULL DEFAULT 1);"
         "CREATE TRIGGER XV AFTER UPDATE OF NAME ON X"
         " BEGIN UPDATE X SET VER = VER + 1 WHERE ID = NEW.ID; END;"
         "INSERT INTO X (ID, NAME) VALUES (1, 'a')",
         "select * from X", [](TDataSet& d) { SetName(d, "bb"); }, "", "1|bb|BB|2|2",
         "ID || ',' || NAME || ',' || UP || ',' || LEN || ',' || VER", "1,bb!,BB!,3,3"},
        {"a trigger stamping an inserted row",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, NAME TEXT, STAMP TEXT);"
         "CREATE TRIGGER XS AFTER INSERT ON X"
         " BEGIN UPDATE X SET STAMP = 'vu' WHERE ID = NEW.ID; END",
         "select * from X", [](TDataSet& d) { AppendName(d, "c"); }, "", "1|c|vu",
         "ID || ',' || NAME || ',' || STAMP", "1,c!,vu"},
        {"a key the table numbers, a default",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, NAME TEXT, QTY INT DEFAULT 7)", "select * from X",
         [](TDataSet& d) { AppendName(d, "c"); }, "", "1|c|7", "ID || ',' || NAME || ',' || QTY",
         "1,c!,7"},
        {"INTEGER PRIMARY KEY DESC, which is not the rowid",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY DESC, NAME TEXT)", "select * from X",
         [](TDataSet& d) { AppendName(d, "c"); }, "", "|c", "ifnull(ID, '') || ',' || NAME", ",c!"},
        {"a key change cascading to the row itself",
         "PRAGMA foreign_keys = ON;"
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, NAME TEXT,"
         " PARENT INT REFERENCES X (ID) ON UPDATE CASCADE);"
         "INSERT INTO X VALUES (1, 'a', 1)",
         "select * from X",
         [](TDataSet& d) {
             // The cascade also moves PARENT from 1 to 5, so the row has to be read back under its
             // new key to show "5|a|5".
             d.Edit();
             d.FieldByName("ID").SetAsInteger(5);
             d.Post();
         },
         "", "5|a|5", "ID || ',' || NAME || ',' || PARENT", "5,a!,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.ExecuteSql(std::string("DROP TABLE IF EXISTS X;") + c.schema);
        cds.OpenCommand(c.command);
        c.change(cds);
        // Counted before the apply, to show that a refused insertion leaves no row behind.
        const std::string before = Seen("select count(*) from X");
        EXPECT_EQ(cds.ApplyUpdates(-1), *c.refusal == '\0' ? 0 : 1);
        EXPECT_EQ(cds.LastReconcileError, c.refusal);
        EXPECT_EQ(RecordText(cds), c.record);
        cds.LastReconcileError.clear();
        if (*c.refusal != '\0') {
            EXPECT_EQ(cds.ChangeCount(), 1);
            EXPECT_EQ(Seen("select count(*) from X"), before);
            continue;
        }
        // The next edit is judged against what the database holds, and goes to that row.
        SetName(cds, cds.FieldByName("NAME").AsString() + "!");
        // In the AFTER UPDATE case the first apply brings back VER 2. A record still holding 1
        // could be looked up by a value the row no longer has; found, the row goes on to VER 3.
        EXPECT_EQ(cds.ApplyUpdates(-1), 0) << cds.LastReconcileError;
        // The row expressions wrap nullable columns in ifnull because || with a null gives null,
        // and group_concat leaves nulls out.
        EXPECT_EQ(Seen(std::string("select group_concat(") + c.row + ", ';') from X"), c.table);
    }
}

// Sets field V of each record in turn to the next of values.
void SetValues(TDataSet& dataSet, const std::vector<const char*>& values) {
    dataSet.First();
    // Values go to records by position, so they must be listed in the order the query returns the
    // rows.
    for (const char* value : values) {
        dataSet.Edit();
        dataSet.FieldByName("V").SetAsString(value);
        dataSet.Post();
        dataSet.Next();
    }
}

TEST_F(SqliteKVRClientDataSetTest, EditedValuesKeepWhatTheDatabaseMakesOfThem) {
    // The end in parentheses is SQLite's own message, kept after the explanation.
    const char* const KeyStillTaken =
        "Impossible d'écrire ces valeurs de clé : un autre enregistrement les porte toujours une "
        "fois les autres changements écrits. Un échange de clés s'écrit en deux fois. (UNIQUE "
        "constraint failed: X.A, X.V)";
    // An untyped or ANY column keeps what it is given, so a new value is written in the kind of
    // the old one: "6" over the integer 5 becomes an integer, "8" over 'x' stays text. "abc" over
    // 7 is not a number and is stored as text.
    const struct {
        const char* what;
        const char* schema; // of table X, with its rows
        std::vector<const char*> values;
        const char* other; // what another connection does meanwhile
        // Moving keys 1, 2, 3 to 2, 3, 4 works although 2 and 3 are taken when the apply starts,
        // because the end of the chain is free. In the circle 3, 1, 2 no key is free first, and
        // all three changes are refused.
        int refused;
        const char* refusal; // the start of the last refusal
        const char* table;   // typeof and value of V, after the apply
    } cases[] = {
        {"an integer beyond 32 bits",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, V INTEGER); INSERT INTO X VALUES (1, 1)",
         {"1099511627776"},
         "",
         0,
         "",
         "integer 1099511627776"},
        {"numbers among texts in an untyped column",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, V); INSERT INTO X VALUES (1, 5), (2, 'x'),"
         " (3, 2.5), (4, 7)",
         {"6", "8", "3.5", "abc"},
         "",
         0,
         "",
         "integer 6;text 8;real 3.5;text abc"},
        {"numbers among texts in an ANY column",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, V ANY) STRICT;"
         " INSERT INTO X VALUES (1, 5), (2, 'x'), (3, 2.5)",
         {"6", "8", "3.5"},
         "",
         0,
         "",
         "integer 6;text 8;real 3.5"},
        {"a change of letter case by another user",
         "CREATE TABLE X (ID INTEGER PRIMARY KEY, V TEXT COLLATE NOCASE);"
         " INSERT INTO X VALUES (1, 'abc')",
         {"abcd"},
         "UPDATE X SET V = 'ABC'",
         1,
         RecordChanged,
         "text ABC"},
        {"keys moved along a chain",
         "CREATE TABLE X (A INT, V INT, NAME TEXT, PRIMARY KEY (A, V));"
         " INSERT INTO X VALUES (1, 1, 'p'), (1, 2, 'q'), (1, 3, 'r')",
         {"2", "3", "4"},
         "",
         0,
         "",
         "integer 2;integer 3;integer 4"},
        {"keys exchanged in a circle",
         "CREATE TABLE X (A INT, V INT, NAME TEXT, PRIMARY KEY (A, V));"
         " INSERT INTO X VALUES (1, 1, 'p'), (1, 2, 'q'), (1, 3, 'r')",
         {"3", "1", "2"},
         "",
         3,
         KeyStillTaken,
         "integer 1;integer 2;integer 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.ExecuteSql(std::string("DROP TABLE IF EXISTS X;") + c.schema);
        cds.OpenCommand("select * from X");
        SetValues(cds, c.values);
        // For the NOCASE column the row now holds 'ABC', which equals the 'abc' first read by the
        // column's own comparison. The change must still be refused, so the old value is compared
        // exactly.
        other.ExecuteSql(c.other);
        cds.LastReconcileError.clear();
        EXPECT_EQ(cds.ApplyUpdates(-1), c.refused);
        EXPECT_EQ(cds.LastReconcileError.substr(0, std::string(c.refusal).size()), c.refusal);
        EXPECT_EQ(cds.ChangeCount(), c.refused);
        EXPECT_EQ(Seen("select group_concat(typeof(V) || ' ' || V, ';') from X"), c.table);
    }
}

TEST_F(SqliteKVRClientDataSetTest, TextsOfAnyLengthAreStoredWhole) {
    // SQLite does not enforce declared lengths, so the 10 of VARCHAR(10) must not cut or refuse
    // the 300 characters.
    const struct {
        const char* declared;
        std::size_t length;
    } cases[] = {{"VARCHAR(10)", 300}, {"TEXT", 1 << 20}, {"", 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        db.ExecuteSql(std::string("DROP TABLE IF EXISTS L;"
                                  "CREATE TABLE L (ID INTEGER PRIMARY KEY, NOTE ") +
                      c.declared + "); INSERT INTO L VALUES (1, 'court')");
        const std::string longText(c.length, 'x');
        cds.OpenCommand("select * from L order by ID");
        cds.Edit();
        cds.FieldByName("NOTE").SetAsString(longText);
        cds.Post();
        cds.Append();
        cds.FieldByName("NOTE").SetAsString(longText + "y");
        cds.Post();
        // Checked before the apply too: the field itself must not shorten the text.
        EXPECT_EQ(cds.FieldByName("NOTE").AsString().size(), c.length + 1);
        EXPECT_EQ(cds.ApplyUpdates(-1), 0) << cds.LastReconcileError;
        EXPECT_EQ(Seen("select group_concat(length(NOTE)) from (select * from L order by ID)"),
                  std::to_string(c.length) + "," + std::to_string(c.length + 1));
    }
}

TEST_F(SqliteKVRClientDataSetTest, SameNameColumnsOfAJoinEachShowTheirOwnValues) {
    db.ExecuteSql("CREATE TABLE A (ID INTEGER PRIMARY KEY, T_ID INTEGER, NAME TEXT);"
                  "INSERT INTO A VALUES (10, 1, 'a10'), (20, 2, 'a20')");
    // Two columns are named ID and two NAME, so the test reaches them by position; a lookup by
    // name could not tell them apart.
    cds.OpenCommand("select T.ID, A.ID, T.NAME, A.NAME from T join A on A.T_ID = T.ID"
                    " order by T.ID");
    ASSERT_EQ(cds.FieldCount(), 4);
    std::vector<std::string> rows;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        rows.push_back(cds.Fields(0).AsString() + "|" + cds.Fields(1).AsString() + "|" +
                       cds.Fields(2).AsString() + "|" + cds.Fields(3).AsString());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1|10|un|a10", "2|20|deux|a20"}));

    // T's NAME is written to T, found by T's own columns.
    cds.First();
    cds.Edit();
    cds.Fields(2).SetAsString("UN");
    cds.Post();
    EXPECT_EQ(cds.ApplyUpdates(0), 0) << cds.LastReconcileError;
    EXPECT_EQ(Seen("select NAME from T where ID = 1"), "UN");
    // The column of the same name in the joined table is left alone.
    EXPECT_EQ(Seen("select NAME from A where ID = 10"), "a10");
}

} // namespace
} // namespace zr
