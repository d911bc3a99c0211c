#pragma once

#include <string>
#include <string_view>

namespace zr {

// Task names and command lines come from the user and reach the log file, which people read in
// a terminal that obeys control characters (ESC starts a command sequence, BEL rings, ^H moves
// back). These functions make such a text one harmless line:
// - CR and LF become a blank, so a message stays one line;
// - tab stays as it is;
// - every other control character (U+0000 to U+001F, DEL U+007F and the C1 controls U+0080 to
//   U+009F) is written "\xHH" with its code in two upper-case hexadecimal digits ("\x1B");
// - a byte that does not belong to a valid UTF-8 sequence is written "\xHH" too (an 8-bit
//   terminal would take 0x9B for a control);
// - valid UTF-8 text is kept byte for byte; a sequence is never split.
std::string VisibleText(std::string_view text);

// Appends VisibleText(text) to line.
void AppendVisibleText(std::string& line, std::string_view text);

} // namespace zr
