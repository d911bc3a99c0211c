/*
 * Converts values between what callers hand over, what a field of a given type stores, and text. A
 * TField keeps no value of its own: it reads through its dataset's CurrentValue at its index and
 * writes through StoreValue. Writes pass through SetValue, which checks the dataset's state and
 * the read-only flag, lets ConvertForField convert or raise, and then stores. SetAsString parses a
 * text first and ends in SetValue too. TextOf and DisplayTextOf take the value as an argument, so
 * the same rules serve the current record and any other.
 */
#include "data/table/Field.h"

#include "data/table/DataError.h"
#include "data/table/DataSet.h"
#include "platform/AsciiText.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace zr {

namespace {

// Memos are left out: only these two types have their text counted against Size.
bool IsStringType(FieldType type) {
    return type == FieldType::String || type == FieldType::WideString;
}

// Length in bytes of the character that starts at pos: a whole UTF-8 sequence, or one byte
// for a stray byte.
std::size_t CharLengthAt(const std::string& text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // 80..BF are continuation bytes, C0 and C1 could only start overlong forms, and nothing above
    // F4 starts a valid character, so each of these counts as one stray byte.
    if (lead < 0xC2 || lead > 0xF4) {
        return 1;
    }
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (std::size_t i = 1; i < length; ++i) {
        // The bound is tested before the byte is read. A sequence that is cut short or broken
        // counts its lead byte alone, and the bytes after it are looked at afresh: E2 82 AC is one
        // character of 3 bytes, while E2 82 at the end of a text is two of one byte.
        if (pos + i >= text.size() || (static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// Keeps the first maxChars characters of a UTF-8 text (a stray byte counts as one).
void TruncateChars(std::string& text, int maxChars) {
    // A size of zero or less means no limit, and a text of no more bytes than maxChars cannot hold
    // more characters.
    if (maxChars <= 0 || text.size() <= static_cast<std::size_t>(maxChars)) {
        return;
    }
    int count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Tested before stepping over the next character, so the cut falls on a character's start:
        // "été" (5 bytes) with maxChars 2 reaches pos 3 with count 2 and becomes "ét".
        if (count == maxChars) {
            text.resize(pos);
            return;
        }
        pos += CharLengthAt(text, pos);
        ++count;
    }
}

Variant CheckedInteger(const Variant& value, std::int64_t low, std::int64_t high) {
    const std::int64_t n = value.AsInteger();
    // Both limits are allowed: an Int8 field takes -128 and 127 and refuses 128.
    if (n < low || n > high) {
        throw DataError(Format(msg::InvalidInteger, std::to_string(n)));
    }
    return Variant(n);
}

// The value as text for messages, never raising.
std::string Describe(const Variant& value) {
    // Callers are often building an error message already; a second error raised here would hide
    // the first.
    try {
        return value.AsString();
    } catch (const DataError&) {
        return {};
    }
}

TDateTime RoundToMs(TDateTime value) {
    // Whole milliseconds divided by MsPerDay give one fixed double for each millisecond, so times
    // that differ only by rounding noise compare equal once stored.
    return std::nearbyint(value * static_cast<double>(MsPerDay)) / static_cast<double>(MsPerDay);
}

// The DisplayValues pair of a Boolean field ("oui;non"), or empty texts.
void SplitDisplayValues(const std::string& values, std::string& whenTrue, std::string& whenFalse) {
    const std::size_t semicolon = values.find(';');
    // Without a semicolon the whole text stands for true and false gets an empty text. Only the
    // first semicolon splits: "a;b;c" gives "a" and "b;c".
    whenTrue = values.substr(0, semicolon);
    whenFalse = semicolon == std::string::npos ? std::string() : values.substr(semicolon + 1);
}

} // namespace

// Steps with CharLengthAt just as TruncateChars does, so FitsField and the cut made by
// ConvertForField agree on what is too long.
std::size_t CharCount(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += CharLengthAt(text, pos)) {
        ++count;
    }
    return count;
}

bool FitsField(const TFieldDef& def, const Variant& value) {
    if (!IsStringType(def.DataType) || def.Size <= 0 || value.IsNull()) {
        return true;
    }
    // A value that has no text form comes back empty and counts as fitting; refusing it is left to
    // ConvertForField.
    const std::string text = Describe(value);
    // A text of no more bytes than the size holds no more characters either.
    return text.size() <= static_cast<std::size_t>(def.Size) ||
           CharCount(text) <= static_cast<std::size_t>(def.Size);
}

// Null passes unchanged for every type, and Required is not looked at here. Otherwise the kind of
// the result has to match what StorageType reports for the type.
Variant ConvertForField(const TFieldDef& def, const Variant& value) {
    if (value.IsNull()) {
        return value;
    }
    switch (def.DataType) {
    case FieldType::String:
    case FieldType::WideString: {
        std::string text = value.AsString();
        // The cut is silent. A caller that must not lose text asks FitsField first, as CopyDataSet
        // does.
        TruncateChars(text, def.Size);
        return Variant(std::move(text));
    }
    case FieldType::Blob:
    case FieldType::Memo:
    case FieldType::WideMemo:
        return value.Type() == VarType::String ? value : Variant(value.AsString());
    case FieldType::Boolean:
        return Variant(value.AsBoolean());
    case FieldType::Int8:
        return CheckedInteger(value, -128, 127);
    case FieldType::Int16:
        return CheckedInteger(value, -32768, 32767);
    case FieldType::Int32:
        return CheckedInteger(value, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max());
    case FieldType::Int64:
        return Variant(value.AsInteger());
    case FieldType::UInt8:
        return CheckedInteger(value, 0, 255);
    case FieldType::UInt16:
        return CheckedInteger(value, 0, 65535);
    case FieldType::UInt32:
        return CheckedInteger(value, 0, std::numeric_limits<std::uint32_t>::max());
    case FieldType::UInt64: // held in 64 signed bits
        return CheckedInteger(value, 0, std::numeric_limits<std::int64_t>::max());
    case FieldType::Single: {
        // Beyond the range of a 4-byte float the value would become an infinity.
        const double number = value.AsFloat();
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
            throw DataError(Format(msg::InvalidFloat, Describe(value)));
        }
        // The trip through float drops the digits a 4-byte float cannot hold, so the stored value
        // equals what such a column gives back: 0.1 becomes about 0.100000001.
        return Variant(static_cast<double>(static_cast<float>(number)));
    }
    case FieldType::Float:
    case FieldType::BCD:
    case FieldType::FMTBcd:
        return Variant(value.AsFloat());
    case FieldType::Currency:
        // Rounds to four decimals: 1.23456 becomes 12345.6, then 12346, then 1.2346.
        return Variant(std::nearbyint(value.AsFloat() * 10000.0) / 10000.0);
    case FieldType::Date:
        if (value.Type() == VarType::Boolean) {
            throw DataError(Format(msg::InvalidDate, Describe(value)));
        }
        // Rounding comes before the time of day is dropped. A value a hair below midnight, such as
        // 2.999999999999, is day 3 to the millisecond; the other order would give day 2.
        return Variant::FromDateTime(DateOf(RoundToMs(value.AsDateTime())));
    case FieldType::Time:
        if (value.Type() == VarType::Boolean) {
            throw DataError(Format(msg::InvalidTime, Describe(value)));
        }
        // A text is parsed as a time of day by StrToTime instead of going through AsDateTime.
        if (value.Type() == VarType::String) {
            return Variant::FromDateTime(RoundToMs(TimeOf(StrToTime(value.AsString()))));
        }
        return Variant::FromDateTime(static_cast<double>(TimeOfDayMs(value.AsDateTime())) /
                                     static_cast<double>(MsPerDay));
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        if (value.Type() == VarType::Boolean) {
            throw DataError(Format(msg::InvalidDate, Describe(value)));
        }
        return Variant::FromDateTime(RoundToMs(value.AsDateTime()));
    }
    // Every listed type has returned or thrown above; this is reached only by a value outside the
    // enumeration.
    throw DataError(msg::InvalidConversion);
}

// The dataset is pointed to, not owned, and must outlive the field.
TField::TField(TDataSet& dataSet, TFieldDef def, int index)
    : dataSet_(&dataSet), def_(std::move(def)), index_(index) {}

Variant TField::Value() const {
    return dataSet_->CurrentValue(index_);
}

void TField::SetValue(const Variant& value) {
    const DataSetState state = dataSet_->State();
    if (state != DataSetState::Edit && state != DataSetState::Insert) {
        throw DataError(msg::NotEditing);
    }
    if (def_.ReadOnly) {
        throw DataError(Format(msg::FieldReadOnly, def_.Name));
    }
    // Conversion runs before StoreValue is called, so a value that does not convert leaves the
    // record as it was.
    dataSet_->StoreValue(index_, ConvertForField(def_, value));
}

std::string TField::AsString() const {
    return TextOf(dataSet_->CurrentValue(index_));
}

std::string TField::TextOf(const Variant& value) const {
    if (value.IsNull()) {
        return {};
    }
    switch (def_.DataType) {
    case FieldType::Boolean:
        // Without DisplayValues, or for a value that is not a Boolean, the value's own text is
        // used.
        if (value.Type() == VarType::Boolean && !DisplayValues.empty()) {
            std::string whenTrue;
            std::string whenFalse;
            SplitDisplayValues(DisplayValues, whenTrue, whenFalse);
            return value.AsBoolean() ? whenTrue : whenFalse;
        }
        return value.AsString();
    case FieldType::Time:
        return value.Type() == VarType::String ? value.AsString() : TimeToStr(value.AsDateTime());
    case FieldType::Date:
        return value.Type() == VarType::String ? value.AsString() : DateToStr(value.AsDateTime());
    default:
        return value.AsString();
    }
}

void TField::SetAsString(const std::string& text) {
    // An empty text means null for string fields as well, so an empty string is stored through
    // SetValue and not from here.
    if (text.empty()) {
        SetValue(Variant());
        return;
    }
    switch (def_.DataType) {
    case FieldType::Time:
        SetValue(Variant::FromDateTime(StrToTime(text)));
        return;
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        // SetValue converts once more, which removes the time part for a Date field.
        SetValue(Variant::FromDateTime(StrToDateTime(text)));
        return;
    case FieldType::Boolean:
        if (!DisplayValues.empty()) {
            std::string whenTrue;
            std::string whenFalse;
            SplitDisplayValues(DisplayValues, whenTrue, whenFalse);
            // An empty half of the pair is never matched, and the true text is tried first, so it
            // wins if both halves are alike.
            if (!whenTrue.empty() && SameTextAscii(text, whenTrue)) {
                SetValue(Variant(true));
                return;
            }
            if (!whenFalse.empty() && SameTextAscii(text, whenFalse)) {
                SetValue(Variant(false));
                return;
            }
        }
        // A text that matches neither half is left to AsBoolean in ConvertForField, which decides
        // or raises.
        SetValue(Variant(text));
        return;
    default:
        SetValue(Variant(text));
        return;
    }
}

std::int64_t TField::AsInteger() const {
    return dataSet_->CurrentValue(index_).AsInteger();
}

bool TField::AsBoolean() const {
    return dataSet_->CurrentValue(index_).AsBoolean();
}

double TField::AsFloat() const {
    return dataSet_->CurrentValue(index_).AsFloat();
}

TDateTime TField::AsDateTime() const {
    return dataSet_->CurrentValue(index_).AsDateTime();
}

std::string TField::DisplayText() const {
    return DisplayTextOf(dataSet_->CurrentValue(index_));
}

std::string TField::DisplayTextOf(const Variant& value) const {
    if (value.IsNull()) {
        return {};
    }
    if (def_.DataType == FieldType::Boolean && value.Type() == VarType::Boolean) {
        // Here a Boolean without DisplayValues shows fixed words, where TextOf gives the value's
        // own text.
        if (DisplayValues.empty()) {
            return value.AsBoolean() ? "True" : "False";
        }
        std::string whenTrue;
        std::string whenFalse;
        SplitDisplayValues(DisplayValues, whenTrue, whenFalse);
        return value.AsBoolean() ? whenTrue : whenFalse;
    }
    if (IsStringType(def_.DataType)) {
        return value.AsString();
    }
    return TextOf(value);
}

// Has to be kept in step with ConvertForField: a new field type needs a case in both.
VarType StorageType(FieldType type) {
    switch (type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Blob:
    case FieldType::Memo:
    case FieldType::WideMemo:
        return VarType::String;
    case FieldType::Boolean:
        return VarType::Boolean;
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::UInt8:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::UInt64:
        return VarType::Integer;
    case FieldType::Single:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::FMTBcd:
        return VarType::Float;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        return VarType::DateTime;
    }
    return VarType::String;
}

} // namespace zr
