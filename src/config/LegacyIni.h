#pragma once

#include "platform/DateTime.h"

#include <string>

namespace zr {

class TZirorori;

// Reads the legacy single-task settings file into holder: H1, H2, H3 (time part of the
// numbers under "H1", "H2", "H3" of section "general"; defaults 10:00, 16:00, 22:00) and
// CommandLine (empty by default), nothing else. Then moves the file to iniPath + ".old.ini"
// (never replacing a file; the outcome is not examined). A missing file reads as a file
// without keys. A file that exists but cannot be read raises FileError; nothing is moved then.
void LoadFromLegacyIni(TZirorori& holder, const std::string& iniPath);

// A number as the settings file holds it: optional blanks, sign, digits with decimalSeparator
// as the only decimal separator, optional exponent. False when the whole text does not
// convert (an empty text does not convert).
bool TryStrToFloat(const std::string& text, char decimalSeparator, double& value);

// The time-of-day part of a number of days read from the settings file, rounded to whole
// milliseconds: the number minus its whole part truncated toward zero; a negative number
// gives the same time as its absolute value (-1.25 and 1.25 both give 06:00).
TDateTime LegacyTimePart(double days);

} // namespace zr
