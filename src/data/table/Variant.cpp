/*
 * Converts tagged field values to and from text and between types, and manages the heap copy that
 * a text value owns. Text goes through the parsers at the top, which return false when it does not
 * fit; the AsXxx methods, StrToTime and StrToDateTime then raise DataError with the text in the
 * message. Copies pass through CopyFrom and OwnCopy, so a value borrowed from a record store
 * becomes one that owns its text. VarNotEqual builds on the AsXxx conversions, while operator==
 * converts nothing.
 */
#include "data/table/Variant.h"

#include "data/table/DataError.h"
#include "platform/AsciiText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace zr {

// The tag, the ownership flag and a 32-bit length share the first 8 bytes, the payload takes the
// other 8. A 64-bit length would break this, hence the limit LengthOf enforces.
static_assert(sizeof(Variant) == 16, "a table holds one value per field of every record");

namespace {

// Strips only spaces and tabs; a line break stays and makes the parsers below fail.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool ParseInteger(std::string_view text, std::int64_t& value) {
    text = Trim(text);
    // from_chars accepts a leading minus but no plus, so the plus is dropped first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12a" fails, and so does a number outside 64 bits.
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseFloat(std::string_view text, double& value) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    // Looks past a minus sign, so "-inf" is refused as "inf" is; a lone "-" fails too.
    const char first = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    if (!(first >= '0' && first <= '9') && first != '.' && first != ',') {
        return false; // no "inf" or "nan"
    }
    std::string copy(text);
    // A comma is the decimal mark only when there is no point: "1,5" reads as 1.5, but "1.234,5"
    // keeps its comma and fails at the end check.
    if (copy.find('.') == std::string::npos) {
        const std::size_t comma = copy.find(',');
        if (comma != std::string::npos) {
            copy[comma] = '.';
        }
    }
    const auto [end, error] = std::from_chars(copy.data(), copy.data() + copy.size(), value);
    return error == std::errc() && end == copy.data() + copy.size() && std::isfinite(value);
}

bool ParseBoolean(std::string_view text, bool& value) {
    text = Trim(text);
    for (const char* word : {"true", "t", "vrai", "v", "oui", "o", "yes", "y", "1", "-1"}) {
        if (SameTextAscii(text, word)) {
            value = true;
            return true;
        }
    }
    for (const char* word : {"false", "f", "faux", "non", "n", "no", "0"}) {
        if (SameTextAscii(text, word)) {
            value = false;
            return true;
        }
    }
    return false;
}

// Reads 1 to maxDigits decimal digits at text[pos].
bool ReadNumber(std::string_view text, std::size_t& pos, int maxDigits, int& value,
                int* digits = nullptr) {
    // Stops after maxDigits even if more digits follow; the caller then finds a digit where it
    // expects a separator or the end, and fails. With at most 4 digits asked for, value cannot
    // overflow.
    int count = 0;
    value = 0;
    while (pos < text.size() && count < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    if (digits != nullptr) {
        *digits = count;
    }
    return count > 0;
}

bool TryParseTime(std::string_view text, TDateTime& result) {
    text = Trim(text);
    std::size_t pos = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    // A number alone is no time: a separator and minutes must follow.
    if (!ReadNumber(text, pos, 2, hour) || pos >= text.size()) {
        return false;
    }
    const char separator = text[pos];
    if (separator != ':' && separator != '.') {
        return false;
    }
    ++pos;
    if (!ReadNumber(text, pos, 2, minute)) {
        return false;
    }
    // The second separator must be the same as the first, so "10:20.30" does not read as a time.
    if (pos < text.size() && text[pos] == separator) {
        ++pos;
        if (!ReadNumber(text, pos, 2, second)) {
            return false;
        }
        // Milliseconds are read only after colons; with "." as separator a fourth group stays
        // unread and fails the check below.
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',') && separator != '.') {
            ++pos;
            int digits = 0;
            if (!ReadNumber(text, pos, 3, ms, &digits)) {
                return false;
            }
            // Scales a short fraction to milliseconds: ".5" gives ms 5 with one digit, then 50,
            // then 500.
            for (; digits < 3; ++digits) {
                ms *= 10;
            }
        }
    }
    // Ranges are checked only here, once all parts are read, along with any text left over.
    if (pos != text.size() || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    result = EncodeTime(hour, minute, second, ms);
    return true;
}

bool TryParseDateTime(std::string_view text, TDateTime& result) {
    text = Trim(text);
    std::size_t pos = 0;
    int a = 0;
    int b = 0;
    int c = 0;
    int digits = 0;
    if (!ReadNumber(text, pos, 4, a, &digits) || pos >= text.size()) {
        return false;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    // The digit count of the first number and the character after it choose the layout; 4 digits
    // need "-", 1 or 2 need "/".
    if (digits == 4 && text[pos] == '-') { // YYYY-MM-DD
        ++pos;
        if (!ReadNumber(text, pos, 2, b) || pos >= text.size() || text[pos] != '-') {
            return false;
        }
        ++pos;
        if (!ReadNumber(text, pos, 2, c)) {
            return false;
        }
        year = a;
        month = b;
        day = c;
    } else if (digits <= 2 && text[pos] == '/') { // DD/MM/YYYY
        ++pos;
        if (!ReadNumber(text, pos, 2, b) || pos >= text.size() || text[pos] != '/') {
            return false;
        }
        ++pos;
        // The year needs all 4 digits, so "01/02/24" is refused rather than taken as the year 24.
        if (!ReadNumber(text, pos, 4, c, &digits) || digits != 4) {
            return false;
        }
        day = a;
        month = b;
        year = c;
    } else {
        return false;
    }
    if (!IsValidDate(year, month, day)) {
        return false;
    }
    TDateTime time = 0;
    if (pos < text.size()) {
        if (text[pos] != ' ' && text[pos] != 'T') {
            return false;
        }
        // A space or "T" with nothing valid after it fails the whole text, as the time parser
        // refuses an empty one.
        if (!TryParseTime(text.substr(pos + 1), time)) {
            return false;
        }
    }
    const TDateTime date = EncodeDate(year, month, day);
    // The fraction counts away from zero on both sides: for day -2 at 06:00 the result is -2.25,
    // not -1.75, which would belong to day -1.
    result = date >= 0 ? date + time : date - time;
    return true;
}

// Gives the shortest text that reads back as the same double, with "." whatever the locale; 64
// characters are ample for that form.
std::string FloatToStr(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The
// text serves only for the error message.
std::int64_t RoundToInteger(double value, const std::string& text) {
    const double rounded = std::nearbyint(value);
    // The bounds are -2^63, which fits, and 2^63, which does not, hence the unequal comparisons.
    // Casting a value outside them, or a NaN, would be undefined.
    if (!std::isfinite(rounded) || rounded < -9.2233720368547758e18 ||
        rounded >= 9.2233720368547758e18) {
        throw DataError(Format(msg::InvalidInteger, text));
    }
    return static_cast<std::int64_t>(rounded);
}

} // namespace

std::uint32_t Variant::LengthOf(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw DataError(Format(msg::TextTooLong, std::to_string(text.size())));
    }
    return static_cast<std::uint32_t>(text.size());
}

Variant::Variant(std::string_view value) : type_(VarType::String) {
    // Called for its check alone: it raises before anything is allocated, and OwnCopy can then
    // narrow the length without loss.
    LengthOf(value);
    OwnCopy(value);
}

// Overwrites the payload without freeing it, so the value must not own a text on entry. An empty
// text takes no heap block: pointer null, length 0. The copy has no terminating zero; readers must
// use size_.
void Variant::OwnCopy(std::string_view text) {
    size_ = static_cast<std::uint32_t>(text.size());
    value_.text = nullptr;
    ownsText_ = false;
    if (!text.empty()) {
        char* copy = new char[text.size()];
        std::memcpy(copy, text.data(), text.size());
        value_.text = copy;
        // Set only once the block exists, so Release never frees a pointer this value did not
        // allocate.
        ownsText_ = true;
    }
}

Variant::Variant(const Variant& other) {
    CopyFrom(other);
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        Variant copy(other); // the copy may raise; this value is left whole then
        Release();
        // Leaves copy null and owning nothing, so its destructor does not free the block just
        // taken over.
        StealFrom(copy);
    }
    return *this;
}

// Meant for a freshly constructed value: for types other than String it leaves ownsText_ and size_
// at their defaults.
void Variant::CopyFrom(const Variant& other) {
    type_ = other.type_;
    if (type_ == VarType::String) {
        OwnCopy(other.StringValue()); // a copy always owns its text
    } else {
        value_ = other.value_;
    }
}

bool Variant::AsBoolean() const {
    switch (type_) {
    case VarType::Null:
        return false;
    case VarType::Boolean:
    case VarType::Integer:
        // A Boolean is stored as 0 or 1 in the integer payload, so both types share this test.
        return value_.integer != 0;
    case VarType::Float:
    case VarType::DateTime:
        return value_.number != 0;
    case VarType::String: {
        bool value = false;
        if (!ParseBoolean(StringValue(), value)) {
            throw DataError(Format(msg::InvalidBoolean, AsString()));
        }
        return value;
    }
    }
    return false;
}

std::int64_t Variant::AsInteger() const {
    switch (type_) {
    case VarType::Null:
        return 0;
    case VarType::Boolean:
    case VarType::Integer:
        return value_.integer;
    case VarType::Float:
    case VarType::DateTime:
        // A date-time rounds to the nearest whole day: 1.75 gives 2.
        return RoundToInteger(value_.number, FloatToStr(value_.number));
    case VarType::String: {
        std::int64_t value = 0;
        if (!ParseInteger(StringValue(), value)) {
            throw DataError(Format(msg::InvalidInteger, AsString()));
        }
        return value;
    }
    }
    return 0;
}

double Variant::AsFloat() const {
    switch (type_) {
    case VarType::Null:
        return 0;
    case VarType::Boolean:
    case VarType::Integer:
        return static_cast<double>(value_.integer);
    case VarType::Float:
    case VarType::DateTime:
        return value_.number;
    case VarType::String: {
        double value = 0;
        if (!ParseFloat(StringValue(), value)) {
            throw DataError(Format(msg::InvalidFloat, AsString()));
        }
        return value;
    }
    }
    return 0;
}

TDateTime Variant::AsDateTime() const {
    switch (type_) {
    case VarType::Null:
        return 0;
    case VarType::Boolean:
        throw DataError(msg::InvalidConversion);
    case VarType::Integer:
        // The integer is taken as a day number, with no time of day.
        return static_cast<double>(value_.integer);
    case VarType::Float:
    case VarType::DateTime:
        return value_.number;
    case VarType::String: {
        TDateTime value = 0;
        // No text suits both parsers: after the first number a time needs ":" or ".", a date "-"
        // or "/". A time alone gives a value whose date part is 0.
        if (TryParseTime(StringValue(), value) || TryParseDateTime(StringValue(), value)) {
            return value;
        }
        throw DataError(Format(msg::InvalidDate, AsString()));
    }
    }
    return 0;
}

std::string Variant::AsString() const {
    switch (type_) {
    case VarType::Null:
        // A null and an empty text give the same string; IsNull tells them apart.
        return {};
    case VarType::Boolean:
        return value_.integer != 0 ? "True" : "False";
    case VarType::Integer:
        return std::to_string(value_.integer);
    case VarType::Float:
        return FloatToStr(value_.number);
    case VarType::DateTime:
        return DateTimeToStr(value_.number);
    case VarType::String:
        return std::string(StringValue());
    }
    return {};
}

bool operator==(const Variant& a, const Variant& b) {
    // Integer 1 and Float 1.0 are therefore unequal here, though VarNotEqual finds them equal.
    if (a.type_ != b.type_) {
        return false;
    }
    switch (a.type_) {
    case VarType::Null:
        return true;
    case VarType::Boolean:
    case VarType::Integer:
        return a.value_.integer == b.value_.integer;
    case VarType::Float:
    case VarType::DateTime:
        return a.value_.number == b.value_.number;
    case VarType::String:
        return a.StringValue() == b.StringValue();
    }
    return false;
}

bool VarNotEqual(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) {
        // Two nulls give false, a single null true; past this point neither value is null, so a
        // null never compares equal to 0 or to an empty text.
        return a.IsNull() != b.IsNull();
    }
    if (a.Type() == b.Type()) {
        // Two texts compare byte for byte: "1" and "01" differ, while either one equals Integer 1.
        return !(a == b);
    }
    // A text against another type is read as that type; a text that does not convert raises.
    const Variant& typed = a.Type() == VarType::String ? b : a;
    const Variant& other = a.Type() == VarType::String ? a : b;
    switch (typed.Type()) {
    case VarType::Boolean:
        if (other.Type() == VarType::String) {
            return typed.AsBoolean() != other.AsBoolean();
        }
        break;
    case VarType::DateTime:
        if (other.Type() == VarType::String) {
            return typed.AsDateTime() != other.AsDateTime();
        }
        break;
    default:
        break;
    }
    // Equal types have returned above, so this is a Boolean against an Integer: true equals 1 but
    // differs from 2.
    const bool integral = (a.Type() == VarType::Integer || a.Type() == VarType::Boolean) &&
                          (b.Type() == VarType::Integer || b.Type() == VarType::Boolean);
    if (integral) {
        return a.AsInteger() != b.AsInteger();
    }
    // Takes the pairs left, such as a number against a text: Integer 1 and "1,5" compare as 1.0
    // and 1.5, and "abc" raises.
    return a.AsFloat() != b.AsFloat();
}

TDateTime StrToTime(const std::string& text) {
    TDateTime value = 0;
    if (!TryParseTime(text, value)) {
        throw DataError(Format(msg::InvalidTime, text));
    }
    return value;
}

// Needs a date, unlike AsDateTime, which also takes a time alone.
TDateTime StrToDateTime(const std::string& text) {
    TDateTime value = 0;
    if (!TryParseDateTime(text, value)) {
        throw DataError(Format(msg::InvalidDate, text));
    }
    return value;
}

// Fractions of a second are not written, so a value parsed with milliseconds does not come back
// whole from its text.
std::string TimeToStr(TDateTime value, bool withSeconds) {
    const TimeParts t = DecodeTime(value);
    char buffer[16];
    if (withSeconds) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.hour, t.minute);
    }
    return buffer;
}

std::string DateToStr(TDateTime value) {
    const DateParts d = DecodeDate(value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", d.day, d.month, d.year);
    return buffer;
}

std::string DateTimeToStr(TDateTime value) {
    // A time below one second would print as 00:00:00, so it counts as no time.
    const bool hasTime = TimeOfDayMs(value) >= 1000;
    // A value of exactly 0 has no time to show and so prints as a date.
    if (DayNumber(value) == 0 && hasTime) {
        return TimeToStr(value);
    }
    return hasTime ? DateToStr(value) + " " + TimeToStr(value) : DateToStr(value);
}

} // namespace zr
