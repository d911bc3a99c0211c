/*
 * Maps the transaction calls to SQL statements run on the connection.
 */
#include "data/sqlite/SqliteTransaction.h"

#include "data/sqlite/SqliteDatabase.h"

#include <sqlite3.h>

namespace zr {

bool TSqliteTransaction::Active() const {
    // Connected() is tested first, so the handle is only used on an open connection.
    return database_.Connected() && sqlite3_get_autocommit(database_.Handle()) == 0;
}

void TSqliteTransaction::StartTransaction() {
    database_.ExecuteSql("BEGIN");
}

void TSqliteTransaction::Commit() {
    database_.ExecuteSql("COMMIT");
}

void TSqliteTransaction::Rollback() {
    database_.ExecuteSql("ROLLBACK");
}

} // namespace zr
