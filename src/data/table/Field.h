#pragma once

#include "data/table/Variant.h"

#include <cstdint>
#include <string>

namespace zr {

class TDataSet;

// The field types of the table engine, each with its data packet fieldtype.
enum class FieldType {
    String,     // string (WIDTH)
    WideString, // string.uni (WIDTH)
    Boolean,    // boolean
    Int8,       // i1
    Int16,      // i2
    Int32,      // i4
    Int64,      // i8
    UInt8,      // ui1
    UInt16,     // ui2
    UInt32,     // ui4
    UInt64,     // ui8
    Single,     // r4
    Float,      // r8
    Currency,   // r8 SUBTYPE="Money"
    BCD,        // fixed (DECIMALS, WIDTH)
    FMTBcd,     // fixedFMT (DECIMALS, WIDTH)
    Date,       // date
    Time,       // time
    DateTime,   // dateTime
    TimeStamp,  // SQLdateTime
    Blob,       // bin.hex (Base64)
    Memo,       // bin.hex SUBTYPE="Text"
    WideMemo,   // bin.hex SUBTYPE="WideText"
};

// Flags that tell a provider how to use a field when it applies updates.
enum ProviderFlag : unsigned {
    pfInUpdate = 1,
    pfInWhere = 2,
    pfInKey = 4,
    pfHidden = 8,
};

struct TFieldDef {
    std::string Name;
    FieldType DataType = FieldType::String;
    int Size = 0;      // width of strings; precision of BCD
    int Precision = 0; // decimals of BCD
    bool Required = false;
    bool ReadOnly = false;
    bool Hidden = false;
};

// One column of a dataset, giving access to its value in the current record.
class TField {
public:
    TField(TDataSet& dataSet, TFieldDef def, int index);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet& DataSet() const { return *dataSet_; }
    const TFieldDef& Def() const { return def_; }
    const std::string& FieldName() const { return def_.Name; }
    FieldType DataType() const { return def_.DataType; }
    int Size() const { return def_.Size; }
    bool Required() const { return def_.Required; }
    bool ReadOnly() const { return def_.ReadOnly; }
    int Index() const { return index_; }

    // Value in the current record; null on an empty dataset.
    Variant Value() const;
    // Converts value to the field's type and stores it in the current record. Raises DataError
    // when the dataset is not in edit or insert mode, the field is read-only, or the value does
    // not convert. The dataset's observers are told of the change.
    void SetValue(const Variant& value);

    bool IsNull() const { return Value().IsNull(); }
    void Clear() { SetValue(Variant()); }

    std::string AsString() const;
    // AsString's rule for a value of this field held by any record.
    std::string TextOf(const Variant& value) const;
    void SetAsString(const std::string& text); // "" clears; a time text is parsed with StrToTime
    std::int64_t AsInteger() const;
    void SetAsInteger(std::int64_t value) { SetValue(Variant(value)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool value) { SetValue(Variant(value)); }
    double AsFloat() const;
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value) { SetValue(Variant::FromDateTime(value)); }

    // Text for display: Booleans use DisplayValues ("oui;non": first for true, second for
    // false), times "HH:MM:SS", empty for null.
    std::string DisplayText() const;
    // The same rules for a value of this field held by any record (the grid shows every row).
    std::string DisplayTextOf(const Variant& value) const;

    std::string DisplayValues;
    std::string EditMask;
    std::string DisplayLabel;
    unsigned ProviderFlags = pfInUpdate | pfInWhere;

private:
    TDataSet* dataSet_;
    TFieldDef def_;
    int index_;
};

// Converts value to what a field of this type stores (integers as Integer, floats, dates and
// times as Float/DateTime, texts as String, Booleans as Boolean). Raises DataError.
Variant ConvertForField(const TFieldDef& def, const Variant& value);

// Characters of a UTF-8 text as string fields count them against their Size: a whole UTF-8
// sequence is one character, and so is a stray byte.
std::size_t CharCount(const std::string& text);

// False when value is a text longer than the string field's Size characters, which storing it
// would cut. Any other value, and any value of a field of another type, fits.
bool FitsField(const TFieldDef& def, const Variant& value);

// The kind of value a field of this type holds once converted (blobs and texts: a string).
VarType StorageType(FieldType type);

} // namespace zr
