#pragma once

#include "data/provider/Transaction.h"

namespace zr {

class TSqliteDatabase;

// The transaction of an SQLite connection: BEGIN, COMMIT and ROLLBACK on it. It is active while
// the connection is out of its autocommit mode, whoever started the transaction.
class TSqliteTransaction : public ITransaction {
public:
    explicit TSqliteTransaction(TSqliteDatabase& database) : database_(database) {}

    bool Active() const override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;

private:
    TSqliteDatabase& database_;
};

} // namespace zr
