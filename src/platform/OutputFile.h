#pragma once

#include "PlatformTypes.h"

#include <cstddef>
#include <string>

namespace zr {

// A file opened for writing, closed with the object. Errors raise FileError carrying the
// system's message.
class OutputFile {
public:
    enum class Mode {
        Truncate,       // created when missing, emptied when present
        Append,         // created when missing, written at its end
        AppendExisting, // written at its end; a missing file is an error
    };

    OutputFile() = default;
    OutputFile(const std::string& path, Mode mode);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool IsOpen() const { return handle_ != NoFileHandle; }
    // Writes all of data (retrying short writes).
    void Write(const char* data, std::size_t size);
    // Closes the file; raises when the system reports an error at the close.
    void Close();

private:
    NativeFileHandle handle_ = NoFileHandle;
};

} // namespace zr
