#pragma once

#include <string>

namespace zr {

// True when a task's command line is a document to open the way the desktop does (ShellOpen)
// rather than a program to start (StartProcess). On POSIX a line that holds ".bat" anywhere:
// a Windows batch file, opened with what the desktop has for it. On Windows a line whose
// program (its first word as CreateProcessW reads it) is a document or an address: a ".txt",
// a ".pdf", "https://..."; a ".bat" or ".cmd" file is a program there, run through cmd.exe.
bool LineOpensAsDocument(const std::string& commandLine);

} // namespace zr
