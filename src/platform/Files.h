#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zr {

// Raised by file operations; the message is the French text shown to the user.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full path of the running executable, and its directory with a trailing separator.
std::string ProgramPath();
std::string ProgramDirectory();

// The system's message for an error number (errno on POSIX).
std::string SystemErrorMessage(int error);

// True for an existing regular file (or a link to one); false for directories.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Size in bytes; 0 when the name is empty or the file cannot be opened.
std::int64_t FileSize(const std::string& path);

// Creates the directory and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Renames without ever replacing an existing target; false on any failure.
bool RenameFile(const std::string& from, const std::string& to);

// Copies source to target. With overwrite false an existing target makes the copy fail.
// Raises FileError with the system's message on failure.
void CopyFileOrThrow(const std::string& source, const std::string& target, bool overwrite);

bool DeleteFile(const std::string& path);

// Directory part including its trailing separator ("" when there is none), and the name part.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);

// Writes content to path atomically: a temporary file ".<name>.tmp-XXXXXX" beside the file,
// flushed to disk, then renamed over it, so that an interrupted save leaves the old file or the
// new one, whole. A symbolic link is followed (the link stays and its target gets the content);
// the new file keeps the mode of the old one, and its owner when the process may give it. A file
// the user may not write is refused. On failure nothing changes and FileError is raised with
// 'Impossible de créer le fichier "<path>". <system reason>'.
void WriteFileAtomically(const std::string& path, const std::string& content);

// Removes the temporary files that saves of path killed part way left beside it (beside the
// target when path is a symbolic link): regular files named ".<name>.tmp-" followed by six
// letters or digits, and nothing else; a user's ".<name>.backup" or ".<name>.ABC123" stays.
// Failures are ignored.
void RemoveStaleTemporaryFiles(const std::string& path);

// Reads a whole file; raises FileError with the system's message when it cannot.
std::string ReadWholeFile(const std::string& path);

// A free name for path: path itself when nothing exists there, else path with "_1", "_2", ...
// inserted before the extension given (or appended when extension is empty).
std::string FreeFileName(const std::string& path, const std::string& extension = "");

} // namespace zr
