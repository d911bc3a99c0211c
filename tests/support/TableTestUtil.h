/*
 * Shorthand for table tests: building a field definition in one expression, and flattening a
 * column into one string to compare.
 */
#pragma once

#include "support/TempDir.h"
#include "support/TestFiles.h"

#include "data/table/DataSet.h"
#include "data/table/Field.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zr::test {

inline TFieldDef Def(const std::string& name, FieldType type, int size = 0, bool required = false) {
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    return def;
}

// The values of one field over every record, in table order, as text.
inline std::string Column(TDataSet& table, const std::string& field) {
    std::string result;
    // Moves the table's own cursor, which is left at the end; records holding "a" and "b" give
    // "a,b", and an empty table gives an empty string.
    table.First();
    while (!table.Eof()) {
        if (!result.empty()) {
            result += ",";
        }
        result += table.FieldByName(field).AsString();
        table.Next();
    }
    return result;
}

} // namespace zr::test
