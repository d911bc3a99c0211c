#pragma once

#include "engine/RunRecorder.h"
#include "history/RunRow.h"
#include "platform/FileTrust.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zr {

// Raised when no journal can be opened at all (the folder cannot be written, ...).
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run journal: an SQLite database "Zirorori.history.db" (WAL) beside the task file, one
// row per start, and the captured output of each run in the folder
// "Zirorori.history.output" beside it (0700; each capture a new 0600 file under a name
// nobody can guess). Each start is committed on its own, before and right
// after the process starts; the ends of one batch are committed together. The rows older than
// the days kept go, with their captures, a bounded number at a time (RemoveOldRuns, between
// passes), never all at once on opening. A damaged file is moved aside under a free name and a
// fresh journal created, with one line in the log. Once open, the journal never raises: writes
// that start failing are logged once, and once more when a write works again; scheduling goes
// on.
class TRunJournal : public IRunRecorder {
public:
    static constexpr const char* kFileName = "Zirorori.history.db";
    static constexpr const char* kOutputFolder = "Zirorori.history.output";
    static constexpr int kDaysKept = 90;
    // Rows RemoveOldRuns removes at most in one call: a few milliseconds of work.
    static constexpr int kRowsRemovedPerCall = 1000;

    // Raises JournalError when no journal can be opened in directory.
    TRunJournal(const std::string& directory, TDateTime now, int daysKept = kDaysKept);
    // The journal of directory for reading only: no file is created, changed or moved (no
    // schema, no session row, no output folder). A missing, unreadable or damaged journal is
    // simply empty; the recording calls do nothing.
    static std::unique_ptr<TRunJournal> OpenReadOnly(const std::string& directory);
    ~TRunJournal() override;
    TRunJournal(const TRunJournal&) = delete;
    TRunJournal& operator=(const TRunJournal&) = delete;

    std::string FileName() const { return fileName_; }
    std::string OutputDirectory() const { return outputDirectory_; }

    void BeginBatch() override;
    void EndBatch() override;
    std::string NewOutputFile() override;
    std::string OutputRefusal() const override { return outputRefusal_; }
    std::int64_t RunPlanned(const RunStart& start) override;
    void RunLaunched(std::int64_t id, const RunStart& start) override;
    void RunEnded(std::int64_t id, const RunEnd& end) override;
    void RecordNotRun(const std::vector<RunStart>& rows) override;
    std::vector<StartedSlot> SlotsStartedOn(TDateTime day) override;
    std::vector<std::string> TasksLastFailed() override;
    // RunPlanned then RunLaunched, for a start whose outcome is already known.
    std::int64_t RunStarted(const RunStart& start);

    // The program's own starts and stops (table "sessions"). BeginSession records a start at
    // now and returns when the previous run of the program was last known to be running: its
    // stop, or for one that crashed the last SessionSeen; 0 when there is none. Every pass
    // calls SessionSeen; the journal's destruction records the stop. A run's row also keeps
    // the span of missed times it has still to write (missed_from, missed_to).
    TDateTime BeginSession(TDateTime now);
    void SessionSeen(TDateTime now);
    // Every run's span still to write, this one's included, oldest first.
    std::vector<MissedSpan> MissedSpansLeft() override;
    // Keeps it in this run's row (0, nothing kept, before BeginSession); committed at once.
    std::int64_t KeepMissedSpan(TDateTime from, TDateTime to) override;
    void MissedSpanWrittenTo(std::int64_t id, TDateTime upTo) override;

    // Removes up to maxRows of the rows older than the days kept before now, with their
    // captures; true when some are left for a later call. Called between passes, outside a
    // batch; a call once everything old is gone costs nothing until the date changes.
    bool RemoveOldRuns(TDateTime now, int maxRows = kRowsRemovedPerCall);

    // The latest starts, newest first; every task when taskName is empty.
    std::vector<RunRow> Latest(std::size_t limit, const std::string& taskName = {});
    // The row of that id; none when there is no such row.
    std::optional<RunRow> FindRun(std::int64_t id);
    // The names of the tasks that have rows, in alphabetical order.
    std::vector<std::string> TaskNames();
    // The captured output of a run (at most its last 64 KiB once ended); empty when none. A run
    // whose output could not be kept gives "(sortie non conservée : <raison>)". The capture is
    // read only when it is a regular file of the user's (a FIFO in its place is never waited on).
    static std::string Output(const RunRow& row);

    // Increases with every change written: a view refreshes when it moved.
    std::uint64_t Changes() const { return changes_; }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    // Opens name (a path or a "file:" URI) into db_ with the journal's connection settings;
    // raises SqliteFailure when SQLite refuses.
    void OpenDatabase(const std::string& name, int flags);
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using CachedStatement = std::unique_ptr<sqlite3_stmt, Finalizer>;

    enum class Access { Read, Write };

    struct ReadOnlyTag {};
    TRunJournal(const std::string& directory, ReadOnlyTag);

    void Open();
    void OpenForReading();
    void CreateSchema();
    // The journal's files are the user's private files (FileTrust.h): created 0600, never
    // through a link, refused when another account could read or change them. Raises
    // JournalError.
    void CheckFiles() const;
    // Holds the output folder, or keeps why it is refused (said once in the log).
    void OpenOutputFolder();
    // Adds to a journal of an earlier version the columns it lacks.
    void Migrate();
    // Runs work; a damaged database is moved aside and replaced, any other failure logged
    // (for writes: once when they start failing, once when they work again).
    template <typename Work> void Guarded(const char* what, Access access, Work work);
    // Opens the batch's transaction at its first write; commits it.
    void JoinBatch();
    void CommitBatch();
    void MoveDamagedAside();
    void Exec(const char* sql);
    std::string OutputPath(const std::string& name) const;

    std::string directory_;
    std::string fileName_;
    std::string outputDirectory_;
    // Held while the journal lives; closed when refused, outputRefusal_ then saying why.
    TrustedFolder outputFolder_;
    std::string outputRefusal_;
    std::unique_ptr<sqlite3, Closer> db_;
    // Prepared once: every start and every end uses them. Declared after db_, so they go first.
    CachedStatement insert_;
    CachedStatement launch_;
    CachedStatement update_;
    CachedStatement notRun_;
    CachedStatement seen_;
    int daysKept_;
    bool readOnly_ = false;
    // The sessions row of this run of the program; 0 before BeginSession.
    std::int64_t sessionId_ = 0;
    int batchDepth_ = 0;
    bool inTransaction_ = false;
    bool readFailureLogged_ = false;
    bool writesFailing_ = false;
    // Every row older than this day number is gone.
    std::int64_t removedBelowDay_ = 0;
    std::uint64_t changes_ = 0;
    std::uint64_t outputCount_ = 0;
    std::int64_t firstIdOfSession_ = 0;
};

} // namespace zr
