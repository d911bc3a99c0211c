/*
 * Cuts the program word out of a command line and sorts it by its extension. ProgramWordEnd and
 * ProgramWord skip leading blanks through the same WordStart, so their indexes agree;
 * OpensAsDocument builds on ProgramWord and IsBatchFile.
 */
#include "CommandLineRules.h"

namespace zr::win32 {

namespace {

// The extension of a file name, dot included, in lower case; empty when it has none.
std::wstring Extension(const std::wstring& name) {
    // Separators are searched along with the dot, so a dot in a folder name does not count:
    // "C:\v1.2\tool" stops at the last backslash and has no extension.
    const std::size_t dot = name.find_last_of(L".\\/:");
    if (dot == std::wstring::npos || name[dot] != L'.') {
        return {};
    }
    std::wstring extension = name.substr(dot);
    for (wchar_t& c : extension) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return extension;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::size_t WordStart(const std::wstring& line) {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) {
        ++start;
    }
    return start;
}

} // namespace

std::size_t ProgramWordEnd(const std::wstring& line) {
    const std::size_t start = WordStart(line);
    if (start < line.size() && line[start] == L'"') {
        const std::size_t closing = line.find(L'"', start + 1);
        // An unclosed quote takes the rest of the line, blanks included.
        return closing == std::wstring::npos ? line.size() : closing + 1;
    }
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) {
        ++end;
    }
    return end;
}

std::wstring ProgramWord(const std::wstring& line) {
    const std::size_t start = WordStart(line);
    std::wstring word = line.substr(start, ProgramWordEnd(line) - start);
    if (!word.empty() && word.front() == L'"') {
        word.erase(0, 1);
        // The word may now be empty (a lone quote) or lack a closing quote (an unclosed one), so
        // both are checked before the pop.
        if (!word.empty() && word.back() == L'"') {
            word.pop_back();
        }
    }
    return word;
}

bool IsBatchFile(const std::wstring& program) {
    const std::wstring extension = Extension(program);
    return extension == L".bat" || extension == L".cmd";
}

bool OpensAsDocument(const std::wstring& line) {
    const std::wstring program = ProgramWord(line);
    // Tested before the extension: an address ending in ".com" would otherwise pass for a program.
    if (program.find(L"://") != std::wstring::npos) {
        return true;
    }
    const std::wstring extension = Extension(program);
    return !extension.empty() && extension != L".exe" && extension != L".com" &&
           !IsBatchFile(program);
}

} // namespace zr::win32
