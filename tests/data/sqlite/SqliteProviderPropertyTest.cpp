#include "support/TempDir.h"

#include "data/provider/DatabaseError.h"
#include "data/provider/KVRClientDataSet.h"
#include "data/provider/ReconcileDataSet.h"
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

// True when the database holds a row of P with exactly these values of ID, NAME, QTY, NOTE
// (of ID alone with idOnly).
bool HoldsRow(TSqliteDatabase& database, const std::vector<Variant>& values, bool idOnly = false) {
    sqlite3_stmt* statement = nullptr;
    const char* const sql = idOnly ? "select count(*) from P where ID is ?1"
                                   : "select count(*) from P where ID is ?1 and NAME is ?2 and "
                                     "QTY is ?3 and NOTE is ?4";
    EXPECT_EQ(sqlite3_prepare_v2(database.Handle(), sql, -1, &statement, nullptr), SQLITE_OK);
    for (int i = 0; i < (idOnly ? 1 : 4); ++i) {
        const Variant& value = values[static_cast<std::size_t>(i)];
        if (value.Type() == VarType::Integer) {
            sqlite3_bind_int64(statement, i + 1, value.AsInteger());
        } else if (!value.IsNull()) {
            const std::string text = value.AsString();
            sqlite3_bind_text(statement, i + 1, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
    }
    sqlite3_step(statement);
    const bool held = sqlite3_column_int(statement, 0) > 0;
    sqlite3_finalize(statement);
    return held;
}

// True when the database holds a row of P with this ID.
bool HoldsId(TSqliteDatabase& database, const Variant& id) {
    return !id.IsNull() && HoldsRow(database, {id, Variant(), Variant(), Variant()}, true);
}

// Random edits, insertions, deletions and applies of a client over a real database, while a
// second connection reads, holds read and write locks, writes a table of its own and writes
// the same table: updates, rewrites that change nothing, deletions and insertions whose key
// the client may choose too. A locked apply fails whole and keeps its changes; every other
// apply writes each change or refuses it, and a refusal is only ever for a row that the
// second connection changed or deleted since the client read it (a modification or a
// deletion) or whose key a row already holds (an insertion); refused changes are cancelled.
// Whenever nothing is pending and the other connection wrote nothing since the client last
// read, and at the end after a new read, the client and the database agree row for row, and
// no transaction is left open.
TEST(SqliteProviderPropertyTest, RandomChangesUnderASecondConnectionLeaveClientAndDatabaseAlike) {
    const std::vector<Variant> texts = {Variant(), Variant(""), Variant("a"), Variant("é'\"x"),
                                        Variant(std::string(300, 'z'))};
    const std::vector<Variant> numbers = {Variant(), Variant(0), Variant(-1), Variant(123456)};
    std::vector<int> refusedKinds(3, 0); // insertions, modifications, deletions, all seeds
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
        bool otherWrote = false; // since the client last read
        int refusals = 0;
        client.OnReconcileError = [&](TDataSet& dataSet, const EReconcileError& error,
                                      TUpdateKind kind, TReconcileAction& action) {
            ++refusals;
            ++refusedKinds[kind == TUpdateKind::ukInsert   ? 0
                           : kind == TUpdateKind::ukModify ? 1
                                                           : 2];
            const auto& refused = static_cast<TReconcileDataSet&>(dataSet);
            std::vector<Variant> before;
            std::vector<Variant> after;
            for (int i = 0; i < 4; ++i) {
                before.push_back(refused.OldValue(i));
                after.push_back(refused.NewValue(i));
            }
            if (kind == TUpdateKind::ukInsert) {
                EXPECT_NE(std::string(error.what()).find("(UNIQUE constraint failed: P.ID)"),
                          std::string::npos);
                EXPECT_TRUE(HoldsId(other, after[0]));
            } else {
                EXPECT_STREQ(error.what(),
                             "Enregistrement non trouvé ou modifié par un autre utilisateur");
                EXPECT_TRUE(otherWrote);
                EXPECT_FALSE(HoldsRow(other, before)) << "a refused change of a row unchanged";
            }
            action = TReconcileAction::raCancel;
        };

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
        for (int step = 0; step < 200; ++step) {
            switch (pick(12)) {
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
                if (pick(3) == 0) { // a key the other connection may take too
                    client.Fields(0).SetAsInteger(100 + static_cast<int>(pick(10)));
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
                    refusals = 0;
                    EXPECT_EQ(client.ApplyUpdates(-1), refusals);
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
            case 9:
                if (!otherHoldsALock) {
                    other.ExecuteSql("INSERT INTO Q VALUES (2)");
                }
                // With nothing pending, the client shows what the database holds.
                if (client.ChangeCount() == 0) {
                    if (!otherWrote) {
                        EXPECT_EQ(ClientRows(client), DatabaseRows(other));
                    }
                    client.OpenCommand("select * from P");
                    otherWrote = false;
                    EXPECT_EQ(ClientRows(client), DatabaseRows(other));
                }
                break;
            default:
                // The other program writes the same table.
                if (!otherHoldsALock) {
                    const std::string id = std::to_string(1 + pick(12)) + (pick(2) ? "" : "+100");
                    switch (pick(4)) {
                    case 0:
                        other.ExecuteSql("UPDATE P SET NAME = 'autre " + std::to_string(step) +
                                         "' WHERE ID = " + id);
                        otherWrote = true;
                        break;
                    case 1:
                        other.ExecuteSql("UPDATE P SET NAME = NAME, QTY = QTY WHERE ID = " + id);
                        break;
                    case 2:
                        other.ExecuteSql("DELETE FROM P WHERE ID = " + id);
                        otherWrote = true;
                        break;
                    default:
                        other.ExecuteSql("INSERT OR IGNORE INTO P (ID, NAME) VALUES (" +
                                         std::to_string(100 + pick(10)) + ", 'autre')");
                        otherWrote = true;
                        break;
                    }
                }
                break;
            }
        }
        if (otherHoldsALock) {
            other.ExecuteSql("COMMIT");
        }
        refusals = 0;
        EXPECT_EQ(client.ApplyUpdates(-1), refusals);
        EXPECT_EQ(client.ChangeCount(), 0);
        client.OpenCommand("select * from P");
        EXPECT_EQ(ClientRows(client), DatabaseRows(other));
        EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0);
        EXPECT_NE(sqlite3_get_autocommit(other.Handle()), 0);
        EXPECT_GT(lockedApplies, 0) << "the sequence never met a lock";
    }
    EXPECT_EQ(std::count(refusedKinds.begin(), refusedKinds.end(), 0), 0)
        << "refusals of each kind: " << refusedKinds[0] << " " << refusedKinds[1] << " "
        << refusedKinds[2];
}

} // namespace
} // namespace zr
