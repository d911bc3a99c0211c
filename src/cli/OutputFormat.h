#pragma once

#include "platform/DateTime.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// Text for scripts and terminals, written by the command line.

// A JSON string, quotes included: '"', '\' and every control character (C0, DEL and the C1
// controls U+0080 to U+009F) escaped; valid UTF-8 kept as it is; a byte that belongs to no valid
// UTF-8 sequence becomes U+FFFD, so the document stays valid.
std::string JsonString(std::string_view text);

// One field of a tab-separated line: '\' becomes "\\", tab "\t", line feed "\n", carriage
// return "\r", any other control character "\xHH"; everything else stays.
std::string TsvField(std::string_view text);

// A date and time for scripts: "2026-12-16T08:05:00" in local time, to the whole second below;
// "" for 0 (none).
std::string IsoDateTime(TDateTime value);

// Characters a terminal gives a column for: the UTF-8 characters of text (a byte of no valid
// sequence counts as one).
std::size_t DisplayWidth(std::string_view text);

// Rows written in columns as wide as their widest cell, two blanks apart; the first row is the
// heading. The last column is not padded.
std::string Columns(const std::vector<std::vector<std::string>>& rows);

} // namespace zr
