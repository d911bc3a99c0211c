#include "data/sqlite/SqliteProvider.h"

#include "data/provider/DatabaseError.h"
#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteQuery.h"
#include "data/sqlite/SqliteStatement.h"
#include "platform/AsciiText.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace zr {

namespace {

const char* const NoTableName =
    "Impossible de résoudre les enregistrements. Nom de table introuvable.";
const char* const NoKey = "Impossible de trouver l'enregistrement. Aucune clé spécifiée.";
const char* const RecordChanged = "Enregistrement non trouvé ou modifié par un autre utilisateur";
const char* const TooManyRecords = "Plusieurs enregistrements correspondent à la modification";
const char* const NoRowLocator =
    "Impossible de relire l'enregistrement écrit : la table n'a pas de clé primaire et ses "
    "colonnes rowid, _rowid_ et oid cachent l'identifiant de ligne.";
const char* const KeyStillTaken =
    "Impossible d'écrire ces valeurs de clé : un autre enregistrement les porte toujours une "
    "fois les autres changements écrits. Un échange de clés s'écrit en deux fois.";
const char* const SeveralTables = "Impossible de résoudre les enregistrements. Les champs modifiés "
                                  "ne viennent pas tous d'une même table.";

bool InWhereType(FieldType type) {
    return type != FieldType::Blob && type != FieldType::Memo && type != FieldType::WideMemo;
}

struct Statement {
    std::string sql;
    std::vector<Variant> params;
    std::vector<bool> asBlob; // per parameter

    void Add(const Variant& value, const TDeltaField& field) {
        params.push_back(value);
        asBlob.push_back(field.Def.DataType == FieldType::Blob);
    }
};

bool Changed(const TDeltaRecord& change, std::size_t field) {
    return !(change.OldValues[field] == change.NewValues[field]);
}

// True when change writes a value to field: a value given to an insertion (a null is left to
// the column's default), a changed value of a modification.
bool Written(const TDelta& delta, const TDeltaRecord& change, std::size_t field) {
    if ((delta.Fields[field].ProviderFlags & pfInUpdate) == 0) {
        return false;
    }
    switch (change.UpdateKind) {
    case TUpdateKind::ukInsert:
        return !change.NewValues[field].IsNull();
    case TUpdateKind::ukModify:
        return Changed(change, field);
    case TUpdateKind::ukDelete:
        break;
    }
    return false;
}

using TableKey = std::pair<std::string, std::string>; // database, table

TableKey TableOf(const TColumnOrigin& origin) {
    return {origin.Database, origin.Table};
}

// The one table of the fields in which, or raises: several tables, or a field that is no
// column of a table (an expression) give SeveralTables, none gives NoTableName.
TableKey OneTable(const std::vector<TColumnOrigin>& origins, const std::vector<std::size_t>& in) {
    std::set<TableKey> tables;
    for (const std::size_t field : in) {
        if (origins[field].Table.empty()) {
            throw DatabaseError(SeveralTables);
        }
        tables.insert(TableOf(origins[field]));
    }
    if (tables.size() > 1) {
        throw DatabaseError(SeveralTables);
    }
    if (tables.empty()) {
        throw DatabaseError(NoTableName);
    }
    return *tables.begin();
}

void AppendWhere(const TDelta& delta, const TUpdateTarget& target, const TDeltaRecord& change,
                 TUpdateMode mode, Statement& statement) {
    std::string where;
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        const unsigned flags = delta.Fields[i].ProviderFlags;
        bool use = false;
        switch (mode) {
        case TUpdateMode::upWhereAll:
            use = (flags & pfInWhere) != 0;
            break;
        case TUpdateMode::upWhereChanged:
            use = (flags & pfInKey) != 0 ||
                  ((flags & pfInWhere) != 0 && change.UpdateKind == TUpdateKind::ukModify &&
                   Changed(change, i));
            break;
        case TUpdateMode::upWhereKeyOnly:
            use = (flags & pfInKey) != 0;
            break;
        }
        if (!use || !InWhereType(delta.Fields[i].Def.DataType) || target.columns[i].empty()) {
            continue;
        }
        where += where.empty() ? " WHERE " : " AND ";
        // A text field over a column that may hold numbers holds SQLite's text of them.
        where +=
            target.compareAsText[i] ? "CAST(" + target.columns[i] + " AS TEXT)" : target.columns[i];
        if (change.OldValues[i].IsNull()) {
            where += " IS NULL";
        } else {
            // Compared byte for byte whatever the column's collation: a change of letter case
            // by another user is a change.
            where += " = ? COLLATE BINARY";
            statement.Add(change.OldValues[i], delta.Fields[i]);
        }
    }
    if (where.empty()) {
        throw DatabaseError(NoKey);
    }
    statement.sql += where;
}

// The statement that writes change to the target table; empty when it writes nothing.
Statement BuildStatement(const TDelta& delta, const TUpdateTarget& target,
                         const TDeltaRecord& change, TUpdateMode mode) {
    Statement statement;
    switch (change.UpdateKind) {
    case TUpdateKind::ukInsert: {
        // Null values are left to the column's default (an INTEGER PRIMARY KEY numbers itself).
        std::string names;
        std::string marks;
        for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
            if (!Written(delta, change, i) || target.columns[i].empty()) {
                continue;
            }
            names += (names.empty() ? "" : ", ") + target.columns[i];
            marks += marks.empty() ? "?" : ", ?";
            statement.Add(change.NewValues[i], delta.Fields[i]);
        }
        statement.sql =
            "INSERT INTO " + target.table +
            (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + marks + ")");
        break;
    }
    case TUpdateKind::ukModify: {
        std::string set;
        for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
            if (!Written(delta, change, i) || target.columns[i].empty()) {
                continue;
            }
            set += (set.empty() ? "" : ", ") + target.columns[i] + " = ";
            if (target.compareAsText[i] && !change.NewValues[i].IsNull()) {
                // A text field over a column that holds numbers as well as texts: a number's
                // text goes back as the number it was, an integer or a real, where the
                // number reads back as that same text.
                const std::string& column = target.columns[i];
                set += "CASE WHEN typeof(" + column +
                       ") = 'integer' AND CAST(CAST(? AS INTEGER) AS TEXT) = ?"
                       " THEN CAST(? AS INTEGER) WHEN typeof(" +
                       column +
                       ") = 'real' AND CAST(CAST(? AS REAL) AS TEXT) = ?"
                       " THEN CAST(? AS REAL) ELSE ? END";
                for (int n = 0; n < 7; ++n) {
                    statement.Add(change.NewValues[i], delta.Fields[i]);
                }
            } else {
                set += "?";
                statement.Add(change.NewValues[i], delta.Fields[i]);
            }
        }
        if (set.empty()) {
            return {};
        }
        statement.sql = "UPDATE " + target.table + " SET " + set;
        AppendWhere(delta, target, change, mode, statement);
        break;
    }
    case TUpdateKind::ukDelete:
        statement.sql = "DELETE FROM " + target.table;
        AppendWhere(delta, target, change, mode, statement);
        break;
    }
    return statement;
}

// The statements of one apply, each prepared once for its text and run again with new values;
// finalized with the object.
class PreparedStatements {
public:
    explicit PreparedStatements(const TSqliteDatabase& db) : db_(db) {}

    // The statement of sql, ready to be bound and run.
    TSqliteStatement& Get(const std::string& sql) {
        std::unique_ptr<TSqliteStatement>& statement = statements_[sql];
        if (statement == nullptr) {
            statement = std::make_unique<TSqliteStatement>(db_, sql);
        }
        statement->Reset();
        return *statement;
    }

private:
    const TSqliteDatabase& db_;
    std::unordered_map<std::string, std::unique_ptr<TSqliteStatement>> statements_;
};

// Resets a statement when it goes out of scope, so that none stays in progress when a
// savepoint is rolled back or the transaction ends.
class ResetWhenDone {
public:
    explicit ResetWhenDone(TSqliteStatement& statement) : statement_(statement) {}
    ~ResetWhenDone() { statement_.Reset(); }
    ResetWhenDone(const ResetWhenDone&) = delete;
    ResetWhenDone& operator=(const ResetWhenDone&) = delete;

private:
    TSqliteStatement& statement_;
};

// The row change wrote, from the statement's current row whose columns from first on are the
// target's columns: the values change sent, with the table's own for its columns.
std::vector<Variant> RowFrom(const TSqliteStatement& statement, int first, const TDelta& delta,
                             const TUpdateTarget& target, const TDeltaRecord& change) {
    std::vector<Variant> row = change.NewValues;
    int column = first;
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        if (target.columns[i].empty()) {
            continue;
        }
        Variant value = statement.ColumnValue(column);
        if (target.compareAsText[i] && value.Type() == VarType::Float) {
            // A text field holds SQLite's text of a number, as the query reads it.
            value = Variant(statement.ColumnText(column));
        }
        row[i] = std::move(value);
        ++column;
    }
    return row;
}

// The row a change wrote, read again where it is once every trigger has run. Empty when it
// cannot be read.
std::vector<Variant> ReadRow(PreparedStatements& statements, const TDelta& delta,
                             const TUpdateTarget& target, const TDeltaRecord& change,
                             const std::vector<Variant>& location,
                             const std::vector<bool>& locationAsBlob) {
    try {
        TSqliteStatement& statement = statements.Get(target.readBack);
        const ResetWhenDone reset(statement);
        statement.Bind(location, locationAsBlob);
        if (!statement.Step()) {
            return {};
        }
        return RowFrom(statement, 0, delta, target, change);
    } catch (const DatabaseError&) {
        return {};
    }
}

// True when the column keeps a value of this kind as it is written.
bool KeepsAsWritten(TUpdateTarget::Affinity affinity, const TDeltaField& field,
                    const Variant& value) {
    using Affinity = TUpdateTarget::Affinity;
    switch (value.Type()) {
    case VarType::Null:
        return true;
    case VarType::Boolean:
    case VarType::Integer:
        return affinity == Affinity::Integer || affinity == Affinity::Numeric ||
               affinity == Affinity::Blob;
    case VarType::Float:
    case VarType::DateTime:
        // A whole number may be stored as an integer, which reads back as the same number.
        return affinity == Affinity::Real || affinity == Affinity::Integer ||
               affinity == Affinity::Numeric || affinity == Affinity::Blob;
    case VarType::String:
        // Bytes are bound as a blob, which no column converts.
        return field.Def.DataType == FieldType::Blob || affinity == Affinity::Text ||
               affinity == Affinity::Blob;
    }
    return false;
}

// True when an update leaves its row exactly as the client has it: nothing but the statement
// changes the row, each column keeps what is written to it, and every value the client changed
// is written.
bool StoredAsWritten(const TDelta& delta, const TUpdateTarget& target, const TDeltaRecord& change) {
    if (target.rowChangedAfterWrite || target.generatedColumns) {
        return false;
    }
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        if (target.columns[i].empty()) {
            continue;
        }
        if (!Written(delta, change, i)) {
            // A value changed in the client but not written goes back to the database's.
            if (Changed(change, i)) {
                return false;
            }
        } else if (target.compareAsText[i] ||
                   !KeepsAsWritten(target.affinity[i], delta.Fields[i], change.NewValues[i])) {
            return false;
        }
    }
    return true;
}

// True when an insertion into a table with a rowid leaves its row as the client has it, but
// for a rowid that the column named for it shows: nothing but the statement changes the row,
// each column keeps what is written to it, and those not written get no default.
bool StoredAsInserted(const TDelta& delta, const TUpdateTarget& target,
                      const TDeltaRecord& change) {
    if (!target.locatorIsRowid || target.rowChangedAfterWrite || target.generatedColumns) {
        return false;
    }
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        if (target.columns[i].empty() || static_cast<int>(i) == target.rowidAlias) {
            continue;
        }
        if (!Written(delta, change, i)) {
            if (target.defaulted[i] || !change.NewValues[i].IsNull()) {
                return false;
            }
        } else if (target.compareAsText[i] ||
                   !KeepsAsWritten(target.affinity[i], delta.Fields[i], change.NewValues[i])) {
            return false;
        }
    }
    return true;
}

// Writes change; for an insertion or update of a table, returns the row as the database holds
// it afterwards (empty when there is nothing to read).
std::vector<Variant> ApplyChange(TSqliteDatabase& db, PreparedStatements& statements,
                                 const TDelta& delta, const TUpdateTarget& target,
                                 const TDeltaRecord& change, TUpdateMode mode) {
    Statement statement = BuildStatement(delta, target, change, mode);
    if (statement.sql.empty()) {
        return {};
    }
    const bool locate = change.UpdateKind != TUpdateKind::ukDelete && !target.view;
    if (locate && target.noLocator) {
        throw DatabaseError(NoRowLocator);
    }
    // The row is read back unless the update leaves it exactly as the client has it. An
    // insertion into a table with a rowid tells where its row is; otherwise the statement
    // returns that. The statement returns the row's values too, unless a trigger may change
    // the row after it (RETURNING gives the row as the statement itself wrote it).
    const bool asInserted = locate && change.UpdateKind == TUpdateKind::ukInsert &&
                            StoredAsInserted(delta, target, change);
    const bool read =
        locate && !target.columnList.empty() && !asInserted &&
        !(change.UpdateKind == TUpdateKind::ukModify && StoredAsWritten(delta, target, change));
    const bool byRowid =
        read && change.UpdateKind == TUpdateKind::ukInsert && target.locatorIsRowid;
    const bool readAfter = read && (target.rowChangedAfterWrite || byRowid);
    const bool returnRow = read && !readAfter;
    if (read && !byRowid) {
        std::string returning;
        for (const std::string& name : target.locator) {
            returning += (returning.empty() ? " RETURNING " : ", ") + name;
        }
        statement.sql += returning;
        if (returnRow) {
            statement.sql += ", " + target.columnList;
        }
    }
    const std::int64_t before = db.TotalChanges();
    std::vector<Variant> location;
    std::vector<bool> locationAsBlob;
    std::vector<Variant> row;
    TSqliteStatement& run = statements.Get(statement.sql);
    {
        const ResetWhenDone reset(run);
        run.Bind(statement.params, statement.asBlob);
        while (run.Step()) {
            if (!read || !location.empty()) {
                continue;
            }
            for (int i = 0; i < static_cast<int>(target.locator.size()); ++i) {
                location.push_back(run.ColumnValue(i));
                locationAsBlob.push_back(run.ColumnIsBlob(i));
            }
            if (returnRow) {
                row = RowFrom(run, static_cast<int>(target.locator.size()), delta, target, change);
            }
        }
    }
    const int rows = sqlite3_changes(db.Handle());
    if (target.view) {
        // SQLite counts no row for a view; its triggers' own changes show that it was written.
        if (db.TotalChanges() == before) {
            throw DatabaseError(RecordChanged);
        }
        return {};
    }
    // A row that is gone or was changed, an insertion ignored by a conflict clause and a
    // change a trigger ignored all leave the table as it was.
    if (rows == 0) {
        throw DatabaseError(RecordChanged);
    }
    if (rows > 1) {
        throw DatabaseError(TooManyRecords);
    }
    if (asInserted) {
        // The row as sent, with its new rowid where a column shows it.
        if (target.rowidAlias < 0) {
            return {};
        }
        std::vector<Variant> inserted = change.NewValues;
        inserted[static_cast<std::size_t>(target.rowidAlias)] = Variant(db.LastInsertRowId());
        return inserted;
    }
    if (byRowid) {
        location = {Variant(db.LastInsertRowId())};
        locationAsBlob = {false};
    }
    if (readAfter && !location.empty()) {
        return ReadRow(statements, delta, target, change, location, locationAsBlob);
    }
    return row;
}

bool IsLockError(int code) {
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

bool IsKeyTaken(int code) {
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// Every wait of one apply for another connection's lock draws on one budget, instead of the
// connection's own timeout for each statement; that timeout comes back afterwards.
class BusyBudget {
public:
    BusyBudget(const TSqliteDatabase& db, int milliseconds)
        : handle_(db.Handle()), left_(milliseconds) {
        sqlite3_busy_handler(handle_, &BusyBudget::Wait, this);
    }
    ~BusyBudget() { sqlite3_busy_timeout(handle_, TSqliteDatabase::BusyTimeoutMs); }
    BusyBudget(const BusyBudget&) = delete;
    BusyBudget& operator=(const BusyBudget&) = delete;

private:
    // Called by SQLite while a lock is held elsewhere: 1 to try again, 0 to give up.
    static int Wait(void* self, int) {
        auto* budget = static_cast<BusyBudget*>(self);
        if (budget->left_ <= 0) {
            return 0;
        }
        const int slept = sqlite3_sleep(std::min(budget->left_, 10));
        budget->left_ -= std::max(slept, 1);
        return 1;
    }

    sqlite3* handle_;
    int left_;
};

// How rows of a table are found again (TUpdateTarget::locator): a table WITHOUT ROWID by its
// primary key; another by the first of rowid, _rowid_ and oid that no column of the table
// takes as its name, else by its primary key. database may be empty (the first table of
// that name).
void FindLocator(const TSqliteDatabase& db, const std::string& database, const std::string& table,
                 TUpdateTarget& target) {
    TSqliteStatement info(db, database.empty() ? "SELECT name, pk FROM pragma_table_xinfo(?)"
                                               : "SELECT name, pk FROM pragma_table_xinfo(?, ?)");
    info.Bind(database.empty() ? std::vector<Variant>{Variant(table)}
                               : std::vector<Variant>{Variant(table), Variant(database)});
    std::set<std::string> names;
    std::map<std::int64_t, std::string> key; // by position in the primary key
    while (info.Step()) {
        const std::string name = info.ColumnText(0);
        names.insert(LowerAscii(name));
        if (info.ColumnValue(1).AsInteger() > 0) {
            key[info.ColumnValue(1).AsInteger()] = QuoteIdentifier(name);
        }
    }
    TSqliteStatement list(db, "SELECT wr FROM pragma_table_list WHERE name = ? COLLATE NOCASE" +
                                  std::string(database.empty() ? "" : " AND schema = ?"));
    list.Bind(database.empty() ? std::vector<Variant>{Variant(table)}
                               : std::vector<Variant>{Variant(table), Variant(database)});
    const bool withoutRowid = list.Step() && list.ColumnValue(0).AsInteger() != 0;
    if (!withoutRowid) {
        for (const char* rowid : {"rowid", "_rowid_", "oid"}) {
            if (!names.contains(rowid)) {
                target.locator = {rowid};
                target.locatorIsRowid = true;
                return;
            }
        }
    }
    for (const auto& [position, column] : key) {
        target.locator.push_back(column);
    }
    target.noLocator = target.locator.empty();
}

// SQLite's affinity of a declared type.
TUpdateTarget::Affinity AffinityOf(const std::string& declType) {
    using Affinity = TUpdateTarget::Affinity;
    const std::string type = LowerAscii(declType);
    const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    if (has("int")) {
        return Affinity::Integer;
    }
    if (has("char") || has("clob") || has("text")) {
        return Affinity::Text;
    }
    if (type.empty() || has("blob")) {
        return Affinity::Blob;
    }
    if (has("real") || has("floa") || has("doub")) {
        return Affinity::Real;
    }
    return Affinity::Numeric;
}

// The columns a written row is read back as, and whether it must be read once the statement is
// done: a trigger on the table (in its own database, or a temporary one; in any database when
// database is empty) or a foreign key of the table onto itself may change the row afterwards.
void FindReadBack(const TSqliteDatabase& db, const std::string& database, const std::string& table,
                  TUpdateTarget& target) {
    for (const std::string& column : target.columns) {
        if (!column.empty()) {
            target.columnList += (target.columnList.empty() ? "" : ", ") + column;
        }
    }
    target.readBack = "SELECT " + target.columnList + " FROM " + target.table;
    for (std::size_t i = 0; i < target.locator.size(); ++i) {
        target.readBack += (i == 0 ? " WHERE " : " AND ") + target.locator[i] + " = ?";
    }
    // What each column does to a written value, by quoted name.
    const std::vector<Variant> tableName =
        database.empty() ? std::vector<Variant>{Variant(table)}
                         : std::vector<Variant>{Variant(table), Variant(database)};
    const std::string arguments = database.empty() ? "(?)" : "(?, ?)";
    TSqliteStatement info(db, "SELECT name, type, hidden, dflt_value IS NOT NULL, pk"
                              " FROM pragma_table_xinfo" +
                                  arguments);
    info.Bind(tableName);
    struct Column {
        TUpdateTarget::Affinity affinity;
        bool defaulted;
    };
    std::map<std::string, Column> columns;
    std::vector<std::string> key; // quoted names, lower case
    bool integerKey = false;      // the key is one column declared INTEGER
    while (info.Step()) {
        const std::string name = LowerAscii(QuoteIdentifier(info.ColumnText(0)));
        const std::string type = info.ColumnText(1);
        columns[name] = {AffinityOf(type), info.ColumnValue(3).AsInteger() != 0};
        // 2 and 3: a generated column, virtual or stored.
        target.generatedColumns = target.generatedColumns || info.ColumnValue(2).AsInteger() >= 2;
        if (info.ColumnValue(4).AsInteger() > 0) {
            key.push_back(name);
            integerKey = LowerAscii(type) == "integer";
        }
    }
    // An INTEGER PRIMARY KEY is the rowid under another name, unless SQLite gave it an index
    // of its own (declared DESC).
    bool rowidAlias = target.locatorIsRowid && key.size() == 1 && integerKey;
    if (rowidAlias) {
        TSqliteStatement index(db, "SELECT 1 FROM pragma_index_list" + arguments +
                                       " WHERE origin = 'pk'");
        index.Bind(tableName);
        rowidAlias = !index.Step();
    }
    for (std::size_t i = 0; i < target.columns.size(); ++i) {
        const std::string name = LowerAscii(target.columns[i]);
        const auto found = columns.find(name);
        target.affinity.push_back(found != columns.end() ? found->second.affinity
                                                         : TUpdateTarget::Affinity::Unknown);
        target.defaulted.push_back(found == columns.end() || found->second.defaulted);
        if (rowidAlias && !name.empty() && name == key.front()) {
            target.rowidAlias = static_cast<int>(i);
        }
    }
    std::vector<std::string> databases;
    if (database.empty()) {
        TSqliteStatement list(db, "SELECT name FROM pragma_database_list");
        while (list.Step()) {
            databases.push_back(list.ColumnText(0));
        }
    } else {
        databases = {"temp", database};
    }
    for (const std::string& name : databases) {
        TSqliteStatement triggers(db, "SELECT 1 FROM " + QuoteIdentifier(name) +
                                          ".sqlite_master WHERE type = 'trigger'"
                                          " AND tbl_name = ? COLLATE NOCASE");
        triggers.Bind({Variant(table)});
        if (triggers.Step()) {
            target.rowChangedAfterWrite = true;
            return;
        }
    }
    TSqliteStatement keys(db, database.empty()
                                  ? "SELECT 1 FROM pragma_foreign_key_list(?) WHERE \"table\" = ? "
                                    "COLLATE NOCASE"
                                  : "SELECT 1 FROM pragma_foreign_key_list(?, ?) WHERE \"table\" = "
                                    "? COLLATE NOCASE");
    keys.Bind(database.empty()
                  ? std::vector<Variant>{Variant(table), Variant(table)}
                  : std::vector<Variant>{Variant(table), Variant(database), Variant(table)});
    target.rowChangedAfterWrite = keys.Step();
}

// Per table a command reads ("database", "table"), the views it reads it through.
using ViewReads = std::map<TableKey, std::set<std::string>>;

// Records, while a command is prepared on db, the views SQLite names as reading each table.
class ViewReadRecorder {
public:
    ViewReadRecorder(const TSqliteDatabase& db, ViewReads& reads) : handle_(db.Handle()) {
        sqlite3_set_authorizer(handle_, &ViewReadRecorder::Authorize, &reads);
    }
    ~ViewReadRecorder() { sqlite3_set_authorizer(handle_, nullptr, nullptr); }
    ViewReadRecorder(const ViewReadRecorder&) = delete;
    ViewReadRecorder& operator=(const ViewReadRecorder&) = delete;

private:
    static int Authorize(void* reads, int action, const char* table, const char*,
                         const char* database, const char* view) {
        if (action == SQLITE_READ && table != nullptr && database != nullptr && view != nullptr) {
            (*static_cast<ViewReads*>(reads))[{database, table}].insert(view);
        }
        return SQLITE_OK;
    }

    sqlite3* handle_;
};

// The view through which the command reads table and that has triggers (on a view these are
// INSTEAD OF triggers); empty for none.
std::string ViewWithTriggers(const TSqliteDatabase& db, const ViewReads& reads,
                             const TableKey& table) {
    const auto found = reads.find(table);
    if (found == reads.end()) {
        return {};
    }
    for (const std::string& view : found->second) {
        TSqliteStatement statement(db, "SELECT 1 FROM " + QuoteIdentifier(table.first) +
                                           ".sqlite_master WHERE type = 'trigger'"
                                           " AND tbl_name = ? COLLATE NOCASE");
        statement.Bind({Variant(view)});
        if (statement.Step()) {
            return view;
        }
    }
    return {};
}

// The names of view's columns, lower case.
std::set<std::string> ColumnsOf(const TSqliteDatabase& db, const std::string& database,
                                const std::string& view) {
    TSqliteStatement statement(db, "SELECT name FROM pragma_table_info(?, ?)");
    statement.Bind({Variant(view), Variant(database)});
    std::set<std::string> names;
    while (statement.Step()) {
        names.insert(LowerAscii(statement.ColumnText(0)));
    }
    return names;
}

} // namespace

TProviderPacket TSqliteProvider::GetRecords(const std::string& commandText) {
    if (!commandText.empty()) {
        dataSet_.Close();
        dataSet_.SQL = commandText;
    }
    const bool wasActive = dataSet_.Active();
    dataSet_.Open();
    TProviderPacket result;
    result.CommandText = dataSet_.SQL;
    for (int i = 0; i < dataSet_.FieldCount(); ++i) {
        result.Packet.fields.push_back(dataSet_.Fields(i).Def());
        result.ProviderFlags.push_back(dataSet_.Fields(i).ProviderFlags);
    }
    // The records hold each value as its field does.
    result.Packet.stored = true;
    if (!wasActive) {
        // Opened only to be read: its records are handed over as they are.
        result.Packet.rows = dataSet_.CloseTakingRecords();
        return result;
    }
    result.Packet.rows = RecordStore(static_cast<std::size_t>(dataSet_.FieldCount()));
    for (dataSet_.First(); !dataSet_.Eof(); dataSet_.Next()) {
        std::vector<Variant> row;
        for (int i = 0; i < dataSet_.FieldCount(); ++i) {
            row.push_back(dataSet_.Fields(i).Value());
        }
        result.Packet.rows.push_back(std::move(row));
    }
    return result;
}

void TSqliteProvider::Execute(const std::string& commandText) {
    dataSet_.Database().ExecuteSql(commandText.empty() ? dataSet_.SQL : commandText);
}

TUpdateTarget TSqliteProvider::UpdateTarget(const TDelta& delta) const {
    TUpdateTarget target;
    if (!TableName.empty()) {
        target.table = QuoteIdentifier(TableName);
        for (const TDeltaField& field : delta.Fields) {
            target.columns.push_back(QuoteIdentifier(field.Def.Name));
        }
        target.compareAsText.assign(delta.Fields.size(), false);
        TSqliteStatement isView(dataSet_.Database(),
                                "SELECT 1 FROM sqlite_schema WHERE type = 'view' AND name = ? "
                                "COLLATE NOCASE");
        isView.Bind({Variant(TableName)});
        if (!isView.Step()) {
            FindLocator(dataSet_.Database(), {}, TableName, target);
            FindReadBack(dataSet_.Database(), {}, TableName, target);
        }
        return target;
    }

    // Where each field comes from, as SQLite reports it for the result columns of the command
    // the records were read with (same-name columns each to their own field), and the views
    // it reads through.
    TSqliteDatabase& db = dataSet_.Database();
    const std::string& command = delta.CommandText.empty() ? dataSet_.SQL : delta.CommandText;
    ViewReads viewReads;
    std::unique_ptr<TSqliteStatement> statement;
    {
        const ViewReadRecorder recorder(db, viewReads);
        statement = std::make_unique<TSqliteStatement>(db, command);
    }
    std::vector<std::string> names;
    for (const TDeltaField& field : delta.Fields) {
        names.push_back(field.Def.Name);
    }
    const std::vector<int> columns = MatchColumns(*statement, names);
    std::vector<TColumnOrigin> origins;
    for (const int column : columns) {
        origins.push_back(column >= 0 ? statement->ColumnOrigin(column) : TColumnOrigin());
    }

    // The table is the one that every written value goes to; a delta that writes no value
    // (deletions only) takes the table of its key fields, else of its pfInWhere fields.
    std::vector<std::size_t> written;
    std::vector<std::size_t> keys;
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        const bool isWritten =
            std::any_of(delta.Records.begin(), delta.Records.end(),
                        [&](const TDeltaRecord& change) { return Written(delta, change, i); });
        if (isWritten) {
            written.push_back(i);
        }
        if (!origins[i].Table.empty()) {
            if ((delta.Fields[i].ProviderFlags & pfInKey) != 0) {
                keys.push_back(i);
            }
            if ((delta.Fields[i].ProviderFlags & pfInWhere) != 0) {
                where.push_back(i);
            }
        }
    }
    const TableKey table = OneTable(origins, !written.empty() ? written
                                             : !keys.empty()  ? keys
                                                              : where);
    // A table read through a view with INSTEAD OF triggers is written through the view, so
    // that its triggers do what the view's owner meant; its columns are the result's names.
    const std::string view = ViewWithTriggers(db, viewReads, table);
    target.view = !view.empty();
    target.table =
        QuoteIdentifier(table.first) + "." + QuoteIdentifier(target.view ? view : table.second);
    const std::set<std::string> viewColumns =
        target.view ? ColumnsOf(db, table.first, view) : std::set<std::string>();
    // Fields of other tables and expressions take no part in the statements.
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        std::string column;
        if (TableOf(origins[i]) == table) {
            const std::string name = statement->ColumnName(columns[i]);
            column = !target.view                             ? QuoteIdentifier(origins[i].Column)
                     : viewColumns.contains(LowerAscii(name)) ? QuoteIdentifier(name)
                                                              : std::string();
        }
        if (target.view && column.empty() &&
            std::find(written.begin(), written.end(), i) != written.end()) {
            throw DatabaseError(SeveralTables);
        }
        const FieldType type = delta.Fields[i].Def.DataType;
        target.compareAsText.push_back(
            !column.empty() && (type == FieldType::String || type == FieldType::WideString) &&
            !HasTextAffinity(statement->ColumnDeclType(columns[i])));
        target.columns.push_back(std::move(column));
    }
    if (!target.view) {
        FindLocator(db, table.first, table.second, target);
        FindReadBack(db, table.first, table.second, target);
    }
    return target;
}

TApplyResult TSqliteProvider::ApplyUpdates(const TDelta& delta, int maxErrors) {
    TApplyResult result;
    if (delta.Records.empty()) {
        return result;
    }
    TSqliteDatabase& db = dataSet_.Database();
    const BusyBudget budget(db, BusyBudgetMs);
    const TUpdateTarget target = UpdateTarget(delta);
    PreparedStatements statements(db);
    // Inside the caller's transaction the changes go into a savepoint that leaves it open;
    // otherwise into a transaction of their own, which a failure rolls back whole (a failed
    // COMMIT leaves SQLite's transaction open, holding other connections' locks).
    const bool ownTransaction = !dataSet_.Transaction().Active();
    const auto undoAll = [&] {
        if (ownTransaction) {
            if (dataSet_.Transaction().Active()) {
                db.ExecuteSql("ROLLBACK");
            }
        } else {
            db.ExecuteSql("ROLLBACK TO zr_apply_updates");
            db.ExecuteSql("RELEASE zr_apply_updates");
        }
    };
    // Writes one change; the refusal, or nothing when it was taken. With a savepoint of its
    // own, a refused change is undone alone; without, whatever it did stays until the apply's
    // savepoint is rolled back.
    const auto tryChange = [&](std::size_t i, bool ownSavepoint) -> std::optional<TUpdateError> {
        if (ownSavepoint) {
            db.ExecuteSql("SAVEPOINT zr_apply_change");
        }
        try {
            std::vector<Variant> row =
                ApplyChange(db, statements, delta, target, delta.Records[i], UpdateMode);
            if (!row.empty()) {
                result.Stored.push_back({static_cast<int>(i), std::move(row)});
            }
            if (ownSavepoint) {
                db.ExecuteSql("RELEASE zr_apply_change");
            }
            return std::nullopt;
        } catch (const std::exception& e) {
            const auto* dbError = dynamic_cast<const DatabaseError*>(&e);
            const int code = dbError != nullptr ? dbError->ErrorCode : 0;
            if (IsLockError(code)) {
                throw; // the database is not refusing the change: the apply fails
            }
            if (ownSavepoint) {
                db.ExecuteSql("ROLLBACK TO zr_apply_change");
                db.ExecuteSql("RELEASE zr_apply_change");
            }
            return TUpdateError{static_cast<int>(i), e.what(), code};
        }
    };
    // True once more changes were refused than allowed: everything is then undone.
    const auto refuse = [&](TUpdateError error) {
        result.Errors.push_back(std::move(error));
        if (maxErrors >= 0 && static_cast<int>(result.Errors.size()) > maxErrors) {
            undoAll();
            result.Applied = false;
            result.Stored.clear();
            return true;
        }
        return false;
    };
    db.ExecuteSql(ownTransaction ? "BEGIN; SAVEPOINT zr_apply_updates"
                                 : "SAVEPOINT zr_apply_updates");
    try {
        // Most applies are taken whole: every change is first written straight on. At the first
        // refusal everything goes back to the start, and the changes are written again each in
        // a savepoint of its own, so that a refused one is undone alone.
        bool allTaken = true;
        for (std::size_t i = 0; i < delta.Records.size() && allTaken; ++i) {
            allTaken = !tryChange(i, false);
        }
        if (!allTaken) {
            db.ExecuteSql("ROLLBACK TO zr_apply_updates");
            result.Stored.clear();
            // An insertion or modification whose key another row still holds waits: that row
            // may be one of this apply's, giving its key up later (keys moved along a chain, a
            // row deleted after the insertion that takes its key).
            std::vector<TUpdateError> waiting;
            for (std::size_t i = 0; i < delta.Records.size(); ++i) {
                std::optional<TUpdateError> error = tryChange(i, true);
                if (!error) {
                    continue;
                }
                if (IsKeyTaken(error->ErrorCode) &&
                    delta.Records[i].UpdateKind != TUpdateKind::ukDelete) {
                    waiting.push_back(std::move(*error));
                } else if (refuse(std::move(*error))) {
                    return result;
                }
            }
            for (bool progress = true; progress && !waiting.empty();) {
                progress = false;
                std::vector<TUpdateError> still;
                for (const TUpdateError& waited : waiting) {
                    std::optional<TUpdateError> error =
                        tryChange(static_cast<std::size_t>(waited.RecordIndex), true);
                    if (error) {
                        still.push_back(std::move(*error));
                    } else {
                        progress = true;
                    }
                }
                waiting = std::move(still);
            }
            // Those left wait for a row of another user, or for each other (keys exchanged in a
            // circle).
            for (TUpdateError& error : waiting) {
                error.Message = std::string(KeyStillTaken) + " (" + error.Message + ")";
                if (refuse(std::move(error))) {
                    return result;
                }
            }
            std::sort(result.Errors.begin(), result.Errors.end(),
                      [](const TUpdateError& a, const TUpdateError& b) {
                          return a.RecordIndex < b.RecordIndex;
                      });
        }
        db.ExecuteSql(ownTransaction ? "COMMIT" : "RELEASE zr_apply_updates");
    } catch (...) {
        try {
            undoAll();
        } catch (...) {
            // The connection is gone or SQLite already ended the transaction.
        }
        throw;
    }
    return result;
}

} // namespace zr
