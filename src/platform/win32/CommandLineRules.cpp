#include "CommandLineRules.h"

namespace zr::win32 {

namespace {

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
        if (!word.empty() && word.back() == L'"') {
            word.pop_back();
        }
    }
    return word;
}

} // namespace zr::win32
