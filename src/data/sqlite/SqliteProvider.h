#pragma once

#include "data/provider/Provider.h"

#include <string>

namespace zr {

class TSqliteQuery;

// A provider over a TSqliteQuery: reads records through the query, runs commands on the
// query's connection and writes change logs back to TableName with bound parameters.
class TSqliteProvider : public TDataSetProvider {
public:
    explicit TSqliteProvider(TSqliteQuery& dataSet) : dataSet_(dataSet) {}

    TSqliteQuery& DataSet() const { return dataSet_; }

    // Table that updates are written to; when empty, the table (or schema.table) named after
    // the first FROM of the query's SQL.
    std::string TableName;

    // The query runs commandText (its own SQL when empty); a query that was closed is closed
    // again afterwards. The flags are those of the query's fields once open.
    TProviderPacket GetRecords(const std::string& commandText) override;
    // Runs every statement of commandText (the query's SQL when empty) on the connection.
    void Execute(const std::string& commandText) override;
    // Writes the changes inside a savepoint, so that an active transaction of the connection
    // takes them in and stays open; without one they are committed at the end.
    TApplyResult ApplyUpdates(const TDelta& delta, int maxErrors) override;

private:
    // The table as quoted SQL. Raises DatabaseError when there is none.
    std::string UpdateTableName() const;

    TSqliteQuery& dataSet_;
};

} // namespace zr
