#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zr {

enum class VarType : std::uint8_t { Null, Boolean, Integer, Float, DateTime, String };

// A tagged field value in 16 bytes. Conversions are explicit (AsXxx) and raise DataError with
// the French message when the value does not convert (for example a text that is not a number).
//
// A text is held by pointer and length. A value made from a text owns a heap copy of it; a
// value that a record store made over its own text chunks (RecordStore::Text) only borrows it.
// A borrowed value lives in its store: copying it gives a value that owns its text, so no value
// outside a store ever points into one.
class Variant {
public:
    Variant() = default; // null
    Variant(bool value) : type_(VarType::Boolean), value_{value ? 1 : 0} {}
    Variant(int value) : type_(VarType::Integer), value_{value} {}
    Variant(std::int64_t value) : type_(VarType::Integer), value_{value} {}
    Variant(double value) : type_(VarType::Float) { value_.number = value; }
    Variant(const char* value) : Variant(std::string_view(value)) {}
    Variant(const std::string& value) : Variant(std::string_view(value)) {}
    // Raises DataError for a text of 4 GiB or more.
    explicit Variant(std::string_view value);
    static Variant FromDateTime(TDateTime value) {
        Variant result;
        result.type_ = VarType::DateTime;
        result.value_.number = value;
        return result;
    }
    static Variant Null() { return {}; }

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept { StealFrom(other); }
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            Release();
            StealFrom(other);
        }
        return *this;
    }
    ~Variant() { Release(); }

    VarType Type() const { return type_; }
    bool IsNull() const { return type_ == VarType::Null; }

    bool AsBoolean() const;
    std::int64_t AsInteger() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    std::string AsString() const;
    // The text of a String value without copying it; empty for other types. Valid while the
    // value is neither changed nor destroyed.
    std::string_view StringValue() const {
        return type_ == VarType::String ? std::string_view(value_.text, size_) : std::string_view();
    }

    // Same type and same value (no conversion); two nulls are equal.
    friend bool operator==(const Variant& a, const Variant& b);

private:
    friend class RecordStore;
    struct Borrow {};
    // A String value over text that outlives it (a record store's chunk); the store checks
    // the text's length with LengthOf first.
    Variant(Borrow, std::string_view text)
        : type_(VarType::String), size_(static_cast<std::uint32_t>(text.size())) {
        value_.text = text.data();
    }
    // The length of a text a value can hold; raises DataError for 4 GiB or more.
    static std::uint32_t LengthOf(std::string_view text);

    void Release() noexcept {
        if (ownsText_) {
            delete[] value_.text;
        }
    }
    // Makes text_ a heap copy of text, owned by this value.
    void OwnCopy(std::string_view text);
    void CopyFrom(const Variant& other);
    void StealFrom(Variant& other) noexcept {
        type_ = other.type_;
        ownsText_ = other.ownsText_;
        size_ = other.size_;
        value_ = other.value_;
        other.type_ = VarType::Null;
        other.ownsText_ = false;
    }

    VarType type_ = VarType::Null;
    bool ownsText_ = false;  // String only: the text is this value's own heap block
    std::uint32_t size_ = 0; // String only: the text's length in bytes
    union Payload {
        std::int64_t integer; // Boolean and Integer
        double number;        // Float and DateTime
        const char* text;     // String
    };
    Payload value_{0};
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
