/*
 * Maps field types to the names a data packet gives them and back, through one table that both
 * directions search from the top. Several types share a fieldtype, so reading takes the first row
 * that matches and then lets the subtype choose among them.
 */
#include "data/packet/FieldTypeNames.h"

#include "platform/AsciiText.h"

namespace zr::packet {

namespace {

// Row order matters: String comes first as the fallback of NameOf, and Float stands before
// Currency and Blob before the memos, because ReadFieldType refines the first row of a shared
// name.
const TypeName kTypeNames[] = {
    {FieldType::String, "string", nullptr},
    {FieldType::WideString, "string.uni", nullptr},
    {FieldType::Boolean, "boolean", nullptr},
    {FieldType::Int8, "i1", nullptr},
    {FieldType::Int16, "i2", nullptr},
    {FieldType::Int32, "i4", nullptr},
    {FieldType::Int64, "i8", nullptr},
    {FieldType::UInt8, "ui1", nullptr},
    {FieldType::UInt16, "ui2", nullptr},
    {FieldType::UInt32, "ui4", nullptr},
    {FieldType::UInt64, "ui8", nullptr},
    {FieldType::Single, "r4", nullptr},
    {FieldType::Float, "r8", nullptr},
    {FieldType::Currency, "r8", "Money"},
    {FieldType::BCD, "fixed", nullptr},
    {FieldType::FMTBcd, "fixedFMT", nullptr},
    {FieldType::Date, "date", nullptr},
    {FieldType::Time, "time", nullptr},
    {FieldType::DateTime, "dateTime", nullptr},
    {FieldType::TimeStamp, "SQLdateTime", nullptr},
    {FieldType::Blob, "bin.hex", "Binary"},
    {FieldType::Memo, "bin.hex", "Text"},
    {FieldType::WideMemo, "bin.hex", "WideText"},
};

} // namespace

const TypeName& NameOf(FieldType type) {
    for (const TypeName& name : kTypeNames) {
        if (name.type == type) {
            return name;
        }
    }
    return kTypeNames[0];
}

bool ReadFieldType(std::string_view fieldType, std::string_view subType, FieldType& type) {
    for (const TypeName& name : kTypeNames) {
        if (SameTextAscii(fieldType, name.fieldType)) {
            type = name.type;
            // A subtype that matches nothing is no error: "r8" with "Money" gives Currency, while
            // "r8" with an unknown subtype stays Float.
            if (type == FieldType::Float && SameTextAscii(subType, "Money")) {
                type = FieldType::Currency;
            } else if (type == FieldType::Blob && SameTextAscii(subType, "Text")) {
                type = FieldType::Memo;
            } else if (type == FieldType::Blob && SameTextAscii(subType, "WideText")) {
                type = FieldType::WideMemo;
            }
            return true;
        }
    }
    return false;
}

} // namespace zr::packet
