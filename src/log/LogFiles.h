#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <string>

namespace zr {

// The moment (the current date and time when it is 0) as "YYYY.MM.DD_HHHMM": four-digit year,
// two-digit month and day, "_", the hour from 00 to 23, the letter "H" and the minute; always
// 16 characters for years 1000 to 9999. Used to name rotated log files.
std::string DateTimeStamp(TDateTime moment);

// Size of the file in bytes; 0 when the name is empty or the file cannot be opened.
std::int64_t FileSizeOf(const std::string& name);

} // namespace zr
