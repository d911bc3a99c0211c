#pragma once

#include <cstddef>
#include <string>

// How Windows reads a command line given to CreateProcessW without a program name. Internal
// to the win32 backend.

namespace zr::win32 {

// Where the program word of the line ends, as CreateProcessW finds it: a word that starts with
// a quote runs to the closing quote, any other to the first blank. Leading blanks are skipped.
// Returns the index just past the word (the closing quote included).
std::size_t ProgramWordEnd(const std::wstring& line);

// The program word without its quotes and leading blanks.
std::wstring ProgramWord(const std::wstring& line);

// True when program names a batch file (".bat" or ".cmd", in any case): cmd.exe runs it.
bool IsBatchFile(const std::wstring& program);

// True when the line's program is a document or an address rather than a program: what the
// shell opens with the program that the user chose for it (a ".txt", a ".pdf", "https://...").
// A program word without an extension, or with the extension of a program (".exe", ".com",
// ".bat", ".cmd"), is a program.
bool OpensAsDocument(const std::wstring& line);

} // namespace zr::win32
