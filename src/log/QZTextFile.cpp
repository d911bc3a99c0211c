#include "log/QZTextFile.h"

#include "log/KVRTools.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>

namespace zr {

namespace {

constexpr const char* FileNotOpen = "Fichier non ouvert";
constexpr const char* FileNotAssigned = "Fichier non assigné";
constexpr std::size_t BufferSize = 4096;

// Extension of the file name, from its last ".", dot included; "" when there is none.
std::string ExtensionOf(const std::string& path) {
    const std::string name = ExtractFileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

// ---- the output file ----

QZTextFile::TOutFile::~TOutFile() {
    CloseQuietly();
}

void QZTextFile::TOutFile::Open(OutputFile::Mode mode) {
    if (IsOpen())
        CloseQuietly();
    if (path_.empty())
        throw FileError(FileNotAssigned);
    file_ = OutputFile(path_, mode);
}

void QZTextFile::TOutFile::Rewrite() {
    Open(OutputFile::Mode::Truncate);
}

// A file deleted while it was closed is reported, not silently started anew.
void QZTextFile::TOutFile::Append() {
    Open(OutputFile::Mode::AppendExisting);
}

void QZTextFile::TOutFile::Write(const std::string& text) {
    if (!IsOpen())
        throw FileError(FileNotOpen);
    buffer_ += text;
    if (buffer_.size() >= BufferSize)
        WriteBuffer();
}

void QZTextFile::TOutFile::Flush() {
    if (!IsOpen())
        throw FileError(FileNotOpen);
    WriteBuffer();
}

void QZTextFile::TOutFile::WriteBuffer() {
    // What could not be written is dropped too, so a retry does not write it twice.
    std::string pending;
    pending.swap(buffer_);
    file_.Write(pending.data(), pending.size());
}

void QZTextFile::TOutFile::Close() {
    if (!IsOpen())
        throw FileError(FileNotOpen);
    std::exception_ptr failure;
    try {
        WriteBuffer();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        file_.Close();
    } catch (...) {
        if (!failure)
            throw;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void QZTextFile::TOutFile::CloseQuietly() noexcept {
    try {
        if (IsOpen())
            Close();
    } catch (...) {
        // Closing quietly: the file is closed whatever happened.
    }
    buffer_.clear();
}

// ---- the component ----

QZTextFile::QZTextFile(TComponent* owner) : TComponent(owner) {
    keepOpen_ = true;
}

QZTextFile::~QZTextFile() {
    CloseQuietly();
}

void QZTextFile::CloseQuietly() {
    OutFile.CloseQuietly();
}

const TPropertyTable& QZTextFile::PublishedProperties() {
    static const TPropertyTable table(
        &TComponent::PublishedProperties(),
        {
            MakeProperty<QZTextFile, std::string>("pathFileName", &QZTextFile::pathFileName,
                                                  &QZTextFile::SetpathFileName),
            MakeProperty<QZTextFile, bool>("KeepOpen", &QZTextFile::KeepOpen,
                                           &QZTextFile::SetKeepOpen),
            MakeProperty<QZTextFile, bool>("OpenOnFirstLine", &QZTextFile::OpenOnFirstLine,
                                           &QZTextFile::SetOpenOnFirstLine),
            MakeProperty<QZTextFile, std::int32_t>("MaxLines", &QZTextFile::MaxLines,
                                                   &QZTextFile::SetMaxLines),
            MakeProperty<QZTextFile, bool>("addDateTime", &QZTextFile::addDateTime,
                                           &QZTextFile::SetaddDateTime),
        });
    return table;
}

void QZTextFile::SetpathFileName(const std::string& value) {
    pathFileName_ = value;
    OutFile.CloseQuietly();
    OutFile.Assign(value);
    // An empty path leaves the component unbound: nothing is created.
    if (!value.empty() && !FileExists(value)) {
        OutFile.Rewrite();
        if (!keepOpen_)
            OutFile.Close();
    }
    // Only once the file is there: a path that could not be created keeps the old mode.
    const std::string extension = LowerAscii(ExtensionOf(value));
    htmlMode_ = extension == ".html" || extension == ".htm";
}

void QZTextFile::SetMaxLines(std::int32_t value) {
    maxLines_ = value;
    checkInterval_ = value >= 100000 ? value / 10000 : 30;
}

void QZTextFile::WriteText(const std::string& text, bool asLine) {
    if (!asLine)
        OutFile.Write(text);
    else if (htmlMode_)
        OutFile.Write("<br>" + text);
    else
        OutFile.Write(text + "\r\n");
}

void QZTextFile::CountWrites(std::int64_t writes) {
    if (maxLines_ == 0)
        return;
    const std::int64_t total =
        std::min<std::int64_t>(linesSinceCheck_ + writes, std::numeric_limits<std::int32_t>::max());
    linesSinceCheck_ = static_cast<std::int32_t>(total);
    if (linesSinceCheck_ > checkInterval_) {
        try {
            CheckSize();
        } catch (const std::exception&) {
            // A failed size check never fails the write; the next one comes after
            // another CheckInterval + 1 writes.
        }
    }
}

void QZTextFile::WriteLine(const std::string& text, bool asLine) {
    const std::string line = addDateTime_ ? DateTimeText(Now()) + " " + text : text;
    try {
        WriteText(line, asLine);
    } catch (const std::exception&) {
        // Typically a closed file: open it (unless told not to) and try once more.
        if (!openOnFirstLine_)
            OutFile.Append();
        WriteText(line, asLine);
    }
    try {
        OutFile.Flush();
    } catch (const std::exception&) {
        // A line that cannot reach the disk is not worth failing the caller.
    }
    if (!keepOpen_)
        OutFile.Close();
    CountWrites(1);
}

void QZTextFile::WriteLines(const std::vector<std::string>* lines, bool asLines) {
    if (lines == nullptr)
        return;
    const std::string date = addDateTime_ ? DateTimeText(Now()) : std::string();
    auto attempt = [&] {
        if (addDateTime_)
            OutFile.Write(date + "\r\n");
        for (const std::string& line : *lines)
            WriteText(line, asLines);
    };
    try {
        attempt();
    } catch (const std::exception&) {
        if (!openOnFirstLine_)
            OutFile.Append();
        attempt();
    }
    OutFile.Flush();
    if (!keepOpen_)
        OutFile.Close();
    CountWrites(static_cast<std::int64_t>(lines->size()));
}

void QZTextFile::CheckSize() {
    linesSinceCheck_ = 0;
    if (maxLines_ == 0)
        return;
    CloseQuietly();
    const std::int64_t size = SizeOfFile(pathFileName_);
    if (size > static_cast<std::int64_t>(maxLines_))
        SaveAndRestart();
}

void QZTextFile::SaveAndRestart() {
    CloseQuietly();
    const TDateTime now = Now();
    const DateParts date = DecodeDate(now);
    const TimeParts time = DecodeTime(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d_%02dH%02d", date.day, date.month,
                  ((date.year % 100) + 100) % 100, time.hour, time.minute);
    const std::string copyName =
        std::string("Save_") + stamp + "_" + ExtractFileName(pathFileName_);
    // With its trailing separator, so that CombinePath joins with the separator the path
    // already uses: "logs/" gives "logs/Save_...", where "logs" would give "logs\Save_...".
    const std::string directory = ExtractFilePath(pathFileName_);
    // A second save within the same minute gets "_1", "_2", ... before the extension, so
    // the earlier copy is kept.
    const std::string target =
        FreeFileName(CombinePath(directory, copyName), ExtensionOf(copyName));
    CopyFileOrRaise(pathFileName_, target, false);
    OutFile.Rewrite();
    if (!keepOpen_)
        CloseQuietly();
}

} // namespace zr
