#pragma once

#include "data/table/RecordStore.h"
#include "data/table/Variant.h"

#include <memory>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace zr {

class TSqliteDatabase;

// Where a result column comes from, as SQLite reports it: the database ("main", "temp" or an
// attached name), the table and the column in it. All empty for an expression.
struct TColumnOrigin {
    std::string Database;
    std::string Table;
    std::string Column;
};

// One prepared statement of an open TSqliteDatabase, finalized with the object.
class TSqliteStatement {
public:
    // Prepares the first statement of sql. Raises DatabaseError.
    TSqliteStatement(const TSqliteDatabase& database, const std::string& sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // Binds params to the statement's parameters in order; a text whose asBlob entry is true
    // is bound as a blob of its bytes. Raises DatabaseError.
    void Bind(const std::vector<Variant>& params, const std::vector<bool>& asBlob = {});
    // Runs the statement to its next row: true with a row, false when done. Raises
    // DatabaseError.
    bool Step();
    // Makes the statement ready to run again, keeping its bindings.
    void Reset();

    int ColumnCount() const;
    std::string ColumnName(int column) const;
    // The declared type of a table column, empty for an expression.
    std::string ColumnDeclType(int column) const;
    TColumnOrigin ColumnOrigin(int column) const;
    // Value of the current row: null, integer, float, or text (a blob as its bytes).
    Variant ColumnValue(int column) const;
    // The same, a text or blob copied into the chunks of store (RecordStore::Text), for one of
    // its records; isBlob tells whether the value is a blob.
    Variant ColumnValue(int column, RecordStore& store, bool& isBlob) const;
    // True when the value of the current row is a blob.
    bool ColumnIsBlob(int column) const;
    // SQLite's own text of the value of the current row (as CAST(... AS TEXT) gives it).
    std::string ColumnText(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    const TSqliteDatabase& database_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// The result column each of names takes: the k-th name X takes the k-th column named X (ASCII
// letters in any case), so that same-name columns of a join each go to their own field; -1 for
// a name without such a column.
std::vector<int> MatchColumns(const TSqliteStatement& statement,
                              const std::vector<std::string>& names);

// True when a column of declType compares its values as texts (SQLite's TEXT affinity).
bool HasTextAffinity(const std::string& declType);

} // namespace zr
