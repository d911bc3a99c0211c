#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace zr::test {

// A file's bytes, "" when it cannot be read (a folder, a missing file).
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces a file's bytes (creating it).
inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace zr::test
