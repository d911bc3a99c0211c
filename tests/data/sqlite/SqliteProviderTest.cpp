/*
 * Runs a provider against a real SQLite file in both directions: rows read into packets, and
 * deltas turned back into inserts, updates and deletes. The fixture builds tables T and A afresh
 * for each test. The write tests make a delta whose fields describe the columns of the current
 * query, add records to it and hand it to ApplyUpdates, so the query's SQL has to be set before
 * the delta is built. Outcomes are read back through separate queries, which shows what the
 * database holds rather than what the provider reports. With an error limit of 0 one refusal
 * undoes the batch, while -1 keeps the changes that were accepted.
 */
#include "support/TempDir.h"

#include "data/provider/DatabaseError.h"
#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteProvider.h"
#include "data/sqlite/SqliteQuery.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

class SqliteProviderTest : public ::testing::Test {
protected:
    // Each member is built from the one before it: the database from a path in dir, the query from
    // the database, the provider from the query.
    SqliteProviderTest() : db(dir.File("base.db")), query(db), provider(query) {
        // The rows are chosen for the tests: row 2 has a null NOTE, the CHECK gives a write that
        // only the database can refuse (a null QTY passes it), and A's single ID matches row 1 of
        // T so that a join of the two yields a row.
        db.ExecuteSql("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(30), NOTE TEXT,"
                      " QTY INTEGER CHECK (QTY >= 0));"
                      "INSERT INTO T VALUES (1, 'un', 'a', 1), (2, 'deux', NULL, 2);"
                      "CREATE TABLE A (ID INTEGER PRIMARY KEY, NAME TEXT);"
                      "INSERT INTO A VALUES (1, 'a1');");
        query.SQL = "select * from T order by ID";
    }

    // Values of the rows of T, ordered by ID, as text ("" for null).
    std::vector<std::string> Rows(TSqliteDatabase& database) {
        // A query of its own leaves the fixture's query, and so the provider, undisturbed. It also
        // lets the caller read through a second connection.
        TSqliteQuery q(database);
        q.SQL = "select * from T order by ID";
        q.Open();
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i) {
                // The separator goes before every field but the first, so row 1 reads "1|un|a|1"
                // and row 2, with its null NOTE, "2|deux||2". A null and an empty text look the
                // same here; tests that must tell them apart ask SQLite for typeof.
                row += (i > 0 ? "|" : "") + q.Fields(i).AsString();
            }
            rows.push_back(row);
        }
        return rows;
    }

    // A delta over the columns of the query (the four of T by default), the first the key.
    TDelta Delta() {
        // An empty command makes the provider read with the query's own SQL. The rows are ignored:
        // only the definitions and flags are used, and the two lists run in parallel, one flag
        // value per field.
        TProviderPacket packet = provider.GetRecords("");
        TDelta delta;
        for (std::size_t i = 0; i < packet.Packet.fields.size(); ++i) {
            delta.Fields.push_back({packet.Packet.fields[i], packet.ProviderFlags[i]});
        }
        // The provider marks no column as a key, so the first one is marked here; the modes that
        // search by key depend on it. The query therefore has to return its key column first.
        delta.Fields[0].ProviderFlags |= pfInKey;
        return delta;
    }

    // The single value of command, as text.
    std::string Value(const std::string& command) {
        // The command must return at least one row, since the first field is read straight after
        // Open without a check for the end.
        TSqliteQuery q(db);
        q.SQL = command;
        q.Open();
        return q.Fields(0).AsString();
    }

    // Declaration order matters: members are constructed from top to bottom, each using the
    // previous one, and destroyed in reverse, so the connection is gone before the directory it
    // lives in.
    test::TempDir dir;
    TSqliteDatabase db;
    TSqliteQuery query;
    TSqliteProvider provider;
};

TEST_F(SqliteProviderTest, GetRecordsReadsTypedFieldsAndLeavesAClosedQueryClosed) {
    const TProviderPacket packet = provider.GetRecords("");
    // GetRecords had to run the query to fill the packet, yet a query that was closed before the
    // call is closed again after it.
    EXPECT_FALSE(query.Active());
    ASSERT_EQ(packet.Packet.fields.size(), 4u);
    EXPECT_EQ(packet.Packet.fields[0].DataType, FieldType::Int64);
    EXPECT_EQ(packet.Packet.fields[1].DataType, FieldType::String);
    EXPECT_EQ(packet.Packet.fields[1].Size, 0); // SQLite keeps texts of any length
    // Each of the four columns may be written and searched by, and none carries pfInKey, not even
    // the primary key. This is why Delta adds that flag itself.
    EXPECT_EQ(packet.ProviderFlags, std::vector<unsigned>(4, pfInUpdate | pfInWhere));
    ASSERT_EQ(packet.Packet.rows.size(), 2u);
    EXPECT_EQ(packet.Packet.rows[1][1], Variant("deux"));
    EXPECT_TRUE(packet.Packet.rows[1][2].IsNull());

    // A command of its own replaces the query's SQL.
    const TProviderPacket count = provider.GetRecords("select count(*) as N from T");
    // The packet has the shape of the given command, one row with one field, and not that of T.
    ASSERT_EQ(count.Packet.rows.size(), 1u);
    EXPECT_EQ(count.Packet.rows[0][0].AsInteger(), 2);
}

TEST_F(SqliteProviderTest, AFailingStatementRaisesSqliteMessageAndLeavesTheQueryClosed) {
    query.SQL = "select * from Missing";
    try {
        query.Open();
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_STREQ(e.what(), "no such table: Missing");
    }
    // After the failed Open the query has to count as closed, because the same object is then
    // given new SQL and opened again.
    EXPECT_FALSE(query.Active());
    query.SQL = "select NAME from T where ID = 2";
    query.Open();
    // The column is called NAME: fields are found by name whatever the case.
    EXPECT_EQ(query.FieldByName("name").AsString(), "deux");
}

TEST_F(SqliteProviderTest, TransactionIsTheConnectionsAndOthersSeeOnlyCommittedRows) {
    // A second connection to the same file stands for another user: it sees only what the first
    // connection has committed.
    TSqliteDatabase other(dir.File("base.db"));
    ITransaction& transaction = query.Transaction();
    EXPECT_FALSE(transaction.Active());
    transaction.StartTransaction();
    EXPECT_TRUE(transaction.Active());
    // The statement goes through the provider, but it joins the transaction started from the query
    // because both work on the same connection.
    provider.Execute("insert into T (NAME) values ('trois')");
    // Two rows, not three: the insert is still pending. The reading query is local to Rows and is
    // gone before the commit, as a read still open on another connection could keep SQLite from
    // committing.
    EXPECT_EQ(Rows(other).size(), 2u);
    transaction.Commit();
    EXPECT_FALSE(transaction.Active());
    EXPECT_EQ(Rows(other).size(), 3u);
}

TEST_F(SqliteProviderTest, UpdateModesFindTheRecordByTheirOwnColumns) {
    // Another user changed NOTE of row 1 after it was read.
    TDelta delta = Delta();
    db.ExecuteSql("update T set NOTE = 'autre' where ID = 1");
    delta.Records.push_back({TUpdateKind::ukModify,
                             {Variant(1), Variant("un"), Variant("a"), Variant(1)},
                             {Variant(1), Variant("UN"), Variant("a"), Variant(1)}});

    // The delta still says NOTE is 'a' while the table says 'autre'. Searching by every column
    // therefore finds nothing, searching by the key and the changed NAME finds row 1, and so does
    // searching by the key alone.
    const struct {
        TUpdateMode mode;
        bool found;
    } cases[] = {
        {TUpdateMode::upWhereAll, false},
        {TUpdateMode::upWhereChanged, true},
        {TUpdateMode::upWhereKeyOnly, true},
    };
    for (const auto& c : cases) {
        // An earlier mode may have renamed the row to 'UN'. The delta's old value is 'un', so the
        // name has to be put back before each mode is tried.
        db.ExecuteSql("update T set NAME = 'un' where ID = 1");
        provider.UpdateMode = c.mode;
        const TApplyResult result = provider.ApplyUpdates(delta, -1);
        if (c.found) {
            EXPECT_TRUE(result.Errors.empty());
            // NOTE keeps 'autre' although the record carries 'a' as its new value: only columns
            // whose value differs between old and new are written, so the other user's change
            // survives.
            EXPECT_EQ(Rows(db)[0], "1|UN|autre|1");
        } else {
            ASSERT_EQ(result.Errors.size(), 1u);
            EXPECT_EQ(result.Errors[0].Message,
                      "Enregistrement non trouvé ou modifié par un autre utilisateur");
            EXPECT_EQ(Rows(db)[0], "1|un|autre|1");
        }
    }

    // Without a key flag there is nothing to search by in key-only mode. The refusal is reported
    // as an error of the record and not thrown.
    delta.Fields[0].ProviderFlags = pfInUpdate | pfInWhere; // no key left
    provider.UpdateMode = TUpdateMode::upWhereKeyOnly;
    const TApplyResult noKey = provider.ApplyUpdates(delta, -1);
    ASSERT_EQ(noKey.Errors.size(), 1u);
    EXPECT_EQ(noKey.Errors[0].Message,
              "Impossible de trouver l'enregistrement. Aucune clé spécifiée.");
}

TEST_F(SqliteProviderTest, ChangesGoToTheTableSqliteReportsForTheWrittenColumns) {
    const std::string severalTables = "Impossible de résoudre les enregistrements. Les champs "
                                      "modifiés ne viennent pas tous d'une même table.";
    // SQLite can tell which table and column a result column comes from. That, and not the text of
    // the statement, decides where a change goes, so an alias such as LABEL still leads to T.NAME.
    const struct {
        const char* sql;
        std::vector<int> changed; // fields given the value "UN"
        std::string error;        // empty: applied
        const char* rowOfT;
    } cases[] = {
        // The first FROM of the text is a sub-query's or a WITH's; an alias names a column.
        {"select T.ID, T.NAME, (select count(*) from A) as NA from T order by T.ID",
         {1},
         "",
         "1|UN|a|1"},
        {"with W as (select NAME as C from A) select T.ID, T.NAME as LABEL, W.C from W, T"
         " order by T.ID",
         {1},
         "",
         "1|UN|a|1"},
        // Refused: columns of two tables, or an expression.
        {"select T.ID, T.NAME, A.NAME as ANAME from T join A on A.ID = T.ID",
         {1, 2},
         severalTables,
         "1|un|a|1"},
        {"select T.ID, T.NAME, (select count(*) from A) as NA from T order by T.ID",
         {2},
         severalTables,
         "1|un|a|1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        query.SQL = c.sql;
        // This has to follow the change of SQL: the delta takes its fields from the query, and the
        // indexes in changed count the columns of that query.
        TDelta delta = Delta();
        const std::vector<Variant> before = provider.GetRecords("").Packet.rows.Copy(0);
        std::vector<Variant> after = before;
        for (const int field : c.changed) {
            // The text is also given to the count in the last case. Its value doesn't matter
            // there, because an expression belongs to no table and the change is refused for that
            // reason.
            after[static_cast<std::size_t>(field)] = Variant("UN");
        }
        delta.Records = {{TUpdateKind::ukModify, before, after}};
        if (c.error.empty()) {
            EXPECT_TRUE(provider.ApplyUpdates(delta, 0).Errors.empty());
        } else {
            try {
                // A change that can't be tied to one table is thrown as an exception instead of
                // being listed in Errors, unlike a record that isn't found.
                provider.ApplyUpdates(delta, 0);
                ADD_FAILURE() << "no error";
            } catch (const DatabaseError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
        }
        EXPECT_EQ(Rows(db)[0], c.rowOfT);
        // A is checked in each case, the refused ones too: the join case also gives a new value to
        // A's NAME, and neither half of such a change may be written.
        EXPECT_EQ(Value("select NAME from A"), "a1");
        // The next case reads its old values from the table and expects to find 'un' there.
        db.ExecuteSql("update T set NAME = 'un' where ID = 1");
    }
}

TEST_F(SqliteProviderTest, BlobColumnsAreWrittenAsBlobsAndLeftOutOfTheWhere) {
    db.ExecuteSql("CREATE TABLE B (ID INTEGER PRIMARY KEY, DATA BLOB, NAME TEXT);"
                  "INSERT INTO B VALUES (1, x'00FF41', 'b')");
    // X is an expression and has no declared column type, so its type can come only from the value
    // it yields.
    query.SQL = "select ID, DATA, NAME, x'01' as X from B";
    TDelta delta = Delta();
    EXPECT_EQ(delta.Fields[1].Def.DataType, FieldType::Blob);
    EXPECT_EQ(delta.Fields[3].Def.DataType, FieldType::Blob); // an expression's blob value
    const std::vector<Variant> before = provider.GetRecords("").Packet.rows.Copy(0);
    // The literal is split because a hex escape takes in every hex digit that follows it, so the A
    // would become part of \xff. The length 3 is needed since the text starts with a zero byte,
    // where a plain C string would end.
    EXPECT_EQ(before[1], Variant(std::string("\0\xff"
                                             "A",
                                             3)));
    // Under the default mode every other column finds the row.
    delta.Records = {
        {TUpdateKind::ukModify,
         before,
         {Variant(1), Variant(std::string("\x01\0\x02", 3)), Variant("B"), before[3]}}};
    EXPECT_TRUE(provider.ApplyUpdates(delta, 0).Errors.empty());
    // typeof proves that the bytes were stored as a blob and not as text, and hex shows all three,
    // the zero in the middle included: 01, 00, 02. The final B is the new NAME, written in the
    // same update.
    EXPECT_EQ(Value("select typeof(DATA) || hex(DATA) || NAME from B"), "blob010002B");
}

TEST_F(SqliteProviderTest, ValuesAreBoundAndNamesQuoted) {
    // The table is named we"ird and its key i"d, with the inner quotes doubled as SQL requires. A
    // name put into a statement without the same doubling would break it.
    db.ExecuteSql("CREATE TABLE \"we\"\"ird\" (\"i\"\"d\" INTEGER PRIMARY KEY, \"v a\" TEXT)");
    // Strings and comments that mention other tables change nothing.
    query.SQL = "select \"i\"\"d\", \"v a\", 'from x' as F /* from y */ from main.\"we\"\"ird\"";
    TProviderPacket packet = provider.GetRecords("");
    // The delta is built by hand because F needs its flags cleared, which Delta doesn't do. No
    // column is marked as the key; the default mode finds rows by their values and does without
    // one.
    TDelta delta;
    for (const TFieldDef& def : packet.Packet.fields) {
        // F is no column of the table: a provider leaves it out once its flags are cleared.
        delta.Fields.push_back({def, def.Name == "F" ? 0u : pfInUpdate | pfInWhere});
    }
    // Pasted into a statement, this text would close the literal, drop T and comment out the rest.
    // Bound as a parameter it is just a value, both when it is stored and when it is searched for.
    const std::string hostile = "x'); DROP TABLE T; --\"";
    delta.Records.push_back(
        {TUpdateKind::ukInsert, {}, {Variant(7), Variant(hostile), Variant("from x")}});
    // This record changes the row inserted by the one before it, so it can succeed only if the
    // records are applied in order and the odd text is matched exactly.
    delta.Records.push_back({TUpdateKind::ukModify,
                             {Variant(7), Variant(hostile), Variant("from x")},
                             {Variant(7), Variant("o'k"), Variant("from x")}});
    EXPECT_TRUE(provider.ApplyUpdates(delta, 0).Errors.empty());

    TSqliteQuery check(db);
    check.SQL = "select \"v a\" from \"we\"\"ird\" where \"i\"\"d\" = 7";
    check.Open();
    EXPECT_EQ(check.Fields(0).AsString(), "o'k");
    EXPECT_EQ(Rows(db).size(), 2u); // T is still there

    delta.Records = {{TUpdateKind::ukDelete, {Variant(7), Variant("o'k"), Variant("from x")}, {}}};
    EXPECT_TRUE(provider.ApplyUpdates(delta, 0).Errors.empty());
    // The open query holds the result of its earlier run, so it is closed and opened again to run
    // the statement anew.
    check.Close();
    check.Open();
    EXPECT_TRUE(check.IsEmpty());
}

TEST_F(SqliteProviderTest, MaxErrorsDecidesWhetherAcceptedChangesAreKept) {
    TDelta delta = Delta();
    // The three records are an insert that works, an update that breaks the CHECK and a delete
    // that works, so good changes stand on both sides of the bad one.
    delta.Records.push_back(
        {TUpdateKind::ukInsert, {}, {Variant(3), Variant("trois"), {}, Variant(3)}});
    delta.Records.push_back({TUpdateKind::ukModify,
                             {Variant(2), Variant("deux"), {}, Variant(2)},
                             {Variant(2), Variant("deux"), {}, Variant(-5)}}); // CHECK fails
    delta.Records.push_back(
        {TUpdateKind::ukDelete, {Variant(1), Variant("un"), Variant("a"), Variant(1)}, {}});

    // No error is allowed, so the refusal of the update also undoes the insert made before it.
    const TApplyResult none = provider.ApplyUpdates(delta, 0);
    EXPECT_FALSE(none.Applied);
    ASSERT_EQ(none.Errors.size(), 1u);
    // RecordIndex is the position in delta.Records counted from 0, so the second record gives 1.
    EXPECT_EQ(none.Errors[0].RecordIndex, 1);
    EXPECT_EQ(none.Errors[0].Message, "CHECK constraint failed: QTY >= 0");
    EXPECT_EQ(Rows(db), (std::vector<std::string>{"1|un|a|1", "2|deux||2"}));
    // The provider started a transaction for this batch and has to end it on failure too;
    // otherwise later statements would join it.
    EXPECT_FALSE(query.Transaction().Active());

    // The same delta can be sent again because the first attempt left no trace: ID 3 is still free
    // and row 1 still exists. With -1 the insert and the delete are kept and only the update is
    // reported.
    const TApplyResult some = provider.ApplyUpdates(delta, -1);
    EXPECT_TRUE(some.Applied);
    ASSERT_EQ(some.Errors.size(), 1u);
    EXPECT_EQ(some.Errors[0].RecordIndex, 1);
    EXPECT_EQ(Rows(db), (std::vector<std::string>{"2|deux||2", "3|trois||3"}));
}

TEST_F(SqliteProviderTest, ChangesJoinAnActiveTransactionWithoutEndingIt) {
    TDelta delta = Delta();
    delta.Records.push_back(
        {TUpdateKind::ukInsert, {}, {Variant(3), Variant("trois"), {}, Variant(3)}});
    query.Transaction().StartTransaction();
    EXPECT_TRUE(provider.ApplyUpdates(delta, 0).Errors.empty());
    // The transaction belongs to the caller, so a successful batch leaves it open. Had the
    // provider committed, the rollback below would come too late and T would hold three rows.
    EXPECT_TRUE(query.Transaction().Active());
    query.Transaction().Rollback();
    EXPECT_EQ(Rows(db).size(), 2u);
}

TEST_F(SqliteProviderTest, EmptyTextsAndBlobsAreWrittenAsEmptyValuesNeverAsNull) {
    // NAME refuses null, so an empty text that turned into null on the way would make the insert
    // fail.
    db.ExecuteSql("CREATE TABLE E (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, NOTE TEXT,"
                  " DATA BLOB);"
                  "INSERT INTO E VALUES (1, '', 'x', x'01')");
    query.SQL = "select * from E";
    TDelta delta = Delta();
    const std::vector<Variant> row1 = provider.GetRecords("").Packet.rows.Copy(0);
    EXPECT_EQ(row1[1], Variant(""));
    delta.Records = {
        // A NOT NULL column takes an empty text; a nullable one keeps it apart from NULL.
        {TUpdateKind::ukInsert, {}, {Variant(2), Variant(""), Variant(""), Variant("")}},
        // A row whose NAME is empty is found by it.
        {TUpdateKind::ukModify, row1, {row1[0], row1[1], Variant("y"), row1[3]}},
    };
    const TApplyResult result = provider.ApplyUpdates(delta, -1);
    // The message is evaluated only when the check fails, so Errors[0] isn't touched while the
    // list is empty.
    EXPECT_TRUE(result.Errors.empty()) << result.Errors[0].Message;
    // Each part gives a column's storage type and length. Row 2 reads "text0,text0,blob0": the
    // empty value given for DATA is stored as a blob because of the column's type. A null would
    // make the whole concatenation null, and group_concat would leave that row out.
    EXPECT_EQ(Value("select group_concat(ID || ':' || typeof(NAME) || length(NAME) || ','"
                    " || typeof(NOTE) || length(NOTE) || ',' || typeof(DATA) || length(DATA),"
                    " ';') from (select * from E order by ID)"),
              "1:text0,text1,blob1;2:text0,text0,blob0");
}

TEST_F(SqliteProviderTest, AChangeThatChangesNoRowIsRefusedWhateverItsKind) {
    // The conflict clause and RAISE(IGNORE) both let a statement end without an error and without
    // touching a row, so success alone doesn't prove that a change was made. Each trigger covers
    // one kind of change and acts only on the rows its WHEN selects.
    db.ExecuteSql("CREATE TABLE U (ID INTEGER PRIMARY KEY, NAME TEXT UNIQUE ON CONFLICT IGNORE,"
                  " QTY INTEGER);"
                  "INSERT INTO U VALUES (1, 'un', 1), (2, 'deux', 2);"
                  "CREATE TRIGGER KeepNegative BEFORE INSERT ON U WHEN NEW.QTY < 0"
                  " BEGIN SELECT RAISE(IGNORE); END;"
                  "CREATE TRIGGER KeepFrozen BEFORE UPDATE ON U WHEN OLD.QTY = 0"
                  " BEGIN SELECT RAISE(IGNORE); END;"
                  "CREATE TRIGGER KeepLast BEFORE DELETE ON U WHEN OLD.ID = 2"
                  " BEGIN SELECT RAISE(IGNORE); END;");
    query.SQL = "select * from U order by ID";
    const auto row = [](int id, const char* name, int qty) {
        return std::vector<Variant>{Variant(id), Variant(name), Variant(qty)};
    };
    // The inserts leave ID null, so SQLite would choose it and the stored row would have to be
    // found by its rowid. The update case first sets QTY to 0, which is what makes KeepFrozen act,
    // and its old values match that.
    const struct {
        const char* name;
        const char* before; // SQL run first
        TDeltaRecord change;
    } cases[] = {
        {"insert ignored by the conflict clause",
         "",
         {TUpdateKind::ukInsert, {}, {{}, Variant("un"), Variant(5)}}},
        {"insert ignored by a trigger",
         "",
         {TUpdateKind::ukInsert, {}, {{}, Variant("neuf"), Variant(-1)}}},
        {"update ignored by a trigger",
         "update U set QTY = 0 where ID = 1",
         {TUpdateKind::ukModify, row(1, "un", 0), row(1, "UN", 0)}},
        {"delete ignored by a trigger", "", {TUpdateKind::ukDelete, row(2, "deux", 2), {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.ExecuteSql(c.before);
        TDelta delta = Delta();
        // The last rowid of the connection is another row's: nothing may be read back from it.
        db.ExecuteSql("insert into U values (7, 'sept', 7); delete from U where ID = 7");
        delta.Records = {c.change};
        const TApplyResult result = provider.ApplyUpdates(delta, -1);
        ASSERT_EQ(result.Errors.size(), 1u);
        EXPECT_EQ(result.Errors[0].Message,
                  "Enregistrement non trouvé ou modifié par un autre utilisateur");
        EXPECT_TRUE(result.Stored.empty());
        EXPECT_EQ(Value("select group_concat(ID || NAME, ',') from (select * from U order by ID)"),
                  "1un,2deux");
    }
}

// A view over T whose INSTEAD OF triggers write T and note what they did in LOG.
const char* const TriggeredView =
    "CREATE TABLE LOG (WHAT TEXT);"
    "CREATE VIEW V AS SELECT ID, NAME AS LABEL, QTY FROM T;"
    "CREATE TRIGGER VIns INSTEAD OF INSERT ON V BEGIN"
    " INSERT INTO T (ID, NAME, QTY) VALUES (NEW.ID, upper(NEW.LABEL), NEW.QTY);"
    " INSERT INTO LOG VALUES ('insert ' || NEW.LABEL); END;"
    "CREATE TRIGGER VUpd INSTEAD OF UPDATE ON V WHEN NEW.QTY >= 0 BEGIN"
    " UPDATE T SET NAME = upper(NEW.LABEL), QTY = NEW.QTY WHERE ID = OLD.ID;"
    " INSERT INTO LOG VALUES ('update ' || NEW.LABEL); END;"
    "CREATE TRIGGER VDel INSTEAD OF DELETE ON V BEGIN"
    " DELETE FROM T WHERE ID = OLD.ID;"
    " INSERT INTO LOG VALUES ('delete ' || OLD.LABEL); END;";

TEST_F(SqliteProviderTest, AViewWithInsteadOfTriggersIsWrittenThroughItsTriggers) {
    db.ExecuteSql(TriggeredView);
    // The values follow the columns of the view, ID, LABEL and QTY; NOTE isn't among them.
    const std::vector<Variant> two = {Variant(2), Variant("deux"), Variant(2)};
    // The log shows whether a trigger ran. The capitals in 2ZWEI and 5CINQ come from upper() in
    // the triggers, so a write that went straight to T would show in both columns. In the last
    // case QTY is -1, the WHEN is false and both stay as they were.
    const struct {
        const char* name;
        TDeltaRecord change;
        std::string error;
        const char* log;
        const char* rows;
    } cases[] = {
        {"update",
         {TUpdateKind::ukModify, two, {Variant(2), Variant("zwei"), Variant(2)}},
         "",
         "update zwei",
         "1un,2ZWEI"},
        {"insert",
         {TUpdateKind::ukInsert, {}, {Variant(5), Variant("cinq"), Variant(5)}},
         "",
         "insert cinq",
         "1un,2deux,5CINQ"},
        {"delete", {TUpdateKind::ukDelete, two, {}}, "", "delete deux", "1un"},
        // The trigger's WHEN leaves the row alone: nothing was written.
        {"update left alone",
         {TUpdateKind::ukModify, two, {Variant(2), Variant("deux"), Variant(-1)}},
         "Enregistrement non trouvé ou modifié par un autre utilisateur",
         "",
         "1un,2deux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same two rows and an empty log, as the case before may have
        // written to both tables.
        db.ExecuteSql("delete from T; delete from LOG;"
                      "insert into T values (1, 'un', 'a', 1), (2, 'deux', NULL, 2)");
        query.SQL = "select * from V order by ID";
        TDelta delta = Delta();
        delta.Records = {c.change};
        const TApplyResult result = provider.ApplyUpdates(delta, -1);
        EXPECT_EQ(result.Errors.empty() ? "" : result.Errors[0].Message, c.error);
        EXPECT_TRUE(result.Stored.empty()); // a view's row is not read back by a rowid
        // group_concat over no rows gives null, which ifnull turns into an empty text for the case
        // that logs nothing.
        EXPECT_EQ(Value("select ifnull(group_concat(WHAT), '') from LOG"), c.log);
        EXPECT_EQ(Value("select group_concat(ID || NAME, ',') from (select * from T order by ID)"),
                  c.rows);
    }

    // A view without triggers is still written through to its table.
    db.ExecuteSql("CREATE VIEW Plain AS SELECT ID, NAME FROM T");
    // SQLite refuses direct writes to a view without INSTEAD OF triggers, so the change has to go
    // to T, where the view's columns come from. T still holds 'un' because the last case above
    // changed nothing.
    query.SQL = "select * from Plain order by ID";
    TDelta delta = Delta();
    delta.Records = {
        {TUpdateKind::ukModify, {Variant(1), Variant("un")}, {Variant(1), Variant("one")}}};
    EXPECT_TRUE(provider.ApplyUpdates(delta, -1).Errors.empty());
    EXPECT_EQ(Value("select NAME from T where ID = 1"), "one");
}

} // namespace
} // namespace zr
