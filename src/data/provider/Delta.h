#pragma once

#include "data/table/Field.h"
#include "data/table/Variant.h"

#include <string>
#include <vector>

namespace zr {

enum class TUpdateKind { ukModify, ukInsert, ukDelete };

// One column of a change log sent to a provider.
struct TDeltaField {
    TFieldDef Def;
    unsigned ProviderFlags = pfInUpdate | pfInWhere; // with pfInKey for the key fields
};

// One change of a record: the values before it (none for an insertion) and after it (none for
// a deletion), one per field of the delta, in field order.
struct TDeltaRecord {
    TUpdateKind UpdateKind = TUpdateKind::ukModify;
    std::vector<Variant> OldValues;
    std::vector<Variant> NewValues;
};

// A client dataset's change log, in the order the changes were made, with the command its
// records were read with (empty when unknown): a provider shared by several datasets, or whose
// command changed since, finds where to write from it.
struct TDelta {
    std::vector<TDeltaField> Fields;
    std::vector<TDeltaRecord> Records;
    std::string CommandText;
};

// A change that the database refused.
struct TUpdateError {
    int RecordIndex = 0; // into TDelta::Records
    std::string Message;
    int ErrorCode = 0;
};

// The row an accepted insertion or update became in the database: one value per field of the
// delta, as the database holds it afterwards (an auto-numbered key, a column's default, a
// generated column, what a trigger wrote).
struct TStoredRow {
    int RecordIndex = 0; // into TDelta::Records
    std::vector<Variant> Values;
};

// What applying a delta gave: the refused changes, whether the other changes were kept (false
// when more errors than allowed occurred and everything was rolled back), and the rows the
// accepted insertions and updates became, as far as the provider could read them back.
struct TApplyResult {
    std::vector<TUpdateError> Errors;
    bool Applied = true;
    std::vector<TStoredRow> Stored;
};

} // namespace zr
