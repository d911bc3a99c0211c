#pragma once

#include "platform/DateTime.h"

#include <string>

namespace zr {

// The user's short date, one space, the user's long time (LC_TIME of the environment); the
// space and the time are left out when hours, minutes and seconds are all zero.
// The process-wide C locale is never changed.
std::string DateTimeText(TDateTime value);

// The decimal separator of the user's LC_NUMERIC locale ("," on a French system).
char DecimalSeparator();

} // namespace zr
