#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zr {

class TLogger;

// The one shared logger: none until the main window creates it. Resetting it writes the stop
// line and flushes the buffered lines to the log file.
extern std::unique_ptr<TLogger> Logger;

// The one logging entry point. Does nothing while Logger is none; never raises.
void WriteLog(const std::string& text, bool withDate = false, std::uint8_t level = 1) noexcept;

// Names of the log levels 0 to 6.
extern const std::array<const char*, 7> LogLevelNames;

} // namespace zr
