#include "data/sqlite/SqliteProvider.h"

#include "data/provider/DatabaseError.h"
#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteQuery.h"
#include "data/sqlite/SqliteStatement.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <set>
#include <utility>

namespace zr {

namespace {

const char* const NoTableName =
    "Impossible de résoudre les enregistrements. Nom de table introuvable.";
const char* const NoKey = "Impossible de trouver l'enregistrement. Aucune clé spécifiée.";
const char* const RecordChanged = "Enregistrement non trouvé ou modifié par un autre utilisateur";
const char* const TooManyRecords = "Plusieurs enregistrements correspondent à la modification";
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
        where += target.columns[i];
        if (change.OldValues[i].IsNull()) {
            where += " IS NULL";
        } else {
            where += " = ?";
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
            set += (set.empty() ? "" : ", ") + target.columns[i] + " = ?";
            statement.Add(change.NewValues[i], delta.Fields[i]);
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

void ApplyChange(TSqliteDatabase& db, const TDelta& delta, const TUpdateTarget& target,
                 const TDeltaRecord& change, TUpdateMode mode) {
    const Statement statement = BuildStatement(delta, target, change, mode);
    if (statement.sql.empty()) {
        return;
    }
    const int rows = db.ExecuteSql(statement.sql, statement.params, statement.asBlob);
    if (change.UpdateKind != TUpdateKind::ukInsert) {
        if (rows == 0) {
            throw DatabaseError(RecordChanged);
        }
        if (rows > 1) {
            throw DatabaseError(TooManyRecords);
        }
    }
}

// The row that insertion just became, read back by its rowid: the values change sent, with the
// table's own for its columns. Empty when the row cannot be read (a table WITHOUT ROWID).
std::vector<Variant> InsertedRow(TSqliteDatabase& db, const TDelta& delta,
                                 const TUpdateTarget& target, const TDeltaRecord& insertion) {
    std::string columns;
    for (const std::string& column : target.columns) {
        if (!column.empty()) {
            columns += (columns.empty() ? "" : ", ") + column;
        }
    }
    if (columns.empty()) {
        return {};
    }
    try {
        TSqliteStatement statement(db, "SELECT " + columns + " FROM " + target.table +
                                           " WHERE rowid = ?");
        statement.Bind({Variant(db.LastInsertRowId())});
        if (!statement.Step()) {
            return {};
        }
        std::vector<Variant> row = insertion.NewValues;
        int column = 0;
        for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
            if (!target.columns[i].empty()) {
                row[i] = statement.ColumnValue(column++);
            }
        }
        return row;
    } catch (const DatabaseError&) {
        return {};
    }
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
    for (int i = 0; i < dataSet_.FieldCount(); ++i) {
        result.Packet.fields.push_back(dataSet_.Fields(i).Def());
        result.ProviderFlags.push_back(dataSet_.Fields(i).ProviderFlags);
    }
    for (dataSet_.First(); !dataSet_.Eof(); dataSet_.Next()) {
        std::vector<Variant> row;
        for (int i = 0; i < dataSet_.FieldCount(); ++i) {
            row.push_back(dataSet_.Fields(i).Value());
        }
        result.Packet.rows.push_back(std::move(row));
    }
    if (!wasActive) {
        dataSet_.Close();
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
        return target;
    }

    // Where each field comes from, as SQLite reports it for the query's result columns; a
    // field takes the first column of its name, as the query's fields do.
    const TSqliteStatement statement(dataSet_.Database(), dataSet_.SQL);
    std::vector<TColumnOrigin> origins;
    for (const TDeltaField& field : delta.Fields) {
        TColumnOrigin origin;
        for (int c = 0; c < statement.ColumnCount(); ++c) {
            if (SameTextAscii(statement.ColumnName(c), field.Def.Name)) {
                origin = statement.ColumnOrigin(c);
                break;
            }
        }
        origins.push_back(std::move(origin));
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
    target.table = QuoteIdentifier(table.first) + "." + QuoteIdentifier(table.second);
    // Fields of other tables and expressions take no part in the statements.
    for (const TColumnOrigin& origin : origins) {
        target.columns.push_back(TableOf(origin) == table ? QuoteIdentifier(origin.Column)
                                                          : std::string());
    }
    return target;
}

TApplyResult TSqliteProvider::ApplyUpdates(const TDelta& delta, int maxErrors) {
    TApplyResult result;
    if (delta.Records.empty()) {
        return result;
    }
    const TUpdateTarget target = UpdateTarget(delta);
    TSqliteDatabase& db = dataSet_.Database();
    db.ExecuteSql("SAVEPOINT zr_apply_updates");
    try {
        for (std::size_t i = 0; i < delta.Records.size(); ++i) {
            db.ExecuteSql("SAVEPOINT zr_apply_change");
            try {
                const TDeltaRecord& change = delta.Records[i];
                ApplyChange(db, delta, target, change, UpdateMode);
                if (change.UpdateKind == TUpdateKind::ukInsert) {
                    std::vector<Variant> row = InsertedRow(db, delta, target, change);
                    if (!row.empty()) {
                        result.Inserted.push_back({static_cast<int>(i), std::move(row)});
                    }
                }
                db.ExecuteSql("RELEASE zr_apply_change");
            } catch (const std::exception& e) {
                const auto* dbError = dynamic_cast<const DatabaseError*>(&e);
                result.Errors.push_back(
                    {static_cast<int>(i), e.what(), dbError != nullptr ? dbError->ErrorCode : 0});
                db.ExecuteSql("ROLLBACK TO zr_apply_change");
                db.ExecuteSql("RELEASE zr_apply_change");
                if (maxErrors >= 0 && static_cast<int>(result.Errors.size()) > maxErrors) {
                    db.ExecuteSql("ROLLBACK TO zr_apply_updates");
                    db.ExecuteSql("RELEASE zr_apply_updates");
                    result.Applied = false;
                    result.Inserted.clear();
                    return result;
                }
            }
        }
        db.ExecuteSql("RELEASE zr_apply_updates");
    } catch (...) {
        try {
            db.ExecuteSql("ROLLBACK TO zr_apply_updates");
            db.ExecuteSql("RELEASE zr_apply_updates");
        } catch (...) {
            // The connection is gone or the transaction already ended: nothing to undo.
        }
        throw;
    }
    return result;
}

} // namespace zr
