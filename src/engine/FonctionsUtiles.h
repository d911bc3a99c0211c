#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr {

// Starts commandLine in currentDirectory (the caller's own when empty). With an output list,
// standard output and error go to "_OutPut_.txt" in outputDirectory (the program's directory
// when empty), whose lines and an "Exit Code =" line are appended to the list afterwards.
// With wait, waits for the end in 200 ms steps, calling processMessages between them, and
// returns the exit code. Raises "Impossible de lancer le process " + commandLine.
std::uint32_t LaunchProcess(const std::string& commandLine, std::vector<std::string>* output,
                            bool wait, bool show, const std::string& currentDirectory,
                            const std::function<void()>& processMessages = {},
                            const std::string& outputDirectory = {});

// directory + separator + name, without doubling the separator; either part may be empty.
std::string JoinPath(const std::string& directory, const std::string& name);

// Monday 1 ... Sunday 7.
int IsoDayOfWeek(TDateTime date);

// Start-at-login registration (an autostart entry on this platform).
void AddToRunKey(const std::string& name, const std::string& data); // raises on failure
void RemoveFromRunKey(const std::string& name) noexcept;
bool IsInRunKey(const std::string& name);

} // namespace zr
