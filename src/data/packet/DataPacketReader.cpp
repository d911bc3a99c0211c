#include "data/packet/DataPacket.h"

#include "data/packet/Base64.h"
#include "data/packet/FieldTypeNames.h"
#include "data/packet/TextEncoding.h"
#include "data/table/DataError.h"
#include "platform/AsciiText.h"
#include "platform/DateTime.h"
#include "platform/Files.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>

namespace zr {

using namespace packet;

namespace {

bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "HH:MM:" then five digits (seconds x 1000 + ms); "HH:MM:SS" and "HH:MM:SS.mmm" are read too.
bool ReadTime(std::string_view text, std::int64_t& ms) {
    int hour = 0;
    int minute = 0;
    if (text.size() < 8 || !Digits(text, 0, 2, hour) || text[2] != ':' ||
        !Digits(text, 3, 2, minute) || text[5] != ':') {
        return false;
    }
    int secondsMs = 0;
    const std::string_view rest = text.substr(6);
    int value = 0;
    if (rest.size() == 5 && Digits(rest, 0, 5, value)) {
        secondsMs = value;
    } else if (rest.size() == 2 && Digits(rest, 0, 2, value)) {
        secondsMs = value * 1000;
    } else if (rest.size() == 6 && Digits(rest, 0, 2, value) && rest[2] == '.') {
        int fraction = 0;
        if (!Digits(rest, 3, 3, fraction)) {
            return false;
        }
        secondsMs = value * 1000 + fraction;
    } else {
        return false;
    }
    if (hour > 23 || minute > 59 || secondsMs > 59999) {
        return false;
    }
    ms = (static_cast<std::int64_t>(hour) * 60 + minute) * 60000 + secondsMs;
    return true;
}

bool ReadDate(std::string_view text, TDateTime& value) {
    int year = 0;
    int month = 0;
    int day = 0;
    if (text.size() == 8 && Digits(text, 0, 4, year) && Digits(text, 4, 2, month) &&
        Digits(text, 6, 2, day)) {
    } else if (text.size() == 10 && Digits(text, 0, 4, year) && text[4] == '-' &&
               Digits(text, 5, 2, month) && text[7] == '-' && Digits(text, 8, 2, day)) {
    } else {
        return false;
    }
    if (!IsValidDate(year, month, day)) {
        return false;
    }
    value = EncodeDate(year, month, day);
    return true;
}

template <typename T> bool ReadInteger(std::string_view text, T& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool ReadFloat(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// ReadInteger of a 64-bit integer over a whole C string, without measuring it first: an
// optional "+", then what from_chars reads (an optional "-" and digits), up to the end.
bool ReadIntegerText(const char* text, std::int64_t& value) {
    if (*text == '+') {
        ++text;
    }
    const bool negative = *text == '-';
    if (negative) {
        ++text;
    }
    if (*text < '0' || *text > '9') {
        return false;
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<std::uint64_t>(*text - '0');
        if (magnitude > (limit - digit) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (*text != '\0') {
        return false;
    }
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

// The readers of a typed value below take a text that is not empty and give null when it does
// not read as their type.
const Variant kUnread;

// The values an integer field type holds.
struct IntegerRange {
    std::int64_t low;
    std::int64_t high;
};

IntegerRange RangeOf(FieldType type) {
    using Limits32 = std::numeric_limits<std::int32_t>;
    using Limits64 = std::numeric_limits<std::int64_t>;
    switch (type) {
    case FieldType::Int8:
        return {-128, 127};
    case FieldType::Int16:
        return {-32768, 32767};
    case FieldType::Int32:
        return {Limits32::min(), Limits32::max()};
    case FieldType::UInt8:
        return {0, 255};
    case FieldType::UInt16:
        return {0, 65535};
    case FieldType::UInt32:
        return {0, std::numeric_limits<std::uint32_t>::max()};
    case FieldType::UInt64:
        return {0, Limits64::max()};
    default:
        return {Limits64::min(), Limits64::max()};
    }
}

Variant ReadFloatValue(FieldType type, std::string_view text) {
    double value = 0;
    if (!ReadFloat(text, value)) {
        return kUnread;
    }
    if (type != FieldType::Single) {
        return Variant(value);
    }
    // A number beyond the range of a 4-byte float is no r4 value (it would become an infinity,
    // which no file can hold); it is kept as text like any value that does not read.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return kUnread;
    }
    return Variant(static_cast<double>(static_cast<float>(value)));
}

double DayFraction(std::int64_t ms) {
    return static_cast<double>(ms) / static_cast<double>(MsPerDay);
}

// "YYYYMMDD", optionally followed by "T" (or a blank) and a time as ReadTime reads it.
Variant ReadDateTimeValue(std::string_view text) {
    TDateTime date = 0;
    if (text.size() == 8 && ReadDate(text, date)) {
        return Variant::FromDateTime(date);
    }
    std::int64_t ms = 0;
    if (text.size() > 9 && (text[8] == 'T' || text[8] == ' ') &&
        ReadDate(text.substr(0, 8), date) && ReadTime(text.substr(9), ms)) {
        // Before the epoch the time of day counts away from day 0, as TDateTime has it.
        return Variant::FromDateTime(date >= 0 ? date + DayFraction(ms) : date - DayFraction(ms));
    }
    return kUnread;
}

Variant ReadTemporalValue(FieldType type, std::string_view text) {
    if (type == FieldType::Date) {
        TDateTime date = 0;
        return ReadDate(text, date) ? Variant::FromDateTime(date) : kUnread;
    }
    if (type == FieldType::Time) {
        std::int64_t ms = 0;
        return ReadTime(text, ms) ? Variant::FromDateTime(DayFraction(ms)) : kUnread;
    }
    return ReadDateTimeValue(text);
}

Variant ReadBooleanValue(const char* text) {
    if (text[0] == 'T' || text[0] == 't') {
        return Variant(true);
    }
    if (text[0] == 'F' || text[0] == 'f') {
        return Variant(false);
    }
    return kUnread;
}

Variant ReadBlobValue(std::string_view text) {
    std::string bytes;
    if (DecodeBase64(text, bytes)) {
        return Variant(std::move(bytes));
    }
    return kUnread;
}

// The value of a non-empty ROW attribute for a field of a type other than text and integer; null
// when the text does not read as that type. Only the types that need the text's length measure
// it.
Variant ReadTypedValue(FieldType type, const char* text) {
    switch (type) {
    case FieldType::Boolean:
        return ReadBooleanValue(text);
    case FieldType::Single:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::FMTBcd:
        return ReadFloatValue(type, text);
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        return ReadTemporalValue(type, text);
    case FieldType::Blob:
        return ReadBlobValue(text);
    default:
        return kUnread;
    }
}

bool IsTextType(FieldType type) {
    return type == FieldType::String || type == FieldType::WideString || type == FieldType::Memo ||
           type == FieldType::WideMemo;
}

// Case-sensitive equality of two C strings (strcmp(a, b) == 0 without a call), for the short
// attribute names of a row.
inline bool EqualCStrings(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A column as the rows name it: the ROW attribute name and the type its values are read as.
struct ParsedField {
    FieldType type;
    std::string attrName;
    VarType stored;     // the kind of value the type holds
    bool text;          // the value is the text as it is
    IntegerRange range; // of an integer type
    std::uint32_t kept; // its position in the packet's fields, kNotKept when left out
};

constexpr std::uint32_t kNotKept = 0xFFFFFFFF;

// The three elements every data packet has: DATAPACKET, its METADATA and their FIELDS.
struct PacketNodes {
    pugi::xml_node root;
    pugi::xml_node fields;
};

PacketNodes FindPacketNodes(const pugi::xml_document& document) {
    const pugi::xml_node root = document.child("DATAPACKET");
    if (!root) {
        throw DataPacketError(Format(msg::InvalidDataPacket, "DATAPACKET"));
    }
    const pugi::xml_node metadata = root.child("METADATA");
    if (!metadata) {
        throw DataPacketError(Format(msg::InvalidDataPacket, "METADATA"));
    }
    const pugi::xml_node fields = metadata.child("FIELDS");
    if (!fields) {
        throw DataPacketError(Format(msg::InvalidDataPacket, "FIELDS"));
    }
    return {root, fields};
}

// The attributes of one FIELD element, names in any letter case.
struct FieldAttributes {
    std::optional<std::string_view> attrName;
    std::optional<std::string_view> fieldName;
    std::string_view fieldType;
    std::string_view subType;
    std::string_view width;
    std::string_view decimals;
    bool readOnly = false;
    bool required = false;
    bool hidden = false;

    explicit FieldAttributes(const pugi::xml_node field) {
        // The empty name of the null attribute after the last one ends the walk.
        for (pugi::xml_attribute attribute = field.first_attribute(); *attribute.name() != '\0';
             attribute = attribute.next_attribute()) {
            Take(attribute.name(), attribute.value());
        }
    }

private:
    void Take(std::string_view name, std::string_view value) {
        if (SameTextAscii(name, "attrname")) {
            attrName = value;
        } else if (SameTextAscii(name, "fieldname")) {
            fieldName = value;
        } else if (SameTextAscii(name, "fieldtype")) {
            fieldType = value;
        } else if (SameTextAscii(name, "subtype")) {
            subType = value;
        } else if (SameTextAscii(name, "width")) {
            width = value;
        } else if (SameTextAscii(name, "decimals")) {
            decimals = value;
        } else if (SameTextAscii(name, "readonly")) {
            readOnly = SameTextAscii(value, "true");
        } else if (SameTextAscii(name, "required")) {
            required = SameTextAscii(value, "true");
        } else if (SameTextAscii(name, "hidden")) {
            hidden = SameTextAscii(value, "true");
        }
    }
};

// The field description of a FIELD element. Raises for an unknown field type.
TFieldDef ReadFieldDef(const FieldAttributes& attributes) {
    TFieldDef def;
    if (!ReadFieldType(attributes.fieldType, attributes.subType, def.DataType)) {
        throw DataPacketError(Format(msg::InvalidDataPacket,
                                     "fieldtype \"" + std::string(attributes.fieldType) + "\""));
    }
    def.Name = std::string(attributes.fieldName.value_or(attributes.attrName.value_or("")));
    int number = 0;
    if (ReadInteger(attributes.width, number) && number > 0) {
        def.Size = def.DataType == FieldType::WideString ? number / 2 : number;
    }
    if (ReadInteger(attributes.decimals, number) && number > 0) {
        def.Precision = number;
    }
    def.ReadOnly = attributes.readOnly;
    def.Required = attributes.required;
    def.Hidden = attributes.hidden;
    return def;
}

// True when the reader keeps the field of that name.
bool Keeps(const std::vector<std::string>* onlyFields, const std::string& name) {
    return onlyFields == nullptr ||
           std::any_of(onlyFields->begin(), onlyFields->end(),
                       [&](const std::string& kept) { return SameTextAscii(kept, name); });
}

// Reads the FIELD elements into packet.fields (only those of onlyFields when given); the
// columns as the rows name them, those left out included so that attributes match as they
// would with every field kept.
std::vector<ParsedField> ReadFields(const pugi::xml_node fieldsNode, DataPacket& packet,
                                    const std::vector<std::string>* onlyFields) {
    // FIELD elements among the children of fieldsNode, found without a call per name.
    const auto isField = [](const pugi::xml_node node) {
        return node.type() == pugi::node_element && EqualCStrings(node.name(), "FIELD");
    };
    std::size_t count = 0;
    for (pugi::xml_node node = fieldsNode.first_child(); node; node = node.next_sibling()) {
        count += isField(node) ? 1 : 0;
    }
    std::vector<ParsedField> columns;
    columns.reserve(count);
    packet.fields.reserve(onlyFields == nullptr ? count : onlyFields->size());
    std::optional<TFieldDef> first;
    for (pugi::xml_node field = fieldsNode.first_child(); field; field = field.next_sibling()) {
        if (!isField(field)) {
            continue;
        }
        const FieldAttributes attributes(field);
        TFieldDef def = ReadFieldDef(attributes);
        if (!attributes.attrName && !attributes.fieldName) {
            continue; // a column without a name cannot be matched
        }
        if (columns.empty()) {
            first = def;
        }
        const bool kept = Keeps(onlyFields, def.Name);
        // Only a name that is there is read: value_or(*other) would read an absent one.
        columns.push_back(
            {def.DataType,
             std::string(attributes.attrName ? *attributes.attrName : *attributes.fieldName),
             StorageType(def.DataType), IsTextType(def.DataType), RangeOf(def.DataType),
             kept ? static_cast<std::uint32_t>(packet.fields.size()) : kNotKept});
        if (kept) {
            packet.fields.push_back(std::move(def));
        }
    }
    // With none of the names found the first field stays, so that the rows are still there.
    if (packet.fields.empty() && first) {
        columns.front().kept = 0;
        packet.fields.push_back(std::move(*first));
    }
    return columns;
}

// The bytes of a word with the ASCII capitals in lower case, the other bytes as they are.
std::uint64_t LowerAsciiWord(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t low7 = word & ~kHigh;
    const std::uint64_t fromA = low7 + (0x80 - 'A') * kOnes;      // high bit: 'A' or after
    const std::uint64_t afterZ = low7 + (0x80 - 'Z' - 1) * kOnes; // high bit: after 'Z'
    const std::uint64_t capitals = fromA & ~afterZ & ~word & kHigh;
    return word | (capitals >> 2); // 0x80 >> 2 is the bit of lower case
}

// A name's hash, eight bytes at a time, with the ASCII letters in lower case when folded.
template <bool folded> std::uint64_t NameHash(std::string_view name) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
    const auto mix = [&hash](std::uint64_t word) {
        if constexpr (folded) {
            word = LowerAsciiWord(word);
        }
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 29;
    };
    std::size_t pos = 0;
    for (; pos + 8 <= name.size(); pos += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + pos, 8);
        mix(word);
    }
    std::uint64_t tail = 0;
    for (std::size_t shift = 0; pos < name.size(); ++pos, shift += 8) {
        tail |= std::uint64_t{static_cast<unsigned char>(name[pos])} << shift;
    }
    mix(tail);
    return hash;
}

// An open-addressing table of entries numbered from 0, each under a distinct key given by its
// hash and an equality test: one or two probes of a flat array of 8-byte slots per look-up.
class FlatTable {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    explicit FlatTable(std::size_t entries) {
        std::size_t capacity = 16;
        while (capacity < entries * 2) {
            capacity *= 2;
        }
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // The entry whose key equals the one looked for (same hash, then equal(entry)); kNone.
    template <typename Equal> std::uint32_t Find(std::uint64_t hash, Equal equal) const {
        const std::uint32_t tag = Tag(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.entry == kNone || (slot.tag == tag && equal(slot.entry))) {
                return slot.entry;
            }
        }
    }

    // Adds an entry whose key is not in the table yet.
    void Insert(std::uint64_t hash, std::uint32_t entry) {
        std::size_t i = hash & mask_;
        while (slots_[i].entry != kNone) {
            i = (i + 1) & mask_;
        }
        slots_[i] = {Tag(hash), entry};
    }

private:
    // The bits of the hash that the slot's position does not give.
    static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t entry = kNone;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Finds the column of a ROW attribute in constant time, however many columns there are. The
// attribute goes to the first column of its exact name at or after the expected position (the
// one after the previous attribute's), else to the first of that name; failing an exact name,
// to the last column whose name differs only in letter case.
class ColumnIndex {
public:
    explicit ColumnIndex(const std::vector<ParsedField>& columns)
        : columns_(columns), exact_(columns.size()) {
        std::vector<std::uint32_t> groupOf(columns.size());
        for (std::uint32_t i = 0; i < columns.size(); ++i) {
            groupOf[i] = EnterExact(columns[i].attrName);
        }
        // The columns of each name side by side in order_, in ascending order.
        std::uint32_t first = 0;
        for (Group& group : groups_) {
            group.first = first;
            first += group.count;
            group.count = 0;
        }
        order_.resize(columns.size());
        for (std::uint32_t i = 0; i < columns.size(); ++i) {
            Group& group = groups_[groupOf[i]];
            order_[group.first + group.count++] = i;
        }
    }

    // The column of the attribute name; the column count when none has that name. anyPosition
    // tells whether the answer would be the same whatever the expected position.
    std::size_t Find(const char* attribute, std::size_t expected, bool& anyPosition) {
        anyPosition = false;
        // Null fields are left out, so the attribute is usually the expected one.
        if (expected < columns_.size() &&
            EqualCStrings(attribute, columns_[expected].attrName.c_str())) {
            return expected;
        }
        const std::string_view name = attribute;
        const std::uint32_t group = exact_.Find(NameHash<false>(name), [&](std::uint32_t entry) {
            return Text(groups_[entry].name) == name;
        });
        if (group != FlatTable::kNone) {
            const auto first = order_.begin() + groups_[group].first;
            const auto last = first + groups_[group].count;
            anyPosition = groups_[group].count == 1;
            const auto after = std::lower_bound(first, last, expected);
            return after != last ? *after : *first;
        }
        anyPosition = true;
        if (!folded_) {
            EnterFoldedNames();
        }
        const std::uint32_t folded = folded_->Find(NameHash<true>(name), [&](std::uint32_t entry) {
            return SameTextAscii(Text(foldedNames_[entry].name), name);
        });
        return folded != FlatTable::kNone ? foldedNames_[folded].last : columns_.size();
    }

private:
    // A name kept in names_.
    struct Span {
        std::uint32_t start;
        std::uint32_t size;
    };
    // The columns of one exact name: order_[first] up to order_[first + count].
    struct Group {
        Span name;
        std::uint32_t first;
        std::uint32_t count;
    };
    // The last column of a name in any letter case.
    struct FoldedName {
        Span name;
        std::uint32_t last;
    };

    std::string_view Text(Span span) const {
        return std::string_view(names_).substr(span.start, span.size);
    }

    Span Keep(std::string_view name) {
        const Span span{static_cast<std::uint32_t>(names_.size()),
                        static_cast<std::uint32_t>(name.size())};
        names_ += name;
        return span;
    }

    // The group of the name, entered if it is new; counts the column in it.
    std::uint32_t EnterExact(std::string_view name) {
        const std::uint64_t hash = NameHash<false>(name);
        std::uint32_t group = exact_.Find(
            hash, [&](std::uint32_t entry) { return Text(groups_[entry].name) == name; });
        if (group == FlatTable::kNone) {
            group = static_cast<std::uint32_t>(groups_.size());
            exact_.Insert(hash, group);
            groups_.push_back({Keep(name), 0, 0});
        }
        ++groups_[group].count;
        return group;
    }

    // The names in any letter case, entered when an attribute first needs them (most files
    // name their columns exactly). Columns come in ascending order: the last one of a name in
    // any letter case stays.
    void EnterFoldedNames() {
        folded_.emplace(columns_.size());
        for (std::uint32_t column = 0; column < columns_.size(); ++column) {
            const std::string_view name = columns_[column].attrName;
            const std::uint64_t hash = NameHash<true>(name);
            const std::uint32_t known = folded_->Find(hash, [&](std::uint32_t entry) {
                return SameTextAscii(Text(foldedNames_[entry].name), name);
            });
            if (known == FlatTable::kNone) {
                folded_->Insert(hash, static_cast<std::uint32_t>(foldedNames_.size()));
                foldedNames_.push_back({Keep(name), column});
            } else {
                foldedNames_[known].last = column;
            }
        }
    }

    const std::vector<ParsedField>& columns_;
    std::string names_; // the names of the groups and folded names, side by side
    std::vector<Group> groups_;
    std::vector<std::uint32_t> order_; // column positions grouped by name
    FlatTable exact_;                  // name -> group
    std::vector<FoldedName> foldedNames_;
    std::optional<FlatTable> folded_; // name in lower case -> entry of foldedNames_
};

// True for a RowState that marks an original version (1) or a deleted row (2).
bool IsFormerRow(const char* rowState) {
    int state = 0;
    return ReadInteger(std::string_view(rowState), state) && (state & 3) != 0;
}

// How many rows the text holds at most, guessed from the shortest of the first rows (from a row's
// name to the next row's, both in the text that was parsed in place), so that the rows are
// stored without moving them as they come. 0 when the guess cannot be made.
std::size_t EstimateRows(pugi::xml_node row, const char* begin, const char* end) {
    const auto offset = [&](const char* name) {
        const auto at = reinterpret_cast<std::uintptr_t>(name);
        const auto low = reinterpret_cast<std::uintptr_t>(begin);
        const auto high = reinterpret_cast<std::uintptr_t>(end);
        return at > low && at < high ? at - low : 0;
    };
    const std::size_t first = offset(row.name());
    std::size_t shortest = 0;
    for (int i = 0; i < 8; ++i) {
        const pugi::xml_node next = row.next_sibling("ROW");
        if (!next) {
            break;
        }
        const std::size_t from = offset(row.name());
        const std::size_t to = offset(next.name());
        if (from == 0 || to <= from) {
            return 0;
        }
        shortest = shortest == 0 ? to - from : std::min(shortest, to - from);
        row = next;
    }
    if (first == 0 || shortest == 0) {
        return 1;
    }
    return (static_cast<std::size_t>(end - begin) - first) / shortest + 1;
}

// Reads the ROW elements of ROWDATA into packet.rows: the values present, each in the column
// of its kept field.
class RowReader {
public:
    RowReader(const std::vector<ParsedField>& columns, DataPacket& packet)
        : columns_(columns), index_(columns), rows_(packet.rows), stored_(packet.stored),
          dense_(packet.fields.size() <= kDenseWidth), cellOf_(packet.fields.size(), kNoCell) {
        rows_ = RecordStore(packet.fields.size());
        stored_ = true;
    }

    // Reads the rows of the text [begin, end) that was parsed in place.
    void ReadRows(const pugi::xml_node rowData, const char* begin, const char* end) {
        bool reserved = false;
        for (pugi::xml_node row = rowData.first_child(); row; row = row.next_sibling()) {
            if (row.type() == pugi::node_element && EqualCStrings(row.name(), "ROW")) {
                ReadRow(row);
                if (!reserved) {
                    ReserveRows(row, begin, end);
                    reserved = true;
                }
            }
        }
        // An estimate far above the count gives the room back.
        if (rows_.Capacity() > 2 * rows_.size() + 64) {
            rows_.ShrinkToFit();
        }
    }

private:
    // Room for the rows the text holds, as guessed from the first ones and stored as the first
    // one was; never more than twice the text's size, so that first rows much shorter than the
    // others cannot make the guess cost much memory.
    void ReserveRows(const pugi::xml_node first, const char* begin, const char* end) {
        rows_.ReserveLike(EstimateRows(first, begin, end),
                          2 * static_cast<std::size_t>(end - begin));
    }

    // The column of the attribute at position `at` of a row. Rows name their attributes in the
    // same order, so an attribute named as the one at the same position of an earlier row goes
    // where that one went, unless where it went depended on the expected position.
    std::size_t ColumnOf(const char* name, std::size_t at, std::size_t expected) {
        if (at < seen_.size() && seen_[at].name != nullptr && EqualCStrings(name, seen_[at].name)) {
            return seen_[at].column;
        }
        bool anyPosition = false;
        const std::size_t column = index_.Find(name, expected, anyPosition);
        if (at >= seen_.size()) {
            seen_.resize(at + 1);
        }
        seen_[at] = anyPosition ? Seen{name, column} : Seen{};
        return column;
    }

    // The value of a kept column in the row being read: a cell of its own the first time the
    // row names the column, the same one when it names it again (the last value stays).
    Variant& ValueOf(std::uint32_t kept) {
        std::uint32_t& cell = cellOf_[kept];
        if (cell == kNoCell) {
            cell = static_cast<std::uint32_t>(cells_.size());
            cells_.push_back({kept, Variant()});
        }
        return cells_[cell].value;
    }

    // Adds the row's values unless its RowState marks an original version or a deletion.
    void ReadRow(const pugi::xml_node row) {
        const std::span<Variant> values = dense_ ? rows_.AppendNulls() : std::span<Variant>();
        bool current = true;
        std::size_t expected = 0; // attributes usually come in column order
        std::size_t at = 0;
        // A parsed attribute always has a name: the empty name of the null attribute after the
        // last one ends the walk (one call less per attribute than testing the attribute).
        for (pugi::xml_attribute attribute = row.first_attribute();;
             attribute = attribute.next_attribute(), ++at) {
            const char* name = attribute.name();
            if (*name == '\0') {
                break;
            }
            const std::size_t column = ColumnOf(name, at, expected);
            if (column < columns_.size()) {
                const std::uint32_t kept = columns_[column].kept;
                if (kept != kNotKept) {
                    ReadInto(dense_ ? values[kept] : ValueOf(kept), columns_[column],
                             attribute.value());
                }
                expected = column + 1;
            } else if (SameTextAscii(name, "RowState") && IsFormerRow(attribute.value())) {
                current = false;
            }
        }
        if (dense_) {
            if (!current) {
                rows_.pop_back();
            }
            return;
        }
        bool ordered = true;
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            cellOf_[cells_[i].column] = kNoCell;
            ordered = ordered && (i == 0 || cells_[i - 1].column < cells_[i].column);
        }
        if (!current) {
            cells_.clear();
            return;
        }
        if (!ordered) {
            std::sort(cells_.begin(), cells_.end(),
                      [](const RecordStore::Cell& a, const RecordStore::Cell& b) {
                          return a.column < b.column;
                      });
        }
        rows_.AppendCells(cells_);
    }

    // Text fields take the text as it is (an empty text is an empty string, not null); for the
    // others an empty text is null, and a text that does not read as the field's type is kept
    // as a string, so that copying it into a typed field fails for that field only.
    void ReadInto(Variant& value, const ParsedField& column, const char* text) {
        if (column.text) {
            value = rows_.Text(text);
            return;
        }
        if (*text == '\0') {
            value = Variant();
            return;
        }
        if (column.stored == VarType::Integer) {
            std::int64_t number = 0;
            if (ReadIntegerText(text, number) && number >= column.range.low &&
                number <= column.range.high) {
                value = Variant(number);
            } else {
                value = rows_.Text(text);
                stored_ = false; // kept as text: the table converts it if it can
            }
            return;
        }
        value = ReadTypedValue(column.type, text);
        if (value.IsNull()) {
            value = rows_.Text(text);
        }
        if (value.Type() != column.stored) {
            stored_ = false; // kept as text: the table converts it if it can
        }
    }

    // What the attribute at one position of a row was named and where it went; no name when
    // where it went depended on the expected position.
    struct Seen {
        const char* name = nullptr; // in the parsed text
        std::size_t column = 0;
    };

    static constexpr std::uint32_t kNoCell = 0xFFFFFFFF;
    // Up to this many fields a row is read in place as one value per field: a fixed cost of
    // at most 512 bytes a row, for the speed of the usual narrow table.
    static constexpr std::size_t kDenseWidth = 32;

    const std::vector<ParsedField>& columns_;
    ColumnIndex index_;
    RecordStore& rows_;
    bool& stored_;
    std::vector<Seen> seen_;
    const bool dense_;                     // rows read in place, one value per field
    std::vector<RecordStore::Cell> cells_; // else the values of the row being read
    std::vector<std::uint32_t> cellOf_;    // for each kept column, its cell in cells_
};

// Parses the UTF-8 text at data, modifying it in place.
DataPacket ParseInPlace(char* data, std::size_t size, const std::vector<std::string>* onlyFields) {
    pugi::xml_document document;
    // Only references are decoded: raw CR, LF and TAB in values are kept as they are.
    const pugi::xml_parse_result parsed =
        document.load_buffer_inplace(data, size, pugi::parse_escapes, pugi::encoding_utf8);
    if (!parsed) {
        throw DataPacketError(Format(msg::InvalidDataPacket, parsed.description()));
    }
    const PacketNodes nodes = FindPacketNodes(document);
    DataPacket packet;
    const std::vector<ParsedField> columns = ReadFields(nodes.fields, packet, onlyFields);
    RowReader(columns, packet).ReadRows(nodes.root.child("ROWDATA"), data, data + size);
    return packet;
}

std::string_view WithoutBom(std::string_view bytes) {
    return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
}

} // namespace

DataPacket ParseDataPacket(std::string_view bytes, const std::vector<std::string>* onlyFields) {
    bytes = WithoutBom(bytes);
    if (!IsValidUtf8(bytes)) {
        std::string text = Cp1252ToUtf8(bytes, DeclaresUtf8(bytes));
        return ParseInPlace(text.data(), text.size(), onlyFields);
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(bytes.size() + 1);
    // An empty view may hold no pointer at all, which memcpy must never be given.
    if (!bytes.empty()) {
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
    }
    return ParseInPlace(buffer.get(), bytes.size(), onlyFields);
}

DataPacket LoadDataPacketFile(const std::string& fileName,
                              const std::vector<std::string>* onlyFields) {
    // The file is read into one buffer that is parsed where it lies, a piece at a time so that
    // each piece is checked for UTF-8 while it is still in the processor's cache.
    constexpr std::size_t kPiece = 256 * 1024;
    std::ifstream in(PathFromUtf8(fileName), std::ios::binary | std::ios::ate);
    if (in) {
        const std::streamoff size = in.tellg();
        if (size > 0) {
            const auto length = static_cast<std::size_t>(size);
            const auto buffer = std::make_unique_for_overwrite<char[]>(length + 1);
            in.seekg(0);
            std::size_t filled = 0;
            std::size_t valid = 0; // the length of the well-formed UTF-8 read so far
            while (filled < length &&
                   in.read(buffer.get() + filled,
                           static_cast<std::streamsize>(std::min(kPiece, length - filled)))) {
                filled += static_cast<std::size_t>(in.gcount());
                // A sequence cut off by the end of a piece is checked again with the next one.
                valid += ValidUtf8Length(std::string_view(buffer.get() + valid, filled - valid));
            }
            if (filled == length && in.peek() == std::char_traits<char>::eof()) {
                const std::string_view text = WithoutBom(std::string_view(buffer.get(), length));
                if (valid != length) {
                    return ParseDataPacket(text, onlyFields);
                }
                return ParseInPlace(buffer.get() + (length - text.size()), text.size(), onlyFields);
            }
        }
    }
    // Empty, unreadable or changed while read: the plain read, with its error when it fails.
    return ParseDataPacket(std::string_view(ReadWholeFile(fileName)), onlyFields);
}

} // namespace zr
