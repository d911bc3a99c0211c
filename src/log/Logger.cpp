#include "log/Logger.h"

#include "log/LogFiles.h"
#include "log/LogView.h"
#include "log/VisibleText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace zr {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kRotationNote = "Log, maxlines atteind le fichier est sauvegardé : ";

std::string DefaultLogFileName() {
    try {
        return ProgramPath() + ".log.txt";
    } catch (...) {
        return {}; // the constructor falls back to "log.txt"
    }
}

// "hh.nn.ss.zzz. Delta ms : <delta>"
std::string TimingText(TDateTime now, std::int32_t deltaMs) {
    const TimeParts time = DecodeTime(now);
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d.%03d. Delta ms : %d", time.hour, time.minute,
                  time.second, time.millisecond, static_cast<int>(deltaMs));
    return text;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

TLogger::TLogger(TComponent* owner) : TLogger(owner, DefaultLogFileName(), 6) {}

TLogger::TLogger(TComponent* owner, const std::string& fileName, std::uint8_t level)
    : TComponent(owner) {
    try {
        Buffer.reserve(1000);
        SetFileName(fileName.empty() ? std::string("log.txt") : fileName);
        MaxBufferedLines = 1000;
        MaxFileSize = 1000000;
        Level = level;
    } catch (...) {
        // A logger that could not be fully set up still works with the fields set so far.
    }
}

TLogger::~TLogger() {
    try {
        AddLine(" - Arrêt du log - " + DateTimeText(Now()), 1);
    } catch (...) {
    }
    try {
        Flush();
    } catch (...) {
    }
}

void TLogger::SetFileName(const std::string& name) {
    try {
        const std::string directory = ExtractFilePath(name);
        if (!directory.empty() && !DirectoryExists(directory)) {
            ForceDirectories(directory); // a failure shows at the first flush
        }
    } catch (...) {
    }
    fileName_ = name;
    htmlMode_ = name.find("htm") != std::string::npos; // "html" contains "htm" too
}

const std::string& TLogger::DateTimeTextOf(TDateTime value) {
    // The text names the date and the time to the second only, so it is made once a second.
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    if (date.year != dateTextDate_.year || date.month != dateTextDate_.month ||
        date.day != dateTextDate_.day || time.hour != dateTextTime_.hour ||
        time.minute != dateTextTime_.minute || time.second != dateTextTime_.second) {
        dateText_ = DateTimeText(value);
        dateTextDate_ = date;
        dateTextTime_ = time;
    }
    return dateText_;
}

void TLogger::AddLine(const std::string& text, std::uint8_t level) {
    if (Disabled || level > Level) {
        return;
    }
    const TDateTime now = (AddDelta || AddDate) ? Now() : 0;

    std::string timing;
    if (AddDelta) {
        // Times of day only: the dates are not compared.
        DeltaMs = static_cast<std::int32_t>(TimeOfDayMs(now) - TimeOfDayMs(LastTime));
        LastTime = now;
        timing = TimingText(now, DeltaMs);
    }
    const bool firstUnwritten = Buffer.empty();
    Buffer.push_back(ComposeLine(text, timing, now));
    ShowInMemo(timing);
    ++linesSinceClear_;
    if (static_cast<std::int64_t>(Buffer.size()) >= MaxBufferedLines ||
        linesSinceClear_ >= MaxBufferedLines) {
        FlushFullBuffer();
    } else if (firstUnwritten && OnFirstUnwrittenLine) {
        OnFirstUnwrittenLine();
    }
}

std::string TLogger::ComposeLine(const std::string& text, const std::string& timing,
                                 TDateTime now) {
    const std::string* date = AddDate ? &DateTimeTextOf(now) : nullptr;
    std::string line;
    line.reserve(text.size() + (AddDelta ? timing.size() + 3 : 0) +
                 (date != nullptr ? date->size() + 3 : 0) + (htmlMode_ ? 4 : 0));
    if (AddDelta) {
        line += timing;
        line += " - ";
    }
    if (date != nullptr) {
        line += *date;
        line += " - ";
    }
    // A task name or command line may hold line breaks and control characters: the line is
    // written as one harmless line of text.
    AppendVisibleText(line, text);
    if (htmlMode_) {
        line += "<br>";
    }
    return line;
}

void TLogger::ShowInMemo(const std::string& timing) {
    if (Memo == nullptr || NoMemo) {
        return;
    }
    try {
        if (AddDelta) {
            Memo->AddLine(timing);
        }
        Memo->AddLine(Buffer.back());
    } catch (...) {
        // A control that fails is forgotten; the line still goes to the file.
        Memo = nullptr;
    }
}

void TLogger::FlushFullBuffer() {
    Flush(); // when nothing could be written the lines stay and the next line tries again
    Buffer.clear();
    linesSinceClear_ = 0;
    if (SecondEdit != nullptr) {
        try {
            SecondEdit->Clear();
        } catch (...) {
            SecondEdit = nullptr;
        }
    }
    if (Memo != nullptr) {
        try {
            Memo->Clear();
        } catch (...) {
            Memo = nullptr;
        }
    }
}

std::string TLogger::BufferText() const {
    std::size_t size = 0;
    for (const std::string& line : Buffer) {
        size += line.size() + 2;
    }
    std::string content;
    content.reserve(size);
    for (const std::string& line : Buffer) {
        content += line;
        content += kLineEnd;
    }
    return content;
}

void TLogger::SaveBuffer() {
    // Written beside and renamed over the file, so a failed write never leaves half a file.
    WriteFileAtomically(fileName_, BufferText());
}

void TLogger::Flush() {
    if (fileName_.empty()) {
        return;
    }
    if (FileSizeOf(fileName_) > static_cast<std::int64_t>(MaxFileSize) && Rotate()) {
        return;
    }
    if (!Buffer.empty()) {
        AppendBuffer();
    }
}

bool TLogger::Rotate() {
    // Two rotations within one minute would give the same name: the later copy takes a free
    // name ("..._1.log") so that no earlier log is replaced.
    const std::string rotated =
        FreeFileName(fileName_ + "_" + DateTimeStamp(Now()) + ".log", ".log");
    if (!RenameFile(fileName_, rotated)) {
        return false; // the batch is appended to the current file instead; never overwritten
    }
    std::string note = kRotationNote;
    AppendVisibleText(note, rotated);
    Buffer.push_back(std::move(note));
    // The whole buffer becomes the fresh file; on failure the lines, the note included, stay for
    // the next try.
    WriteFreshFile(BufferText());
    Buffer.clear();
    return true;
}

void TLogger::WriteFreshFile(const std::string& content) {
    // The log was just moved away: create the file anew, never over a file that appeared in
    // the meantime, and leave no half-written file behind.
    // The log is the user's private file: 0600, never through a link.
    std::unique_ptr<std::FILE, FileCloser> file;
    try {
        file.reset(OpenPrivateCFile(fileName_, PrivateAccess::CreateNew));
    } catch (const PrivateFileError& e) {
        throw FileError("Impossible de créer le fichier \"" + fileName_ + "\". " + e.what());
    }
    const std::size_t written = std::fwrite(content.data(), 1, content.size(), file.get());
    int error = written == content.size() ? 0 : (errno != 0 ? errno : EIO);
    if (std::fclose(file.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        RemoveFile(fileName_);
        throw FileError("Impossible de créer le fichier \"" + fileName_ + "\". " +
                        SystemErrorMessage(error));
    }
}

void TLogger::AppendBuffer() {
    batch_.clear();
    batch_ += kLineEnd;
    for (const std::string& line : Buffer) {
        batch_ += line;
        batch_ += kLineEnd;
    }
    // Never through a link, never waiting for a reader of a FIFO put in its place.
    std::unique_ptr<std::FILE, FileCloser> file;
    try {
        file.reset(OpenPrivateCFile(fileName_, PrivateAccess::Append));
    } catch (const PrivateFileError& e) {
        // Nothing written: the lines stay in Buffer.
        throw FileError("Impossible d'ouvrir le fichier \"" + fileName_ + "\". " + e.what());
    }
    const std::size_t written = std::fwrite(batch_.data(), 1, batch_.size(), file.get());
    int error = written == batch_.size() ? 0 : (errno != 0 ? errno : EIO);
    // Once the file is open the batch is given up whatever happens, so that a file that keeps
    // failing does not hold the lines forever.
    Buffer.clear();
    if (std::fclose(file.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        throw FileError("Impossible d'écrire dans le fichier \"" + fileName_ + "\". " +
                        SystemErrorMessage(error));
    }
}

} // namespace zr
