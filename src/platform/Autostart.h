#pragma once

#include <stdexcept>
#include <string>

namespace zr {

// Start-at-login entries: an XDG autostart file "<name>.desktop" in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) whose Exec= holds the data.

class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Folder that holds the entries.
std::string AutostartDirectory();

// Writes the entry name = data (data is a program path, quoted as one argument).
// Creates the folder. Raises AutostartError("Echec à la définition des données pour '<name>'").
void WriteAutostartEntry(const std::string& name, const std::string& data);

// Deletes the entry; a missing entry is no error. Never raises.
void RemoveAutostartEntry(const std::string& name) noexcept;

// True when an entry of that name exists, whatever it holds.
bool AutostartEntryExists(const std::string& name);

// True when the entry of that name starts program (a full path) at log-on. On Windows: the Run
// value names that very program (not another copy's) and is not turned off in the Task
// Manager's start-up list (the "StartupApproved" key). On POSIX: the entry exists.
bool AutostartStartsProgram(const std::string& name, const std::string& program);

} // namespace zr
