#pragma once

#include <string>

namespace zr {

// The reason the system gives for an error code (errno on POSIX, GetLastError() on Windows), as
// a short text for the user: on POSIX the usual codes in French ("fichier introuvable",
// "permission refusée", ...), the C library's text for the others; on Windows the system's own
// message in the user's language.
std::string SystemErrorText(long code);

} // namespace zr
