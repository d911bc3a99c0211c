#include "config/LegacyIni.h"

#include "engine/TZirorori.h"
#include "platform/AsciiText.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace zr {

namespace {

// Longest value the settings reader returns, in bytes.
constexpr std::size_t kMaxValueLength = 2047;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first])) {
        ++first;
    }
    while (last > first && IsBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// Cuts text to at most maxBytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The keys of one section of a settings file, as the system's reader sees them: section and
// key names without regard to letter case, blanks around names and values dropped, a value
// wrapped in one pair of matching quotes given without them, the first of duplicate keys
// (and of duplicate sections) winning, ';' lines being comments, a value ending at its first NUL
// byte (the system's reader hands values back as C strings).
class TIniSection {
public:
    TIniSection(const std::string& content, const std::string& section) {
        std::size_t start = 0;
        if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            start = 3;
        }
        bool inSection = false;
        bool seen = false;
        while (start <= content.size()) {
            std::size_t end = content.find('\n', start);
            if (end == std::string::npos) {
                end = content.size();
            }
            const std::string line = Trim(content.substr(start, end - start));
            start = end + 1;
            if (line.empty() || line[0] == ';') {
                continue;
            }
            if (line[0] == '[') {
                const std::size_t close = line.find(']');
                const std::string name = Trim(
                    line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
                inSection = !seen && SameTextAscii(name, section);
                seen = seen || inSection;
                continue;
            }
            if (!inSection) {
                continue;
            }
            const std::size_t equal = line.find('=');
            if (equal == std::string::npos) {
                continue;
            }
            std::string key = LowerAscii(Trim(line.substr(0, equal)));
            if (key.empty() || keys_.contains(key)) {
                continue;
            }
            const std::size_t nul = line.find('\0', equal + 1);
            std::string value = Trim(line.substr(
                equal + 1, nul == std::string::npos ? std::string::npos : nul - equal - 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front() && value.find(value.front(), 1) == value.size() - 1) {
                value = value.substr(1, value.size() - 2);
            }
            keys_.emplace(std::move(key), CutUtf8(value, kMaxValueLength));
        }
    }

    std::optional<std::string> Find(const std::string& key) const {
        const auto found = keys_.find(LowerAscii(key));
        if (found == keys_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    std::string ReadString(const std::string& key, const std::string& fallback) const {
        return Find(key).value_or(fallback);
    }

    double ReadFloat(const std::string& key, double fallback, char separator) const {
        const auto text = Find(key);
        double value = 0;
        if (!text || !TryStrToFloat(*text, separator, value)) {
            return fallback;
        }
        return value;
    }

private:
    // Key names in lower case: one look-up per key, however many keys the file holds.
    std::unordered_map<std::string, std::string> keys_;
};

// The whole file; "" when there is none. Raises when a file of that name exists but cannot be
// read (for instance a directory).
std::string ReadSettingsFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(PathFromUtf8(path), error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return {};
    }
    if (status.type() == std::filesystem::file_type::directory) {
        throw FileError("Impossible d'ouvrir le fichier \"" + path + "\". " +
                        SystemErrorMessage(EISDIR));
    }
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) {
        throw FileError("Impossible d'ouvrir le fichier \"" + path + "\". " +
                        SystemErrorMessage(errno));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw FileError("Impossible de lire le fichier \"" + path + "\".");
    }
    return content.str();
}

} // namespace

bool TryStrToFloat(const std::string& text, char decimalSeparator, double& value) {
    const std::string trimmed = Trim(text);
    std::string normal;
    normal.reserve(trimmed.size());
    std::size_t i = 0;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) {
        if (trimmed[i] == '-') {
            normal += '-';
        }
        ++i;
    }
    int digits = 0;
    while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') {
        normal += trimmed[i++];
        ++digits;
    }
    if (i < trimmed.size() && trimmed[i] == decimalSeparator) {
        normal += '.';
        ++i;
        while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') {
            normal += trimmed[i++];
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < trimmed.size() && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) {
            normal += trimmed[i++];
        }
        int exponentDigits = 0;
        while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') {
            normal += trimmed[i++];
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    if (i != trimmed.size()) {
        return false;
    }
    double result = 0;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), result);
    if (error != std::errc() || end != normal.data() + normal.size() || !std::isfinite(result)) {
        return false;
    }
    value = result;
    return true;
}

TDateTime LegacyTimePart(double days) {
    const double fraction = std::fabs(days - std::trunc(days));
    const std::int64_t ms =
        static_cast<std::int64_t>(std::llround(fraction * static_cast<double>(MsPerDay))) %
        MsPerDay;
    return static_cast<double>(ms) / static_cast<double>(MsPerDay);
}

void LoadFromLegacyIni(TZirorori& holder, const std::string& iniPath) {
    const TIniSection general(ReadSettingsFile(iniPath), "general");
    const char separator = DecimalSeparator();
    holder.SetH1(LegacyTimePart(general.ReadFloat("H1", 0.41666667, separator)));
    holder.SetH2(LegacyTimePart(general.ReadFloat("H2", 0.66666667, separator)));
    holder.SetH3(LegacyTimePart(general.ReadFloat("H3", 0.91666667, separator)));
    holder.SetCommandLine(general.ReadString("CommandLine", ""));
    // Moved aside whether or not a command line was found; never over an existing file.
    RenameFile(iniPath, iniPath + ".old.ini");
}

} // namespace zr
