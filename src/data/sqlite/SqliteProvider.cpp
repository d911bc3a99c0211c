#include "data/sqlite/SqliteProvider.h"

#include "data/provider/DatabaseError.h"
#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteQuery.h"
#include "platform/AsciiText.h"

#include <cctype>

namespace zr {

namespace {

const char* const NoTableName =
    "Impossible de résoudre les enregistrements. Nom de table introuvable.";
const char* const NoKey = "Impossible de trouver l'enregistrement. Aucune clé spécifiée.";
const char* const RecordChanged = "Enregistrement non trouvé ou modifié par un autre utilisateur";
const char* const TooManyRecords = "Plusieurs enregistrements correspondent à la modification";

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// Reads the name at i: a plain word or a name between "", `` or []; i moves past it. Empty
// when there is no name at i.
std::string ReadName(const std::string& sql, std::size_t& i) {
    if (i >= sql.size()) {
        return {};
    }
    const char c = sql[i];
    if (c == '"' || c == '`' || c == '[') {
        const char close = c == '[' ? ']' : c;
        std::string name;
        std::size_t j = i + 1;
        while (j < sql.size()) {
            if (sql[j] == close) {
                if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                    name += close;
                    j += 2;
                    continue;
                }
                break;
            }
            name += sql[j++];
        }
        i = j + 1;
        return name;
    }
    std::size_t j = i;
    while (j < sql.size() && IsWordChar(sql[j])) {
        ++j;
    }
    std::string name = sql.substr(i, j - i);
    i = j;
    return name;
}

// The table after the first FROM keyword of sql (outside strings, quoted names and comments),
// as quoted SQL ("schema"."table" when qualified); empty when there is none.
std::string QuotedTableAfterFrom(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            const auto end = sql.find('\'', i + 1);
            i = end == std::string::npos ? sql.size() : end + 1; // '' reads as two strings
        } else if (c == '"' || c == '`' || c == '[') {
            ReadName(sql, i);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') {
                ++i;
            }
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string::npos ? sql.size() : end + 2;
        } else if (IsWordChar(c)) {
            if (!SameTextAscii(ReadName(sql, i), "from")) {
                continue;
            }
            while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])) != 0) {
                ++i;
            }
            std::string table = ReadName(sql, i);
            if (table.empty()) {
                return {}; // a sub-query or something else that is not a table
            }
            std::string quoted = QuoteIdentifier(table);
            if (i < sql.size() && sql[i] == '.') {
                ++i;
                table = ReadName(sql, i);
                if (table.empty()) {
                    return {};
                }
                quoted += "." + QuoteIdentifier(table);
            }
            return quoted;
        } else {
            ++i;
        }
    }
    return {};
}

bool InWhereType(FieldType type) {
    return type != FieldType::Blob && type != FieldType::Memo && type != FieldType::WideMemo;
}

struct Statement {
    std::string sql;
    std::vector<Variant> params;
};

bool Changed(const TDeltaRecord& change, std::size_t field) {
    return !(change.OldValues[field] == change.NewValues[field]);
}

void AppendWhere(const TDelta& delta, const TDeltaRecord& change, TUpdateMode mode,
                 Statement& statement) {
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
        if (!use || !InWhereType(delta.Fields[i].Def.DataType)) {
            continue;
        }
        where += where.empty() ? " WHERE " : " AND ";
        where += QuoteIdentifier(delta.Fields[i].Def.Name);
        if (change.OldValues[i].IsNull()) {
            where += " IS NULL";
        } else {
            where += " = ?";
            statement.params.push_back(change.OldValues[i]);
        }
    }
    if (where.empty()) {
        throw DatabaseError(NoKey);
    }
    statement.sql += where;
}

// The statement that writes change to table; empty when the change writes nothing.
Statement BuildStatement(const TDelta& delta, const TDeltaRecord& change, TUpdateMode mode,
                         const std::string& table) {
    Statement statement;
    switch (change.UpdateKind) {
    case TUpdateKind::ukInsert: {
        // Null values are left to the column's default (an INTEGER PRIMARY KEY numbers itself).
        std::string names;
        std::string marks;
        for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
            if ((delta.Fields[i].ProviderFlags & pfInUpdate) == 0 || change.NewValues[i].IsNull()) {
                continue;
            }
            names += (names.empty() ? "" : ", ") + QuoteIdentifier(delta.Fields[i].Def.Name);
            marks += marks.empty() ? "?" : ", ?";
            statement.params.push_back(change.NewValues[i]);
        }
        statement.sql =
            "INSERT INTO " + table +
            (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + marks + ")");
        break;
    }
    case TUpdateKind::ukModify: {
        std::string set;
        for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
            if ((delta.Fields[i].ProviderFlags & pfInUpdate) == 0 || !Changed(change, i)) {
                continue;
            }
            set += (set.empty() ? "" : ", ") + QuoteIdentifier(delta.Fields[i].Def.Name) + " = ?";
            statement.params.push_back(change.NewValues[i]);
        }
        if (set.empty()) {
            return {};
        }
        statement.sql = "UPDATE " + table + " SET " + set;
        AppendWhere(delta, change, mode, statement);
        break;
    }
    case TUpdateKind::ukDelete:
        statement.sql = "DELETE FROM " + table;
        AppendWhere(delta, change, mode, statement);
        break;
    }
    return statement;
}

void ApplyChange(TSqliteDatabase& db, const TDelta& delta, const TDeltaRecord& change,
                 TUpdateMode mode, const std::string& table) {
    const Statement statement = BuildStatement(delta, change, mode, table);
    if (statement.sql.empty()) {
        return;
    }
    const int rows = db.ExecuteSql(statement.sql, statement.params);
    if (change.UpdateKind != TUpdateKind::ukInsert) {
        if (rows == 0) {
            throw DatabaseError(RecordChanged);
        }
        if (rows > 1) {
            throw DatabaseError(TooManyRecords);
        }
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

std::string TSqliteProvider::UpdateTableName() const {
    std::string name =
        TableName.empty() ? QuotedTableAfterFrom(dataSet_.SQL) : QuoteIdentifier(TableName);
    if (name.empty()) {
        throw DatabaseError(NoTableName);
    }
    return name;
}

TApplyResult TSqliteProvider::ApplyUpdates(const TDelta& delta, int maxErrors) {
    TApplyResult result;
    if (delta.Records.empty()) {
        return result;
    }
    const std::string table = UpdateTableName();
    TSqliteDatabase& db = dataSet_.Database();
    db.ExecuteSql("SAVEPOINT zr_apply_updates");
    try {
        for (std::size_t i = 0; i < delta.Records.size(); ++i) {
            db.ExecuteSql("SAVEPOINT zr_apply_change");
            try {
                ApplyChange(db, delta, delta.Records[i], UpdateMode, table);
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
