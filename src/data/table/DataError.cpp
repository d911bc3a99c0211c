/*
 * Builds a message from a pattern and one argument.
 */
#include "data/table/DataError.h"

#include <cstring>

namespace zr {

std::string Format(const char* pattern, const std::string& argument) {
    std::string text(pattern);
    const std::size_t at = text.find("%s");
    // A pattern without "%s" comes back unchanged.
    if (at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}

} // namespace zr
