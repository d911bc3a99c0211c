#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <string>

namespace zr {

enum class VarType { Null, Boolean, Integer, Float, DateTime, String };

// A tagged field value. Conversions are explicit (AsXxx) and raise DataError with the French
// message when the value does not convert (for example a text that is not a number).
class Variant {
public:
    Variant() = default; // null
    Variant(bool value) : type_(VarType::Boolean), int_(value ? 1 : 0) {}
    Variant(int value) : type_(VarType::Integer), int_(value) {}
    Variant(std::int64_t value) : type_(VarType::Integer), int_(value) {}
    Variant(double value) : type_(VarType::Float), float_(value) {}
    Variant(const char* value) : type_(VarType::String), string_(value) {}
    Variant(std::string value) : type_(VarType::String), string_(std::move(value)) {}
    static Variant FromDateTime(TDateTime value);
    static Variant Null() { return {}; }

    VarType Type() const { return type_; }
    bool IsNull() const { return type_ == VarType::Null; }

    bool AsBoolean() const;
    std::int64_t AsInteger() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    std::string AsString() const;
    // The text of a String value without copying it; empty for other types.
    const std::string& StringValue() const { return string_; }

    // Same type and same value (no conversion); two nulls are equal.
    friend bool operator==(const Variant& a, const Variant& b);

private:
    VarType type_ = VarType::Null;
    union {
        std::int64_t int_ = 0; // Boolean and Integer
        double float_;         // Float and DateTime
    };
    std::string string_;
};

// The variant inequality the record copy relies on: two nulls are equal, a null and a non-null
// value differ, other values compare after conversion to a common type; a failed conversion
// raises DataError.
bool VarNotEqual(const Variant& a, const Variant& b);

// Parses a time of day "H:MM", "H:MM:SS" or "H:MM:SS.mmm" (also with "." as separator) into a
// date-time whose date part is 0. Raises DataError("'<text>' n'est pas une heure correcte").
TDateTime StrToTime(const std::string& text);
// Parses "YYYY-MM-DD" or "DD/MM/YYYY", optionally followed by a space (or "T") and a time as
// StrToTime reads it. Raises DataError("'<text>' n'est pas une date correcte").
TDateTime StrToDateTime(const std::string& text);
// "HH:MM:SS" for a time of day ("HH:MM" without the seconds). The one time text of the grid,
// the edit boxes and the field's text.
std::string TimeToStr(TDateTime value, bool withSeconds = true);
// "DD/MM/YYYY" for the date part.
std::string DateToStr(TDateTime value);
// DateToStr, then " " and TimeToStr unless the time of day is 0; the time alone when the date
// part is 0 and the time is not.
std::string DateTimeToStr(TDateTime value);

} // namespace zr
