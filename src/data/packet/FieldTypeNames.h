#pragma once

#include "data/table/Field.h"

#include <string_view>

namespace zr::packet {

// How a field type is named in a data packet's FIELD element.
struct TypeName {
    FieldType type;
    std::string_view fieldType;
    const char* subType; // written SUBTYPE, or nullptr
};

const TypeName& NameOf(FieldType type);
// The field type of a fieldtype and SUBTYPE pair; false for an unknown fieldtype.
bool ReadFieldType(std::string_view fieldType, std::string_view subType, FieldType& type);

} // namespace zr::packet
