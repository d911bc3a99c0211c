#include "support/TempDir.h"

#include "data/provider/DatabaseError.h"
#include "data/provider/KVRClientDataSet.h"
#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteProvider.h"
#include "data/sqlite/SqliteQuery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zr {
namespace {

// One value as the rows below show it: a null apart from an empty text.
std::string Shown(const Variant& value) {
    if (value.IsNull()) {
        return "<null>";
    }
    return value.Type() == VarType::String ? "'" + value.AsString() + "'" : value.AsString();
}

// Every record of the client, one line each, sorted.
std::vector<std::string> ClientRows(TDataSet& client) {
    std::vector<std::string> rows;
    for (client.First(); !client.Eof(); client.Next()) {
        std::string row;
        for (int i = 0; i < client.FieldCount(); ++i) {
            row += (i > 0 ? "|" : "") + Shown(client.Fields(i).Value());
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every row of P as the database holds it, read with SQLite's own calls, sorted.
std::vector<std::string> DatabaseRows(const TSqliteDatabase& database) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(database.Handle(), "select ID, NAME, QTY, NOTE from P", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < 4; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            const std::string value = text != nullptr ? text : "";
            switch (sqlite3_column_type(statement, i)) {
            case SQLITE_NULL:
                row += (i > 0 ? "|" : "") + std::string("<null>");
                break;
            case SQLITE_TEXT:
                row += (i > 0 ? "|'" : "'") + value + "'";
                break;
            default:
                row += (i > 0 ? "|" : "") + value;
                break;
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Random edits, insertions, deletions and applies of a client over a real database, while a
// second connection reads, holds read and write locks, and writes a table of its own. A
// locked apply fails whole and keeps its changes; every other apply is taken whole; whenever
// nothing is pending, and at the end, the client and the database agree row for row, and no
// transaction is left open.
TEST(SqliteProviderPropertyTest, RandomChangesUnderASecondConnectionLeaveClientAndDatabaseAlike) {
    const std::vector<Variant> texts = {Variant(), Variant(""), Variant("a"), Variant("é'\"x"),
                                        Variant(std::string(300, 'z'))};
    const std::vector<Variant> numbers = {Variant(), Variant(0), Variant(-1), Variant(123456)};
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        test::TempDir dir;
        TSqliteDatabase db(dir.File("base.db"));
        TSqliteDatabase other(dir.File("base.db"));
        sqlite3_busy_timeout(other.Handle(), 20);
        db.ExecuteSql("CREATE TABLE P (ID INTEGER PRIMARY KEY, NAME TEXT, QTY INTEGER, NOTE TEXT);"
                      "CREATE TABLE Q (N INTEGER);"
                      "INSERT INTO P VALUES (1, 'un', 1, NULL), (2, '', 2, 'deux'),"
                      " (3, 'trois', NULL, '')");
        TSqliteQuery query(db);
        TSqliteProvider provider(query);
        provider.BusyBudgetMs = 20;
        TKVRClientDataSet client;
        client.LocalProvider = &provider;
        client.OpenCommand("select * from P");

        std::mt19937 random(seed);
        const auto pick = [&](std::size_t count) {
            return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
        };
        const auto moveToRandomRecord = [&] {
            client.First();
            for (std::size_t n = pick(static_cast<std::size_t>(client.RecordCount())); n > 0; --n) {
                client.Next();
            }
        };
        const auto setRandomValue = [&](int field) {
            const std::vector<Variant>& values = field == 2 ? numbers : texts;
            client.Fields(field).SetValue(values[pick(values.size())]);
        };
        bool otherHoldsALock = false;
        int lockedApplies = 0;
        for (int step = 0; step < 150; ++step) {
            switch (pick(10)) {
            case 0:
            case 1:
            case 2:
                if (client.RecordCount() > 0) {
                    moveToRandomRecord();
                    client.Edit();
                    setRandomValue(1 + static_cast<int>(pick(3)));
                    client.Post();
                }
                break;
            case 3:
            case 4:
                client.Append();
                for (int field = 1; field < 4; ++field) {
                    setRandomValue(field);
                }
                client.Post();
                break;
            case 5:
                if (client.RecordCount() > 0) {
                    moveToRandomRecord();
                    client.Delete();
                }
                break;
            case 6:
            case 7:
                try {
                    EXPECT_EQ(client.ApplyUpdates(-1), 0) << client.LastReconcileError;
                    EXPECT_EQ(client.ChangeCount(), 0);
                } catch (const DatabaseError& e) {
                    EXPECT_STREQ(e.what(), "database is locked");
                    EXPECT_TRUE(otherHoldsALock);
                    EXPECT_GT(client.ChangeCount(), 0);
                    ++lockedApplies;
                }
                EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0);
                break;
            case 8:
                // The other program takes a read or a write lock, or lets go of it.
                if (otherHoldsALock) {
                    other.ExecuteSql("COMMIT");
                } else {
                    other.ExecuteSql(pick(2) == 0 ? "BEGIN; SELECT count(*) FROM P"
                                                  : "BEGIN IMMEDIATE; INSERT INTO Q VALUES (1)");
                }
                otherHoldsALock = !otherHoldsALock;
                break;
            default:
                if (!otherHoldsALock) {
                    other.ExecuteSql("INSERT INTO Q VALUES (2)");
                }
                // With nothing pending, the client shows what the database holds.
                if (client.ChangeCount() == 0) {
                    EXPECT_EQ(ClientRows(client), DatabaseRows(other));
                    client.OpenCommand("select * from P");
                    EXPECT_EQ(ClientRows(client), DatabaseRows(other));
                }
                break;
            }
        }
        if (otherHoldsALock) {
            other.ExecuteSql("COMMIT");
        }
        EXPECT_EQ(client.ApplyUpdates(-1), 0) << client.LastReconcileError;
        EXPECT_EQ(client.ChangeCount(), 0);
        EXPECT_EQ(ClientRows(client), DatabaseRows(other));
        EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0);
        EXPECT_NE(sqlite3_get_autocommit(other.Handle()), 0);
        EXPECT_GT(lockedApplies, 0) << "the sequence never met a lock";
    }
}

} // namespace
} // namespace zr
