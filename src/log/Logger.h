#pragma once

#include "data/component/Component.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr {

class ILogView;

// The program's log: each accepted line is filtered by level, prefixed, kept in Buffer, copied to
// Memo at once, and written to the log file in batches: at the latest every MaxBufferedLines
// lines, and whenever the owner calls Flush (the program does within about a second of a line,
// told by OnFirstUnwrittenLine). The views are emptied every MaxBufferedLines lines. The file is
// moved aside ("<file>_<stamp>.log") by the first batch that finds it larger than MaxFileSize.
// Every call comes from the user-interface thread; there is no lock.
class TLogger : public TComponent {
public:
    // Log file: the executable's full path followed by ".log.txt"; level 6 (everything).
    explicit TLogger(TComponent* owner);
    // An empty file name means "log.txt".
    TLogger(TComponent* owner, const std::string& fileName, std::uint8_t level);
    // Adds the stop line and writes every line still buffered.
    ~TLogger() override;

    // Sets FileName and HtmlMode and creates the file's directory when it is missing.
    void SetFileName(const std::string& name);
    // Accepts the line when level <= Level and the logger is enabled; flushes at the limit.
    void AddLine(const std::string& text, std::uint8_t level);
    // Writes Buffer as the whole new content of FileName (lines ended by CR LF); keeps Buffer.
    // Raises FileError when the file cannot be written (the old file is then left whole).
    void SaveBuffer();
    // Writes Buffer to the log file, rotating the file first when it is above MaxFileSize.
    // Raises when nothing could be written; the lines then stay in Buffer.
    void Flush();

    // Accepted lines not yet written to the file, oldest first.
    std::vector<std::string> Buffer;
    // Path of the log file; empty means no file.
    const std::string& FileName() const { return fileName_; }
    // Milliseconds between the two latest timed lines (AddDelta).
    std::int32_t DeltaMs = 0;
    // Moment of the latest timed line.
    TDateTime LastTime = 0;
    // Number of buffered lines that triggers a flush.
    std::int32_t MaxBufferedLines = 1000;
    // Every line ends with "<br>" (the file name contains "htm").
    bool HtmlMode() const { return htmlMode_; }
    // Cleared whenever the buffer limit triggers a flush; receives no lines. Not owned.
    ILogView* SecondEdit = nullptr;
    // Highest message level that is accepted.
    std::uint8_t Level = 6;
    // Receives a copy of every accepted line. Not owned; set it to nullptr before the control
    // goes away.
    ILogView* Memo = nullptr;
    bool AddDate = false;  // each line starts with the date-time text and " - "
    bool AddDelta = false; // each line starts with the timing text and " - "
    bool Disabled = false; // every added line is ignored
    bool NoMemo = false;   // lines are not copied to Memo
    // File size in bytes above which a flush rotates the file.
    std::int32_t MaxFileSize = 1000000;
    // Called when a line is kept while no other waited to be written: the owner arms a short
    // timer that calls Flush. Not called for the line that makes a batch of MaxBufferedLines.
    std::function<void()> OnFirstUnwrittenLine;

private:
    // The date-time text of value, formatted again only when its second changes.
    const std::string& DateTimeTextOf(TDateTime value);
    // The line as written: timing, date-time and text as VisibleText writes it (a line break
    // becomes a blank, another control character "\x1B").
    std::string ComposeLine(const std::string& text, const std::string& timing, TDateTime now);
    // Copies the last buffered line (after its timing) to Memo; a failing Memo is dropped.
    void ShowInMemo(const std::string& timing);
    // Writes the full buffer out and empties it and the views.
    void FlushFullBuffer();
    // Moves the file aside and starts a fresh one with the buffer; false when it cannot move it.
    bool Rotate();
    void AppendBuffer();
    // Creates FileName with content; raises FileError and leaves no file when it cannot.
    void WriteFreshFile(const std::string& content);
    // The buffered lines, each followed by CR LF.
    std::string BufferText() const;

    std::string fileName_;
    bool htmlMode_ = false;
    std::string batch_; // one appended batch, kept to reuse its memory
    // Lines accepted since the views were last emptied: the log page keeps at most a batch's
    // worth even when the owner writes the lines out sooner.
    std::int64_t linesSinceClear_ = 0;

    // Last date-time text and the date and time (to the second) it was made for.
    std::string dateText_;
    DateParts dateTextDate_{0, 0, 0};
    TimeParts dateTextTime_{-1, -1, -1, 0};
};

} // namespace zr
