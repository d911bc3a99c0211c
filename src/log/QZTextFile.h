#pragma once

#include "data/component/Component.h"
#include "platform/OutputFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// A text file that lines are appended to, with an optional date prefix, an HTML line mode
// (".htm"/".html" files get "<br>" before each line instead of a line end), a choice between
// keeping the file open and closing it after each write, and a periodic size check that
// saves a dated copy "Save_DDMMYY_HHHMM_<name>" beside the file and starts it again empty.
class QZTextFile : public TComponent {
public:
    explicit QZTextFile(TComponent* owner = nullptr);
    ~QZTextFile() override;

    // Closes the file; every error (a file that is not open too) is ignored.
    void CloseQuietly();

    // Binds the file to value, creating it when missing (left open while KeepOpen).
    virtual void SetpathFileName(const std::string& value);
    // Resets the write count; with MaxLines set, closes the file and saves and restarts it
    // when it is larger than MaxLines bytes.
    virtual void CheckSize();
    // Copies the file to its dated "Save_" name and starts it again empty.
    virtual void SaveAndRestart();
    // Also sets CheckInterval: 30 below 100000, else value / 10000.
    virtual void SetMaxLines(std::int32_t value);
    // Writes text (after the date-time text and a space when addDateTime), with a line end
    // when asLine ("<br>" before it instead in HTML mode). A failed write is retried once.
    virtual void WriteLine(const std::string& text, bool asLine);
    // Writes the lines (nothing at all for none), after a date line when addDateTime.
    virtual void WriteLines(const std::vector<std::string>* lines, bool asLines);

    const std::string& pathFileName() const { return pathFileName_; }
    bool KeepOpen() const { return keepOpen_; }
    void SetKeepOpen(bool value) { keepOpen_ = value; }
    bool OpenOnFirstLine() const { return openOnFirstLine_; }
    void SetOpenOnFirstLine(bool value) { openOnFirstLine_ = value; }
    std::int32_t MaxLines() const { return maxLines_; }
    bool addDateTime() const { return addDateTime_; }
    void SetaddDateTime(bool value) { addDateTime_ = value; }
    std::int32_t LinesSinceCheck() const { return linesSinceCheck_; }
    std::int32_t CheckInterval() const { return checkInterval_; }
    bool HtmlMode() const { return htmlMode_; }
    bool IsOpen() const { return OutFile.IsOpen(); }

    static const char* StaticClassName() { return "QZTextFile"; }
    std::string ClassName() const override { return StaticClassName(); }
    static const TPropertyTable& PublishedProperties();
    const TPropertyTable& Properties() const override { return PublishedProperties(); }

private:
    // A buffered output file of its own descriptor: closed or open for writing; every
    // operation on a closed file raises FileError. Line ends are the caller's; bytes are
    // written unchanged.
    class TOutFile {
    public:
        TOutFile() = default;
        ~TOutFile();
        TOutFile(const TOutFile&) = delete;
        TOutFile& operator=(const TOutFile&) = delete;

        // Must be closed; "" unbinds.
        void Assign(const std::string& path) { path_ = path; }
        bool IsOpen() const { return file_.IsOpen(); }
        // Creates (or empties) the file and opens it; an open file is closed first.
        void Rewrite();
        // Opens the existing file for appending at its end; a missing file raises.
        void Append();
        void Write(const std::string& text);
        void Flush();
        void Close();
        void CloseQuietly() noexcept;

    private:
        void Open(OutputFile::Mode mode);
        void WriteBuffer();

        std::string path_;
        OutputFile file_;
        std::string buffer_;
    };

    void WriteText(const std::string& text, bool asLine);
    void CountWrites(std::int64_t writes);

    TOutFile OutFile;
    std::string pathFileName_;
    bool keepOpen_ = true;
    bool openOnFirstLine_ = false;
    std::int32_t maxLines_ = 0;
    std::int32_t linesSinceCheck_ = 0;
    std::int32_t checkInterval_ = 0;
    bool addDateTime_ = false;
    bool htmlMode_ = false;
};

} // namespace zr
