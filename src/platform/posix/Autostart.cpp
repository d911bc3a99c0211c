/*
 * Keeps one .desktop file per name in the user's autostart folder. Writing, removing and looking
 * up build the path the same way, and each checks the name first, since it becomes a file name. A
 * write escapes name and data, makes the folder, then writes the file; a bad name, a folder that
 * cannot be made or a FileError comes out as AutostartError, while removal stays silent.
 */
#include "platform/Autostart.h"

#include "platform/Files.h"

#include <cstdlib>

namespace zr {

namespace {

// Escapes for a value of type string in a desktop entry file.
std::string EscapeString(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One argument of an Exec key: quoted, the quote-level escapes applied, field-code percent
// signs doubled, then escaped as a string value.
std::string ExecArgument(const std::string& argument) {
    // Two layers, the quoting first: $5 becomes "\$5", then "\\$5" once escaped as a string value,
    // so one backslash in the argument ends up as four.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return EscapeString(quoted);
}

// A name that stays one file inside the folder.
bool ValidName(const std::string& name) {
    // A slash would lead out of the folder, and a NUL would cut the path short in a system call.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string EntryPath(const std::string& name) {
    return AutostartDirectory() + "/" + name + ".desktop";
}

} // namespace

std::string AutostartDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // An unset, empty or relative value falls back to .config in the home directory.
    if (config && config[0] == '/') {
        base = config;
    } else {
        base = HomeDirectory() + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/autostart";
}

// The whole of data is quoted as a single Exec argument, so blanks in it separate nothing.
void WriteAutostartEntry(const std::string& name, const std::string& data) {
    const std::string failure = "Echec à la définition des données pour '" + name + "'";
    if (!ValidName(name)) {
        throw AutostartError(failure);
    }
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=" +
                                EscapeString(name) +
                                "\n"
                                "Exec=" +
                                ExecArgument(data) +
                                "\n"
                                "X-GNOME-Autostart-enabled=true\n"
                                "Hidden=false\n";
    if (!ForceDirectories(AutostartDirectory())) {
        throw AutostartError(failure);
    }
    try {
        WriteFileAtomically(EntryPath(name), content);
    } catch (const FileError&) {
        throw AutostartError(failure);
    }
}

void RemoveAutostartEntry(const std::string& name) noexcept {
    // The function is noexcept: an exception that escaped, even a failed allocation while the path
    // is built, would end the program.
    try {
        if (ValidName(name)) {
            RemoveFile(EntryPath(name));
        }
    } catch (...) {
        // Removing is best effort.
    }
}

bool AutostartEntryExists(const std::string& name) {
    return ValidName(name) && FileExists(EntryPath(name));
}

bool AutostartStartsProgram(const std::string& name, const std::string& /*program*/) {
    return AutostartEntryExists(name);
}

} // namespace zr
