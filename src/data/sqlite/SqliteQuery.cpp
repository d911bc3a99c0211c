#include "data/sqlite/SqliteQuery.h"

#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteStatement.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace zr {

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Width given in a declared type such as VARCHAR(40); 0 when none.
int DeclaredWidth(const std::string& declType) {
    const auto open = declType.find('(');
    if (open == std::string::npos) {
        return 0;
    }
    int width = 0;
    for (auto i = open + 1;
         i < declType.size() && std::isdigit(static_cast<unsigned char>(declType[i])) != 0; ++i) {
        width = std::min(width * 10 + (declType[i] - '0'), 1 << 20);
    }
    return width;
}

bool FitsInt32(const Variant& value) {
    if (value.Type() != VarType::Integer) {
        return true;
    }
    const auto n = value.AsInteger();
    return n >= std::numeric_limits<std::int32_t>::min() &&
           n <= std::numeric_limits<std::int32_t>::max();
}

// The field of a column: from its declared type after SQLite's affinity rules, or from the
// stored values of an expression (firstIsBlob: its first value that is not null is a blob).
TFieldDef ColumnField(const std::string& name, const std::string& declType,
                      const std::vector<std::vector<Variant>>& rows, int column, bool firstIsBlob) {
    TFieldDef def;
    def.Name = name;
    bool allInt32 = true;
    std::size_t longest = 0;
    VarType stored = VarType::Null;
    for (const auto& row : rows) {
        const Variant& value = row[column];
        allInt32 = allInt32 && FitsInt32(value);
        if (value.Type() == VarType::String) {
            longest = std::max(longest, value.AsString().size());
        }
        if (stored == VarType::Null) {
            stored = value.Type();
        }
    }
    const std::string type = Upper(declType);
    if (type.find("BOOL") != std::string::npos) {
        def.DataType = FieldType::Boolean;
    } else if (type.find("INT") != std::string::npos) {
        def.DataType = allInt32 ? FieldType::Int32 : FieldType::Int64;
    } else if (type.find("BLOB") != std::string::npos || (type.empty() && firstIsBlob)) {
        // Bytes, written back as a blob; never compared to find a record.
        def.DataType = FieldType::Blob;
    } else if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
               type.find("DOUB") != std::string::npos || type.find("NUM") != std::string::npos ||
               type.find("DEC") != std::string::npos) {
        def.DataType = FieldType::Float;
    } else if (type.empty() && stored == VarType::Integer) {
        def.DataType = allInt32 ? FieldType::Int32 : FieldType::Int64;
    } else if (type.empty() && stored == VarType::Float) {
        def.DataType = FieldType::Float;
    } else {
        // Text and anything else: SQLite does not enforce widths, so the field is wide
        // enough for every value read.
        def.DataType = FieldType::String;
        const int declared = DeclaredWidth(type);
        def.Size = std::max(declared > 0 ? declared : 255, static_cast<int>(longest));
    }
    return def;
}

} // namespace

TSqliteQuery::TSqliteQuery(TSqliteDatabase& database)
    : database_(database), transaction_(database) {}

void TSqliteQuery::InternalOpen() {
    TSqliteStatement statement(database_, SQL);
    const int count = statement.ColumnCount();
    std::vector<Record> rows;
    // Per column: whether a value was seen yet, and whether the first one was a blob.
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    std::vector<bool> firstIsBlob(static_cast<std::size_t>(count), false);
    while (statement.Step()) {
        Record row;
        row.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            Variant value = statement.ColumnValue(i);
            const auto column = static_cast<std::size_t>(i);
            if (!seen[column] && !value.IsNull()) {
                seen[column] = true;
                firstIsBlob[column] = statement.ColumnIsBlob(i);
            }
            row.push_back(std::move(value));
        }
        rows.push_back(std::move(row));
    }

    if (FieldCount() == 0) {
        std::vector<TFieldDef> defs;
        for (int i = 0; i < count; ++i) {
            defs.push_back(ColumnField(statement.ColumnName(i), statement.ColumnDeclType(i), rows,
                                       i, firstIsBlob[static_cast<std::size_t>(i)]));
        }
        FieldDefs() = std::move(defs);
        CreateFields();
    }
    // Each field takes the first column of its name, converted to the field's type.
    std::vector<int> source;
    for (int f = 0; f < FieldCount(); ++f) {
        const std::string name = Upper(Fields(f).FieldName());
        int found = -1;
        for (int c = 0; c < count && found < 0; ++c) {
            if (Upper(statement.ColumnName(c)) == name) {
                found = c;
            }
        }
        source.push_back(found);
    }
    RecordStore records(static_cast<std::size_t>(FieldCount()));
    records.reserve(rows.size());
    for (const Record& row : rows) {
        Record record;
        for (int f = 0; f < FieldCount(); ++f) {
            const int c = source[static_cast<std::size_t>(f)];
            record.push_back(
                c >= 0 ? ConvertForField(Fields(f).Def(), row[static_cast<std::size_t>(c)])
                       : Variant());
        }
        records.push_back(std::move(record));
    }
    SetRecords(std::move(records));
}

} // namespace zr
