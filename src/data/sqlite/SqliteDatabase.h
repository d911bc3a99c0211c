#pragma once

#include "data/provider/DatabaseConnection.h"
#include "data/table/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace zr {

// A connection to an SQLite database file. Failures raise DatabaseError with SQLite's own
// message.
class TSqliteDatabase : public IDatabaseConnection {
public:
    TSqliteDatabase() = default;
    // Opens fileName, creating the file when it does not exist.
    explicit TSqliteDatabase(const std::string& fileName);
    ~TSqliteDatabase() override;
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    void Open(const std::string& fileName);
    bool Connected() const override { return db_ != nullptr; }
    void Close() override;

    // The open handle; raises DatabaseError("Base de données non connectée") once closed.
    sqlite3* Handle() const;

    // Runs one or more statements of sql, without parameters.
    void ExecuteSql(const std::string& sql);
    // Runs the single statement sql with params bound to its "?" in order (a text whose
    // asBlob entry is true as a blob); returns the number of rows the statement inserted,
    // changed or deleted.
    int ExecuteSql(const std::string& sql, const std::vector<Variant>& params,
                   const std::vector<bool>& asBlob = {});

    // The rowid of the latest row this connection inserted.
    std::int64_t LastInsertRowId() const;
    // Rows inserted, changed or deleted since the connection was opened, by triggers too.
    std::int64_t TotalChanges() const;

    // How long a statement waits for another connection's lock before it fails.
    static constexpr int BusyTimeoutMs = 10000;

    // Raises DatabaseError with the connection's latest message.
    [[noreturn]] void RaiseError() const;

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// sql's identifier name between double quotes, each double quote doubled.
std::string QuoteIdentifier(const std::string& name);

} // namespace zr
