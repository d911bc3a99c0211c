/*
 * Owns one SQLite connection and turns its failures into DatabaseError. The other operations reach
 * the connection through Handle, which raises once it is closed, so none of them passes a null
 * handle to SQLite. Plain SQL goes straight to sqlite3_exec, while SQL with parameters runs
 * through a TSqliteStatement.
 */
#include "data/sqlite/SqliteDatabase.h"

#include "data/provider/DatabaseError.h"
#include "data/sqlite/SqliteStatement.h"

#include <sqlite3.h>

namespace zr {

namespace {
const char* const NotConnected = "Base de données non connectée";
}

void TSqliteDatabase::Closer::operator()(sqlite3* db) const {
    // close_v2 also copes with statements still open elsewhere: the handle goes once they end.
    sqlite3_close_v2(db);
}

TSqliteDatabase::TSqliteDatabase(const std::string& fileName) {
    Open(fileName);
}

TSqliteDatabase::~TSqliteDatabase() = default;

void TSqliteDatabase::Open(const std::string& fileName) {
    // The old connection goes first, so a failed open leaves the object disconnected.
    Close();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually returns a handle even when opening fails. Owning it before the check lets the
    // throw close it, after its message has been copied.
    std::unique_ptr<sqlite3, Closer> handle(db);
    if (rc != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        throw DatabaseError(message, rc);
    }
    sqlite3_extended_result_codes(db, 1);
    // Another connection writing to the same file waits for a while instead of failing.
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    db_ = std::move(handle);
}

void TSqliteDatabase::Close() {
    db_.reset();
}

sqlite3* TSqliteDatabase::Handle() const {
    if (!db_) {
        throw DatabaseError(NotConnected);
    }
    return db_.get();
}

std::int64_t TSqliteDatabase::LastInsertRowId() const {
    return sqlite3_last_insert_rowid(Handle());
}

std::int64_t TSqliteDatabase::TotalChanges() const {
    return sqlite3_total_changes64(Handle());
}

void TSqliteDatabase::RaiseError() const {
    sqlite3* db = Handle();
    throw DatabaseError(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

void TSqliteDatabase::ExecuteSql(const std::string& sql) {
    sqlite3* db = Handle();
    // Execution stops at the first failing statement; the effects of earlier ones stay unless a
    // transaction undoes them.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        RaiseError();
    }
}

int TSqliteDatabase::ExecuteSql(const std::string& sql, const std::vector<Variant>& params,
                                const std::vector<bool>& asBlob) {
    TSqliteStatement statement(*this, sql);
    statement.Bind(params, asBlob);
    // Any rows are discarded, but stepping to the end lets the statement finish before its changes
    // are counted.
    while (statement.Step()) {
    }
    return sqlite3_changes(Handle());
}

std::string QuoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        // A quote inside the name is written twice so that it can't end the identifier: a"b
        // becomes "a""b".
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace zr
