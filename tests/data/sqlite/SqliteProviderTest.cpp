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
    SqliteProviderTest() : db(dir.File("base.db")), query(db), provider(query) {
        db.ExecuteSql("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(30), NOTE TEXT,"
                      " QTY INTEGER CHECK (QTY >= 0));"
                      "INSERT INTO T VALUES (1, 'un', 'a', 1), (2, 'deux', NULL, 2);");
        query.SQL = "select * from T order by ID";
    }

    // Values of the rows of T, ordered by ID, as text ("" for null).
    std::vector<std::string> Rows(TSqliteDatabase& database) {
        TSqliteQuery q(database);
        q.SQL = "select * from T order by ID";
        q.Open();
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i) {
                row += (i > 0 ? "|" : "") + q.Fields(i).AsString();
            }
            rows.push_back(row);
        }
        return rows;
    }

    // A delta over the four columns of T, with ID as the key.
    TDelta Delta() {
        TProviderPacket packet = provider.GetRecords("");
        TDelta delta;
        for (std::size_t i = 0; i < packet.Packet.fields.size(); ++i) {
            delta.Fields.push_back({packet.Packet.fields[i], packet.ProviderFlags[i]});
        }
        delta.Fields[0].ProviderFlags |= pfInKey;
        return delta;
    }

    test::TempDir dir;
    TSqliteDatabase db;
    TSqliteQuery query;
    TSqliteProvider provider;
};

TEST_F(SqliteProviderTest, GetRecordsReadsTypedFieldsAndLeavesAClosedQueryClosed) {
    const TProviderPacket packet = provider.GetRecords("");
    EXPECT_FALSE(query.Active());
    ASSERT_EQ(packet.Packet.fields.size(), 4u);
    EXPECT_EQ(packet.Packet.fields[0].DataType, FieldType::Int32);
    EXPECT_EQ(packet.Packet.fields[1].DataType, FieldType::String);
    EXPECT_EQ(packet.Packet.fields[1].Size, 30);
    EXPECT_EQ(packet.ProviderFlags, std::vector<unsigned>(4, pfInUpdate | pfInWhere));
    ASSERT_EQ(packet.Packet.rows.size(), 2u);
    EXPECT_EQ(packet.Packet.rows[1][1], Variant("deux"));
    EXPECT_TRUE(packet.Packet.rows[1][2].IsNull());

    // A command of its own replaces the query's SQL.
    const TProviderPacket count = provider.GetRecords("select count(*) as N from T");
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
    EXPECT_FALSE(query.Active());
    query.SQL = "select NAME from T where ID = 2";
    query.Open();
    EXPECT_EQ(query.FieldByName("name").AsString(), "deux");
}

TEST_F(SqliteProviderTest, TransactionIsTheConnectionsAndOthersSeeOnlyCommittedRows) {
    TSqliteDatabase other(dir.File("base.db"));
    ITransaction& transaction = query.Transaction();
    EXPECT_FALSE(transaction.Active());
    transaction.StartTransaction();
    EXPECT_TRUE(transaction.Active());
    provider.Execute("insert into T (NAME) values ('trois')");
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

    const struct {
        TUpdateMode mode;
        bool found;
    } cases[] = {
        {TUpdateMode::upWhereAll, false},
        {TUpdateMode::upWhereChanged, true},
        {TUpdateMode::upWhereKeyOnly, true},
    };
    for (const auto& c : cases) {
        db.ExecuteSql("update T set NAME = 'un' where ID = 1");
        provider.UpdateMode = c.mode;
        const TApplyResult result = provider.ApplyUpdates(delta, -1);
        if (c.found) {
            EXPECT_TRUE(result.Errors.empty());
            EXPECT_EQ(Rows(db)[0], "1|UN|autre|1");
        } else {
            ASSERT_EQ(result.Errors.size(), 1u);
            EXPECT_EQ(result.Errors[0].Message,
                      "Enregistrement non trouvé ou modifié par un autre utilisateur");
            EXPECT_EQ(Rows(db)[0], "1|un|autre|1");
        }
    }

    delta.Fields[0].ProviderFlags = pfInUpdate | pfInWhere; // no key left
    provider.UpdateMode = TUpdateMode::upWhereKeyOnly;
    const TApplyResult noKey = provider.ApplyUpdates(delta, -1);
    ASSERT_EQ(noKey.Errors.size(), 1u);
    EXPECT_EQ(noKey.Errors[0].Message,
              "Impossible de trouver l'enregistrement. Aucune clé spécifiée.");
}

TEST_F(SqliteProviderTest, ValuesAreBoundAndNamesQuoted) {
    db.ExecuteSql("CREATE TABLE \"we\"\"ird\" (\"i\"\"d\" INTEGER PRIMARY KEY, \"v a\" TEXT)");
    // The table to write to is read from the query: after the first FROM outside strings and
    // comments.
    query.SQL = "select \"i\"\"d\", \"v a\", 'from x' as F /* from y */ from main.\"we\"\"ird\"";
    TProviderPacket packet = provider.GetRecords("");
    TDelta delta;
    for (const TFieldDef& def : packet.Packet.fields) {
        // F is no column of the table: a provider leaves it out once its flags are cleared.
        delta.Fields.push_back({def, def.Name == "F" ? 0u : pfInUpdate | pfInWhere});
    }
    const std::string hostile = "x'); DROP TABLE T; --\"";
    delta.Records.push_back(
        {TUpdateKind::ukInsert, {}, {Variant(7), Variant(hostile), Variant("from x")}});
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
    check.Close();
    check.Open();
    EXPECT_TRUE(check.IsEmpty());
}

TEST_F(SqliteProviderTest, MaxErrorsDecidesWhetherAcceptedChangesAreKept) {
    TDelta delta = Delta();
    delta.Records.push_back(
        {TUpdateKind::ukInsert, {}, {Variant(3), Variant("trois"), {}, Variant(3)}});
    delta.Records.push_back({TUpdateKind::ukModify,
                             {Variant(2), Variant("deux"), {}, Variant(2)},
                             {Variant(2), Variant("deux"), {}, Variant(-5)}}); // CHECK fails
    delta.Records.push_back(
        {TUpdateKind::ukDelete, {Variant(1), Variant("un"), Variant("a"), Variant(1)}, {}});

    const TApplyResult none = provider.ApplyUpdates(delta, 0);
    EXPECT_FALSE(none.Applied);
    ASSERT_EQ(none.Errors.size(), 1u);
    EXPECT_EQ(none.Errors[0].RecordIndex, 1);
    EXPECT_EQ(none.Errors[0].Message, "CHECK constraint failed: QTY >= 0");
    EXPECT_EQ(Rows(db), (std::vector<std::string>{"1|un|a|1", "2|deux||2"}));
    EXPECT_FALSE(query.Transaction().Active());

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
    EXPECT_TRUE(query.Transaction().Active());
    query.Transaction().Rollback();
    EXPECT_EQ(Rows(db).size(), 2u);
}

} // namespace
} // namespace zr
