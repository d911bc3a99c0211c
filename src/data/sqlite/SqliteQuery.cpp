#include "data/sqlite/SqliteQuery.h"

#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteStatement.h"

#include <cctype>
#include <limits>
#include <memory>
#include <span>

namespace zr {

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// What one column holds over every row read. SQLite keeps any value in any column, so the
// declared type alone cannot choose the field.
struct StoredValues {
    bool integers = false;
    bool floats = false;
    bool texts = false;
    bool blobs = false;
    bool allBoolean = true;  // every integer is 0 or 1
    bool allInDouble = true; // every integer is held exactly by a double

    void Add(const Variant& value, bool isBlob) {
        switch (value.Type()) {
        case VarType::Integer: {
            integers = true;
            const std::int64_t n = value.AsInteger();
            constexpr std::int64_t exactInDouble = std::int64_t{1} << 53;
            allBoolean = allBoolean && (n == 0 || n == 1);
            allInDouble = allInDouble && n >= -exactInDouble && n <= exactInDouble;
            break;
        }
        case VarType::Float:
            floats = true;
            break;
        case VarType::String:
            (isBlob ? blobs : texts) = true;
            break;
        default:
            break;
        }
    }
};

// The field of a column: the type that holds every stored value exactly, the declared type
// (after SQLite's affinity rules) choosing among those that do. A column whose values no
// number type holds exactly is a text field, which its WHERE compares as text.
TFieldDef ColumnField(const std::string& name, const std::string& declType,
                      const StoredValues& stored) {
    TFieldDef def;
    def.Name = name;
    const std::string type = Upper(declType);
    const auto declared = [&](const char* part) { return type.find(part) != std::string::npos; };
    const bool declaredInt = declared("INT");
    const bool declaredFloat =
        !declaredInt && (declared("REAL") || declared("FLOA") || declared("DOUB") ||
                         declared("NUM") || declared("DEC"));
    const bool numbersOnly = !stored.texts && !stored.blobs;

    if (declared("BLOB") || (stored.blobs && !stored.integers && !stored.floats)) {
        // Bytes (among texts too, which a text comparison would miss), written back as a
        // blob; never compared to find a record.
        def.DataType = FieldType::Blob;
    } else if (numbersOnly && declared("BOOL") && !stored.floats && stored.allBoolean) {
        def.DataType = FieldType::Boolean;
    } else if (numbersOnly && (stored.floats || declaredFloat) && stored.allInDouble) {
        def.DataType = FieldType::Float;
    } else if (numbersOnly && !stored.floats &&
               (stored.integers || declaredInt || declared("BOOL"))) {
        // SQLite's integers are 64-bit whatever the values read so far: a field of fewer bits
        // would refuse a larger value written later.
        def.DataType = FieldType::Int64;
    } else {
        // Texts, and values of mixed kinds read as SQLite's text of each. A database text has
        // no length limit (SQLite ignores declared widths), so neither has the field.
        def.DataType = FieldType::String;
        def.Size = 0;
    }
    return def;
}

} // namespace

TSqliteQuery::TSqliteQuery(TSqliteDatabase& database)
    : database_(database), transaction_(database) {}

void TSqliteQuery::InternalOpen() {
    TSqliteStatement statement(database_, SQL);
    const int count = statement.ColumnCount();
    const auto width = static_cast<std::size_t>(count);
    // The rows as SQLite gives them, their texts side by side in the store's chunks.
    RecordStore rows(width);
    std::vector<StoredValues> stored(width);
    while (statement.Step()) {
        const std::span<Variant> row = rows.AppendNulls();
        for (std::size_t i = 0; i < width; ++i) {
            bool isBlob = false;
            row[i] = statement.ColumnValue(static_cast<int>(i), rows, isBlob);
            stored[i].Add(row[i], isBlob);
        }
    }

    if (FieldCount() == 0) {
        std::vector<TFieldDef> defs;
        for (int i = 0; i < count; ++i) {
            defs.push_back(ColumnField(statement.ColumnName(i), statement.ColumnDeclType(i),
                                       stored[static_cast<std::size_t>(i)]));
        }
        FieldDefs() = std::move(defs);
        CreateFields();
    }
    // Each field takes its own column (same-name columns in order), converted to its type.
    std::vector<std::string> names;
    for (int f = 0; f < FieldCount(); ++f) {
        names.push_back(Fields(f).FieldName());
    }
    const std::vector<int> source = MatchColumns(statement, names);
    // A floating value of a text field reads as SQLite's own text of it, which is what the
    // provider's WHERE compares it with.
    std::unique_ptr<TSqliteStatement> castToText;
    const auto fieldValue = [&](int field, const Variant& value) {
        const FieldType type = Fields(field).DataType();
        if (value.Type() != VarType::Float ||
            (type != FieldType::String && type != FieldType::WideString)) {
            return ConvertForField(Fields(field).Def(), value);
        }
        if (!castToText) {
            castToText = std::make_unique<TSqliteStatement>(database_, "SELECT CAST(? AS TEXT)");
        }
        castToText->Bind({value});
        castToText->Step();
        std::string text = castToText->ColumnText(0);
        castToText->Reset();
        return Variant(text);
    };
    // True when the value is already what its field holds: it stays as read.
    const auto asRead = [&](int field, const Variant& value) {
        const TFieldDef& def = Fields(field).Def();
        const bool limitedText =
            (def.DataType == FieldType::String || def.DataType == FieldType::WideString) &&
            def.Size > 0;
        return value.IsNull() || (value.Type() == StorageType(def.DataType) && !limitedText);
    };

    // Fields over the columns in order, as they are when made from the columns: the rows
    // become the records, only the values of another kind than their field's converted.
    bool inOrder = FieldCount() == count;
    for (int f = 0; f < FieldCount() && inOrder; ++f) {
        inOrder = source[static_cast<std::size_t>(f)] == f;
    }
    if (inOrder) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (int f = 0; f < count; ++f) {
                const auto column = static_cast<std::size_t>(f);
                if (!asRead(f, rows.Value(r, column))) {
                    rows.Set(r, column, fieldValue(f, rows.Value(r, column)));
                }
            }
        }
        SetRecords(std::move(rows));
        return;
    }
    RecordStore records(static_cast<std::size_t>(FieldCount()));
    records.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Record record;
        for (int f = 0; f < FieldCount(); ++f) {
            const int c = source[static_cast<std::size_t>(f)];
            record.push_back(c < 0 ? Variant()
                                   : fieldValue(f, rows.Value(r, static_cast<std::size_t>(c))));
        }
        records.push_back(std::move(record));
    }
    SetRecords(std::move(records));
}

RecordStore TSqliteQuery::CloseTakingRecords() {
    RecordStore records = std::move(Records());
    Close();
    return records;
}

} // namespace zr
