#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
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

// The user's home folder ($HOME or the account's folder on POSIX, the profile folder on
// Windows), without a trailing separator; "" when it is not known.
std::string HomeDirectory();

// The system's message for an errno value (on Windows, the message of the matching Windows
// error, so that it reads like the messages of the Windows calls).
std::string SystemErrorMessage(int error);

// Names inside the program are UTF-8. A std::filesystem::path (for streams and
// std::filesystem) made from a narrow string would be read in the ANSI code page on Windows:
// these convert at the boundary.
std::filesystem::path PathFromUtf8(const std::string& path);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 name ("r", "w", "a", with "b", "+" and "x" as std::fopen takes
// them); nullptr with errno set on failure.
std::FILE* OpenCFile(const std::string& path, const char* mode);

// How OpenPrivateFile opens a file.
enum class PrivateAccess {
    Read,      // an existing file, for reading
    Append,    // created when missing, written at its end
    CreateNew, // created; an existing name makes the open fail (EEXIST)
    Existing,  // an existing file, for reading and writing
};

// Opens a file of the data folder that holds the user's private data (the log, the run journal,
// a run's output): never through a symbolic link (FILE_FLAG_OPEN_REPARSE_POINT on Windows),
// never waiting on a FIFO or a device (opened non-blocking, then refused when not a regular
// file), created with mode 0600 whatever the folder's mode, an existing file's rights for the
// group and others taken away; then judged by what was opened (OpenedFileProblem in
// FileTrust.h). Raises PrivateFileError with the reason as a sentence of its own ("C'est un
// lien symbolique", "Le fichier appartient à un autre utilisateur (...)", the system's message),
// for the caller to put after the file's name; Code() is ENOENT for a missing file, EEXIST
// when CreateNew finds one.
class PrivateFileError : public FileError {
public:
    PrivateFileError(const std::string& message, int code) : FileError(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};
NativeFileHandle OpenPrivateFile(const std::string& path, PrivateAccess access);
// The same as a C stream ("rb", "ab", "wbx" or "r+b" as access says); raises as above.
std::FILE* OpenPrivateCFile(const std::string& path, PrivateAccess access);
// Closes a handle OpenPrivateFile gave, or any file or folder handle; nothing for NoFileHandle.
void ClosePrivateFile(NativeFileHandle handle);

// True for an existing regular file (or a link to one); false for directories.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Size in bytes; 0 when the name is empty, or names no regular file. The file is not opened (a
// FIFO in its place never blocks).
std::int64_t FileSize(const std::string& path);

// Creates the directory and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Renames without ever replacing an existing target; false on any failure.
bool RenameFile(const std::string& from, const std::string& to);

// Copies source to target. With overwrite false an existing target makes the copy fail.
// Raises FileError with the system's message on failure.
void CopyFileOrThrow(const std::string& source, const std::string& target, bool overwrite);

// Removes a file; false when it could not be removed (a missing file included).
bool RemoveFile(const std::string& path);

// True when anything has that name: a file, a folder, or a link, even a dangling one.
bool NameTaken(const std::string& path);

// Directory part including its trailing separator ("" when there is none), and the name part.
// On Windows '/' separates parts as well as '\\'.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);

// Writes content to path atomically: a temporary file ".<name>.tmp-XXXXXX" beside the file,
// flushed to disk, then renamed over it (with write-through on Windows), so that an interrupted
// save leaves the old file or the new one, whole. On POSIX a symbolic link is followed (the link
// stays and its target gets the content); the new file keeps the mode of the old one, and its owner
// when the process may give it. A file the user may not write (read-only on Windows) is refused. On
// failure nothing changes and FileError is raised with 'Impossible de créer le fichier "<path>".
// <system reason>'.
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
