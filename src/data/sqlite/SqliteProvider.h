#pragma once

#include "data/provider/Provider.h"

#include <string>
#include <vector>

namespace zr {

class TSqliteQuery;

// Where a provider writes a delta: the table as quoted SQL ("database"."table" when read from
// the query) and, per delta field, its quoted column there, empty for a field that is no
// column of that table.
struct TUpdateTarget {
    std::string table;
    std::vector<std::string> columns;
};

// A provider over a TSqliteQuery: reads records through the query, runs commands on the
// query's connection and writes change logs back to one table with bound parameters.
class TSqliteProvider : public TDataSetProvider {
public:
    explicit TSqliteProvider(TSqliteQuery& dataSet) : dataSet_(dataSet) {}

    TSqliteQuery& DataSet() const { return dataSet_; }

    // Table that updates are written to, with every field under its own name. When empty,
    // the table SQLite reports the written columns of the query's SQL come from, under their
    // column names there; a delta whose written fields are not all columns of one table is
    // refused, and fields of other tables and expressions take no part.
    std::string TableName;

    // The query runs commandText (its own SQL when empty); a query that was closed is closed
    // again afterwards. The flags are those of the query's fields once open.
    TProviderPacket GetRecords(const std::string& commandText) override;
    // Runs every statement of commandText (the query's SQL when empty) on the connection.
    void Execute(const std::string& commandText) override;
    // Writes the changes inside a savepoint, so that an active transaction of the connection
    // takes them in and stays open; without one they are committed at the end. Each inserted
    // row is read back by its rowid.
    TApplyResult ApplyUpdates(const TDelta& delta, int maxErrors) override;

private:
    // Raises DatabaseError when the delta has no single table to go to.
    TUpdateTarget UpdateTarget(const TDelta& delta) const;

    TSqliteQuery& dataSet_;
};

} // namespace zr
