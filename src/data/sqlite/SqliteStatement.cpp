/*
 * Prepares one SQL statement, binds its parameters, steps it through its rows and turns SQLite's
 * values into Variants. A caller binds, then calls Step until it returns false; the value readers
 * look at the row the last successful Step reached, while names, declared types and origins belong
 * to the prepared statement itself. Reset allows another run with the same or new bindings.
 * Failures that SQLite reports while preparing, binding or stepping are raised through the
 * database's RaiseError.
 */
#include "data/sqlite/SqliteStatement.h"

#include "data/provider/DatabaseError.h"
#include "data/sqlite/SqliteDatabase.h"
#include "platform/AsciiText.h"

#include <sqlite3.h>

#include <string_view>

namespace zr {

void TSqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const {
    // The result code can be dropped: it only repeats an error of the last run, which Step has
    // already raised.
    sqlite3_finalize(statement);
}

TSqliteStatement::TSqliteStatement(const TSqliteDatabase& database, const std::string& sql)
    : database_(database) {
    sqlite3_stmt* statement = nullptr;
    // The null tail argument means that SQL after the first statement is ignored. On failure
    // SQLite leaves the pointer null, so there is nothing to finalize when the error is raised.
    if (sqlite3_prepare_v2(database.Handle(), sql.c_str(), static_cast<int>(sql.size()), &statement,
                           nullptr) != SQLITE_OK) {
        database.RaiseError();
    }
    if (statement == nullptr) { // only blanks or comments
        throw DatabaseError("Commande SQL vide");
    }
    statement_.reset(statement);
}

TSqliteStatement::~TSqliteStatement() = default;

// SQLite refuses to bind once a run has begun, so a statement already stepped needs Reset first.
// Too many params raise an out-of-range error; parameters beyond the end of params keep their
// earlier binding, or null if they had none.
void TSqliteStatement::Bind(const std::vector<Variant>& params, const std::vector<bool>& asBlob) {
    sqlite3_stmt* st = statement_.get();
    for (int i = 0; i < static_cast<int>(params.size()); ++i) {
        const Variant& value = params[i];
        const int index = i + 1;
        int rc = SQLITE_OK;
        switch (value.Type()) {
        case VarType::Null:
            rc = sqlite3_bind_null(st, index);
            break;
        case VarType::Boolean:
            rc = sqlite3_bind_int(st, index, value.AsBoolean() ? 1 : 0);
            break;
        case VarType::Integer:
            rc = sqlite3_bind_int64(st, index, value.AsInteger());
            break;
        case VarType::Float:
        case VarType::DateTime:
            rc = sqlite3_bind_double(st, index, value.AsFloat());
            break;
        case VarType::String: {
            const std::string_view text = value.StringValue();
            // asBlob may be shorter than params: a missing entry means text.
            const bool blob = static_cast<std::size_t>(i) < asBlob.size() && asBlob[i];
            // SQLite binds NULL for a null pointer, which an empty text may have: an empty
            // value is bound as such, never as NULL.
            if (text.empty()) {
                rc = blob ? sqlite3_bind_zeroblob(st, index, 0)
                          : sqlite3_bind_text(st, index, "", 0, SQLITE_STATIC);
            } else {
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so params need not outlive this
                // call.
                rc = blob ? sqlite3_bind_blob64(st, index, text.data(), text.size(),
                                                SQLITE_TRANSIENT)
                          : sqlite3_bind_text64(st, index, text.data(), text.size(),
                                                SQLITE_TRANSIENT, SQLITE_UTF8);
            }
            break;
        }
        }
        if (rc != SQLITE_OK) {
            database_.RaiseError();
        }
    }
}

bool TSqliteStatement::Step() {
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Any other code, a busy database included, ends here; there is no retry.
    database_.RaiseError();
}

void TSqliteStatement::Reset() {
    sqlite3_reset(statement_.get());
}

int TSqliteStatement::ColumnCount() const {
    return sqlite3_column_count(statement_.get());
}

std::string TSqliteStatement::ColumnName(int column) const {
    const char* name = sqlite3_column_name(statement_.get(), column);
    return name != nullptr ? name : std::string();
}

std::string TSqliteStatement::ColumnDeclType(int column) const {
    const char* type = sqlite3_column_decltype(statement_.get(), column);
    return type != nullptr ? type : std::string();
}

TColumnOrigin TSqliteStatement::ColumnOrigin(int column) const {
    // Needs SQLite built with SQLITE_ENABLE_COLUMN_METADATA, as Debian's library is (checked
    // when the project is configured).
    sqlite3_stmt* st = statement_.get();
    const auto text = [](const char* value) { return value != nullptr ? value : std::string(); };
    return {text(sqlite3_column_database_name(st, column)),
            text(sqlite3_column_table_name(st, column)),
            text(sqlite3_column_origin_name(st, column))};
}

bool TSqliteStatement::ColumnIsBlob(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_BLOB;
}

std::string TSqliteStatement::ColumnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    // Asked after the text, because the conversion can change the byte count: the integer 1234
    // gives 4. The conversion also makes SQLite's type of the value unreliable, so ColumnIsBlob
    // and ColumnValue belong before ColumnText on the same column.
    const int size = sqlite3_column_bytes(statement_.get(), column);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

namespace {

// The value of a column of st's current row whose type is type; a text or blob becomes a value
// through text(bytes).
template <class Text> Variant ValueOf(sqlite3_stmt* st, int column, int type, Text&& text) {
    switch (type) {
    case SQLITE_INTEGER:
        return Variant(static_cast<std::int64_t>(sqlite3_column_int64(st, column)));
    case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(st, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, column));
        // SQLite gives a null pointer for an empty blob; it becomes an empty value here, not a
        // null one. The view points into SQLite's memory, which the next step invalidates, so text
        // must copy the bytes.
        return text(bytes != nullptr ? std::string_view(bytes, size) : std::string_view());
    }
    default:
        return Variant();
    }
}

} // namespace

Variant TSqliteStatement::ColumnValue(int column) const {
    sqlite3_stmt* st = statement_.get();
    return ValueOf(st, column, sqlite3_column_type(st, column),
                   [](std::string_view bytes) { return Variant(std::string(bytes)); });
}

Variant TSqliteStatement::ColumnValue(int column, RecordStore& store, bool& isBlob) const {
    // One question about the type per value: each call to SQLite takes the connection's lock.
    sqlite3_stmt* st = statement_.get();
    const int type = sqlite3_column_type(st, column);
    isBlob = type == SQLITE_BLOB;
    return ValueOf(st, column, type,
                   [&store](std::string_view bytes) { return store.Text(bytes); });
}

// For columns ID, Name, id and names id, ID, id the result is 0, 2, -1: the first name takes
// column 0, the second skips it as taken and finds column 2, the third finds nothing left.
std::vector<int> MatchColumns(const TSqliteStatement& statement,
                              const std::vector<std::string>& names) {
    std::vector<bool> taken(static_cast<std::size_t>(statement.ColumnCount()), false);
    std::vector<int> columns;
    for (const std::string& name : names) {
        int found = -1;
        for (int c = 0; c < statement.ColumnCount() && found < 0; ++c) {
            if (!taken[static_cast<std::size_t>(c)] &&
                SameTextAscii(statement.ColumnName(c), name)) {
                found = c;
                taken[static_cast<std::size_t>(c)] = true;
            }
        }
        columns.push_back(found);
    }
    return columns;
}

bool HasTextAffinity(const std::string& declType) {
    const std::string type = LowerAscii(declType);
    const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    // SQLite's rule tests INT first: VARCHAR(20) gives true, but POINT TEXT contains "int" and
    // gives false.
    return !has("int") && (has("char") || has("clob") || has("text"));
}

} // namespace zr
