#pragma once

// The local time zone as the C library holds it. Internal to the POSIX backend.

namespace zr {

// Reads the local time zone again (the C library reads it once, then only when asked) and
// returns true when the local time now differs from before (another offset from UTC or another
// name); the system clock then works out its local time afresh.
bool ReadLocalZoneAgain();

} // namespace zr
