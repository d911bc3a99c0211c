#pragma once

#include "data/provider/Provider.h"

#include <string>
#include <vector>

namespace zr {

class TSqliteQuery;

// Where a provider writes a delta: the table as quoted SQL ("database"."table" when read from
// the query) and, per delta field, its quoted column there, empty for a field that is no
// column of that table, and whether its WHERE compares the column as text (a text field over
// a column that may hold numbers). view: the table is a view whose INSTEAD OF triggers do the
// writing.
struct TUpdateTarget {
    std::string table;
    std::vector<std::string> columns;
    std::vector<bool> compareAsText;
    bool view = false;
    // How a written row is found again to read what the database made of it: the quoted names
    // the statement returns and the read compares, an unshadowed rowid name or else the
    // primary key's columns. Empty for a view, whose rows are not read back; empty with
    // noLocator set for a table whose rowid names are all taken by columns and that has no
    // primary key: its insertions and updates are refused.
    std::vector<std::string> locator;
    bool noLocator = false;
    // True when the locator is a name of the rowid, which an insertion tells.
    bool locatorIsRowid = false;
    // The non-empty columns, comma-separated: what a written row is read back as, and the
    // statement that reads them where the locator's values are.
    std::string columnList;
    std::string readBack;
    // True when a trigger or a foreign key's action may change a written row after its
    // statement: the row is then read again once the statement is done.
    bool rowChangedAfterWrite = false;
    // True when the table has generated columns, which an update may change.
    bool generatedColumns = false;
    // Per delta field, how its column converts what is written to it (SQLite's affinity of
    // its declared type); Unknown when the column was not found.
    enum class Affinity { Integer, Text, Blob, Real, Numeric, Unknown };
    std::vector<Affinity> affinity;
    // Per delta field, whether its column has a default; and the field whose column is the
    // rowid under another name (INTEGER PRIMARY KEY), -1 for none.
    std::vector<bool> defaulted;
    int rowidAlias = -1;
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
    // Writes the changes to the table of the command the delta was read with (the query's SQL
    // when the delta names none). Inside an active transaction of the connection they go into
    // a savepoint and the transaction stays open; without one they run in a transaction of
    // their own, committed at the end. A change that changes no row (gone, changed by another
    // user, or ignored by a conflict clause or a trigger) is refused with "Enregistrement non
    // trouvé ou modifié par un autre utilisateur". Each row a table took by an insertion or an
    // update comes back as the database holds it, with what defaults, generated columns and
    // triggers made of it: returned by the statement, or read again through
    // TUpdateTarget::locator after triggers, and not read when nothing can differ from what was
    // sent. The changes are first written one after the other in one savepoint; at the first
    // refusal they are undone and written again, each in a savepoint of its own, so that a
    // refused change is undone alone. A failure of the apply as a whole (a lock of another
    // connection that outlasts BusyBudgetMs, a failed commit) raises DatabaseError after undoing
    // everything: the connection is then back outside the transaction this call started.
    TApplyResult ApplyUpdates(const TDelta& delta, int maxErrors) override;

    // The longest time one ApplyUpdates waits, all its statements together, for the locks of
    // other connections.
    int BusyBudgetMs = 5000;

private:
    // Raises DatabaseError when the delta has no single table to go to.
    TUpdateTarget UpdateTarget(const TDelta& delta) const;

    TSqliteQuery& dataSet_;
};

} // namespace zr
