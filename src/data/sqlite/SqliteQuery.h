#pragma once

#include "data/provider/SourceDataSet.h"
#include "data/sqlite/SqliteTransaction.h"

#include <string>
#include <vector>

namespace zr {

class TSqliteDatabase;

// A dataset over a SELECT on an SQLite connection. Opening runs SQL and reads every row; the
// fields are made from the result's columns (persistent fields take the column of their name).
// Its transaction is the connection's.
class TSqliteQuery : public TSourceDataSet {
public:
    explicit TSqliteQuery(TSqliteDatabase& database);

    std::string SQL;

    TSqliteDatabase& Database() const { return database_; }
    ITransaction& Transaction() override { return transaction_; }

    // Closes the query and hands over its records as they were, without copying them.
    RecordStore CloseTakingRecords();

protected:
    // Runs SQL; raises DatabaseError when it fails, and the dataset then stays closed.
    void InternalOpen() override;

private:
    TSqliteDatabase& database_;
    TSqliteTransaction transaction_;
};

} // namespace zr
