#include "history/RunJournal.h"

#include "engine/FonctionsUtiles.h"
#include "engine/TaskEngine.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zr {

namespace {

// A failure of SQLite, with its result code.
class SqliteFailure : public std::runtime_error {
public:
    SqliteFailure(const std::string& message, int resultCode)
        : std::runtime_error(message), code(resultCode) {}
    int code;
};

bool IsDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

[[noreturn]] void Fail(sqlite3* db) {
    throw SqliteFailure(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

// One prepared statement, finalized with the object, or a cached one (prepared at its first
// use), reset with the object; parameters are bound from 1.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            Fail(db);
        }
    }
    template <typename Cache>
    Statement(sqlite3* db, Cache& cache, const char* sql) : db_(db), cached_(true) {
        if (!cache) {
            sqlite3_stmt* prepared = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr) != SQLITE_OK) {
                Fail(db);
            }
            cache.reset(prepared);
        }
        statement_ = cache.get();
    }
    ~Statement() {
        if (cached_) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        } else {
            sqlite3_finalize(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, const std::string& text) {
        Check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(int index, std::int64_t value) {
        Check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement& Bind(int index, double value) {
        Check(sqlite3_bind_double(statement_, index, value));
        return *this;
    }
    template <typename T> Statement& Bind(int index, const std::optional<T>& value) {
        if (value) {
            return Bind(index, *value);
        }
        Check(sqlite3_bind_null(statement_, index));
        return *this;
    }
    Statement& BindTextOrNull(int index, const std::string& text) {
        if (text.empty()) {
            Check(sqlite3_bind_null(statement_, index));
            return *this;
        }
        return Bind(index, text);
    }

    // True with a row, false when done.
    bool Step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            Fail(db_);
        }
        return false;
    }

    bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    double Real(int column) const { return sqlite3_column_double(statement_, column); }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(statement_, column);
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(
                                                 sqlite3_column_bytes(statement_, column)));
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) {
            Fail(db_);
        }
    }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    bool cached_ = false;
};

std::int64_t Day(TDateTime value) {
    return DayNumber(value);
}

// The first nine columns of a row, as every insertion of a start writes them: task, command,
// trigger, slot, slot_time, slot_time_ms, planned, started, day.
Statement& BindStartColumns(Statement& insert, const RunStart& start) {
    return insert.Bind(1, start.TaskName)
        .Bind(2, start.CommandLine)
        .Bind(3, static_cast<std::int64_t>(start.Trigger))
        .Bind(4, static_cast<std::int64_t>(start.Slot))
        .Bind(5, start.SlotTime)
        .Bind(6, start.Slot != 0 ? TimeOfDayMs(start.SlotTime) : std::int64_t{0})
        .Bind(7, start.Planned)
        .Bind(8, start.Started)
        .Bind(9, Day(start.Started));
}

// "20261216-083000" for file names.
std::string Stamp(TDateTime value) {
    const DateParts d = DecodeDate(value);
    const TimeParts t = DecodeTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", d.year, d.month, d.day, t.hour,
                  t.minute, t.second);
    return text;
}

// A path as the path part of an SQLite URI: '?', '#' and '%' (and bytes outside printable
// ASCII) written as %XX, so that no file name is read as URI parameters.
std::string PercentEncodedPath(const std::string& path) {
    std::string encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '?' || c == '#' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            encoded += hex;
        } else {
            encoded += c;
        }
    }
    return encoded;
}

constexpr const char* kColumns =
    "id, task, command, trigger, slot, slot_time, planned, started, pid, ended, duration_ms, "
    "exit_code, signal, failure, output, outcome";

// The row a query on kColumns stands on; rows from firstIdOfSession on were started by this
// run of the program.
RunRow RowOf(const Statement& query, const std::string& outputDirectory,
             std::int64_t firstIdOfSession) {
    RunRow row;
    row.Id = query.Int(0);
    row.TaskName = query.Text(1);
    row.CommandLine = query.Text(2);
    row.Trigger = static_cast<RunTrigger>(query.Int(3));
    row.Slot = static_cast<int>(query.Int(4));
    row.SlotTime = query.Real(5);
    row.Planned = query.Real(6);
    row.Started = query.Real(7);
    row.Pid = static_cast<ProcessId>(query.Int(8));
    if (!query.IsNull(9)) {
        row.Ended = query.Real(9);
    }
    if (!query.IsNull(10)) {
        row.DurationMs = query.Int(10);
    }
    if (!query.IsNull(11)) {
        row.ExitCode = static_cast<int>(query.Int(11));
    }
    if (!query.IsNull(12)) {
        row.Signal = static_cast<int>(query.Int(12));
    }
    row.Failure = query.Text(13);
    if (!query.IsNull(14)) {
        row.OutputFile = JoinPath(outputDirectory, query.Text(14));
    }
    row.Outcome = static_cast<RunOutcome>(query.Int(15));
    row.Unfollowed = !row.Ended && row.Failure.empty() && row.Id < firstIdOfSession;
    return row;
}

} // namespace

void TRunJournal::OpenDatabase(const std::string& name, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    std::unique_ptr<sqlite3, Closer> handle(db);
    if (rc != SQLITE_OK) {
        throw SqliteFailure(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 2000);
    db_ = std::move(handle);
}

void TRunJournal::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void TRunJournal::Finalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

TRunJournal::TRunJournal(const std::string& directory, TDateTime /*now*/, int daysKept)
    : directory_(directory), fileName_(JoinPath(directory, kFileName)),
      outputDirectory_(JoinPath(directory, kOutputFolder)), daysKept_(daysKept) {
    try {
        Open();
    } catch (const SqliteFailure& failure) {
        if (!IsDamage(failure.code)) {
            throw JournalError(failure.what());
        }
        MoveDamagedAside();
        try {
            Open();
        } catch (const SqliteFailure& again) {
            throw JournalError(again.what());
        }
    }
    // Outputs may hold what the user's programs print about their data: the owner's only.
    ForceDirectories(outputDirectory_);
    std::error_code ignored;
    std::filesystem::permissions(PathFromUtf8(outputDirectory_), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
    // The old rows are left to RemoveOldRuns: a large clean-up never delays the first pass.
}

TRunJournal::TRunJournal(const std::string& directory, ReadOnlyTag)
    : directory_(directory), fileName_(JoinPath(directory, kFileName)),
      outputDirectory_(JoinPath(directory, kOutputFolder)), daysKept_(kDaysKept), readOnly_(true) {
    try {
        OpenForReading();
    } catch (const SqliteFailure&) {
        // Unreadable or damaged: an empty history, and the file is left as it is.
        db_.reset();
    }
}

std::unique_ptr<TRunJournal> TRunJournal::OpenReadOnly(const std::string& directory) {
    return std::unique_ptr<TRunJournal>(new TRunJournal(directory, ReadOnlyTag{}));
}

void TRunJournal::OpenForReading() {
    if (!FileExists(fileName_)) {
        return;
    }
    // Without a write-ahead log no program has the journal open and every row is in the file:
    // read it as unchanging, which creates no "-wal" or "-shm" file beside it. With one, a
    // running program (or a crashed one) has rows there that only a reader of the log sees.
    const bool logged = FileExists(fileName_ + "-wal");
    const std::string uri =
        "file:" + PercentEncodedPath(fileName_) + (logged ? "?mode=ro" : "?mode=ro&immutable=1");
    OpenDatabase(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    Statement last(db_.get(), "SELECT coalesce(max(id), 0) FROM runs");
    last.Step();
    // Every row still open was started by a program that is not this one.
    firstIdOfSession_ = last.Int(0) + 1;
}

TRunJournal::~TRunJournal() {
    if (inTransaction_ && db_) {
        sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
        inTransaction_ = false;
    }
    if (sessionId_ != 0) {
        Guarded("arrêt", Access::Write, [&] {
            Statement stop(db_.get(), "UPDATE sessions SET stopped = ?, seen = ? WHERE id = ?");
            stop.Bind(1, Now()).Bind(2, Now()).Bind(3, sessionId_);
            stop.Step();
        });
    }
}

TDateTime TRunJournal::BeginSession(TDateTime now) {
    TDateTime previous = 0;
    Guarded("démarrage", Access::Write, [&] {
        {
            Statement last(db_.get(), "SELECT coalesce(stopped, seen) FROM sessions "
                                      "ORDER BY id DESC LIMIT 1");
            if (last.Step() && !last.IsNull(0)) {
                previous = last.Real(0);
            }
        }
        Statement begin(db_.get(), "INSERT INTO sessions (started, seen) VALUES (?, ?)");
        begin.Bind(1, now).Bind(2, now);
        begin.Step();
        sessionId_ = sqlite3_last_insert_rowid(db_.get());
        CommitBatch();
    });
    return previous;
}

void TRunJournal::SessionSeen(TDateTime now) {
    if (sessionId_ == 0) {
        return;
    }
    Guarded("passage", Access::Write, [&] {
        // Never back with the clock: the next start counts missed times from here.
        Statement seen(db_.get(), seen_, "UPDATE sessions SET seen = max(seen, ?) WHERE id = ?");
        seen.Bind(1, now).Bind(2, sessionId_);
        seen.Step();
    });
}

std::vector<MissedSpan> TRunJournal::MissedSpansLeft() {
    std::vector<MissedSpan> spans;
    Guarded("lecture des exécutions manquées", Access::Read, [&] {
        Statement query(db_.get(), "SELECT id, missed_from, missed_to FROM sessions "
                                   "WHERE missed_from IS NOT NULL ORDER BY id");
        while (query.Step()) {
            spans.push_back(MissedSpan{query.Int(0), query.Real(1), query.Real(2)});
        }
    });
    return spans;
}

std::int64_t TRunJournal::KeepMissedSpan(TDateTime from, TDateTime to) {
    if (sessionId_ == 0) {
        return 0;
    }
    std::int64_t id = 0;
    Guarded("enregistrement des exécutions manquées", Access::Write, [&] {
        Statement keep(db_.get(),
                       "UPDATE sessions SET missed_from = ?, missed_to = ? WHERE id = ?");
        keep.Bind(1, from).Bind(2, to).Bind(3, sessionId_);
        keep.Step();
        CommitBatch();
        id = sessionId_;
    });
    return id;
}

void TRunJournal::MissedSpanWrittenTo(std::int64_t id, TDateTime upTo) {
    if (id == 0) {
        return;
    }
    Guarded("enregistrement des exécutions manquées", Access::Write, [&] {
        JoinBatch();
        // Both columns from the row as it was: a span written whole is forgotten.
        Statement written(db_.get(),
                          "UPDATE sessions SET missed_from = CASE WHEN ?1 < missed_to THEN ?1 END, "
                          "missed_to = CASE WHEN ?1 < missed_to THEN missed_to END WHERE id = ?2");
        written.Bind(1, upTo).Bind(2, id);
        written.Step();
    });
}

void TRunJournal::Open() {
    insert_.reset();
    launch_.reset();
    update_.reset();
    notRun_.reset();
    seen_.reset();
    sessionId_ = 0;
    db_.reset();
    OpenDatabase(fileName_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    inTransaction_ = false;
    batchDepth_ = 0;
    // WAL: a pass writes without blocking a reader. NORMAL: a commit is in the write-ahead log
    // when it returns, so a killed program loses none; only a power cut may lose the last
    // commits (never damaging the file), and commits stay cheap (no flush to the disk each).
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    CreateSchema();
    Statement last(db_.get(), "SELECT coalesce(max(id), 0) FROM runs");
    last.Step();
    firstIdOfSession_ = last.Int(0) + 1;
}

void TRunJournal::CreateSchema() {
    Exec("CREATE TABLE IF NOT EXISTS runs ("
         " id INTEGER PRIMARY KEY,"
         " task TEXT NOT NULL,"
         " command TEXT NOT NULL,"
         " trigger INTEGER NOT NULL," // RunTrigger
         " slot INTEGER NOT NULL,"    // 1..3 for a time of the task, else 0
         " slot_time REAL NOT NULL,"  // the slot's time of day, 0 when not a slot
         " slot_time_ms INTEGER NOT NULL,"
         " planned REAL NOT NULL,"
         " started REAL NOT NULL,"
         " day INTEGER NOT NULL," // day number of started
         " pid INTEGER,"
         " ended REAL,"
         " duration_ms INTEGER,"
         " exit_code INTEGER,"
         " signal INTEGER,"
         " failure TEXT,"
         " output TEXT,"                          // capture file name in the output folder
         " outcome INTEGER NOT NULL DEFAULT 0)"); // RunOutcome
    // The program's own starts and stops: seen moves on at every pass, so that a start after
    // a crash still knows from when times were missed; missed_from and missed_to, the span of
    // missed times the run has still to write (NULL: none).
    Exec("CREATE TABLE IF NOT EXISTS sessions ("
         " id INTEGER PRIMARY KEY,"
         " started REAL NOT NULL,"
         " seen REAL NOT NULL,"
         " stopped REAL,"
         " missed_from REAL,"
         " missed_to REAL)");
    Migrate();
    Exec("CREATE INDEX IF NOT EXISTS runs_day ON runs(day)");
    Exec("CREATE INDEX IF NOT EXISTS runs_task ON runs(task, id)");
    // The starts still running when the program stopped are looked up at each start: a
    // partial index holds only those, so that the look-up does not read every row.
    Exec(
        "CREATE INDEX IF NOT EXISTS runs_open ON runs(id) WHERE ended IS NULL AND failure IS NULL");
}

void TRunJournal::Migrate() {
    const auto hasColumn = [this](const char* table, const std::string& column) {
        Statement columns(db_.get(), "SELECT name FROM pragma_table_info(?)");
        columns.Bind(1, std::string(table));
        while (columns.Step()) {
            if (columns.Text(0) == column) {
                return true;
            }
        }
        return false;
    };
    // Journals written before the outcome column: every row of theirs is a run.
    if (!hasColumn("runs", "outcome")) {
        Exec("ALTER TABLE runs ADD COLUMN outcome INTEGER NOT NULL DEFAULT 0");
    }
    // Before the span of missed times was kept: the runs they knew wrote theirs whole.
    if (!hasColumn("sessions", "missed_from")) {
        Exec("ALTER TABLE sessions ADD COLUMN missed_from REAL");
        Exec("ALTER TABLE sessions ADD COLUMN missed_to REAL");
    }
}

void TRunJournal::Exec(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(db_.get());
    }
}

bool TRunJournal::RemoveOldRuns(TDateTime now, int maxRows) {
    const std::int64_t limit = Day(now - daysKept_);
    if (limit <= removedBelowDay_ || inTransaction_) {
        return false;
    }
    bool more = false;
    std::vector<std::string> outputs;
    Guarded("nettoyage", Access::Write, [&] {
        Exec("BEGIN");
        try {
            int removed = 0;
            {
                Statement remove(db_.get(), "DELETE FROM runs WHERE id IN (SELECT id FROM runs "
                                            "WHERE day < ? LIMIT ?) RETURNING output");
                remove.Bind(1, limit).Bind(2, static_cast<std::int64_t>(maxRows));
                while (remove.Step()) {
                    ++removed;
                    if (!remove.IsNull(0)) {
                        outputs.push_back(OutputPath(remove.Text(0)));
                    }
                }
            }
            Exec("COMMIT");
            more = removed >= maxRows;
            if (!more) {
                removedBelowDay_ = limit;
            }
        } catch (...) {
            sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            outputs.clear();
            throw;
        }
    });
    // Only once their rows are gone for good: no row ever points at a removed capture.
    for (const std::string& output : outputs) {
        RemoveFile(output);
    }
    return more;
}

std::string TRunJournal::OutputPath(const std::string& name) const {
    return JoinPath(outputDirectory_, name);
}

void TRunJournal::MoveDamagedAside() {
    insert_.reset();
    launch_.reset();
    update_.reset();
    notRun_.reset();
    seen_.reset();
    db_.reset();
    const std::string aside = FreeFileName(fileName_ + ".endommagé-" + Stamp(Now()));
    if (!RenameFile(fileName_, aside)) {
        throw JournalError("Impossible de mettre de côté le journal endommagé " + fileName_);
    }
    // The write-ahead log belongs to the damaged file; the shared-memory index is rebuilt.
    if (FileExists(fileName_ + "-wal")) {
        RenameFile(fileName_ + "-wal", FreeFileName(aside + "-wal"));
    }
    RemoveFile(fileName_ + "-shm");
    WriteLog("Journal des exécutions endommagé : mis de côté sous \"" + aside +
                 "\", un nouveau journal est créé",
             false, 1);
}

template <typename Work> void TRunJournal::Guarded(const char* what, Access access, Work work) {
    if (!db_ || (readOnly_ && access == Access::Write)) {
        return;
    }
    std::string failure;
    try {
        work();
        if (access == Access::Write && writesFailing_) {
            writesFailing_ = false;
            WriteLog("Journal des exécutions : l'enregistrement fonctionne de nouveau", false, 1);
        }
        return;
    } catch (const SqliteFailure& e) {
        if (IsDamage(e.code) && !readOnly_) {
            try {
                MoveDamagedAside();
                Open();
            } catch (const std::exception& again) {
                db_.reset();
                WriteLog(std::string("Journal des exécutions indisponible : ") + again.what(),
                         false, 1);
            }
            return;
        }
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A failed statement may or may not have ended the batch's transaction.
    inTransaction_ = sqlite3_get_autocommit(db_.get()) == 0;
    bool& logged = access == Access::Write ? writesFailing_ : readFailureLogged_;
    if (!logged) {
        logged = true;
        WriteLog(std::string("Journal des exécutions : échec (") + what + ") : " + failure, false,
                 1);
    }
}

void TRunJournal::JoinBatch() {
    if (batchDepth_ > 0 && !inTransaction_) {
        Exec("BEGIN");
        inTransaction_ = true;
    }
}

void TRunJournal::CommitBatch() {
    if (inTransaction_) {
        Exec("COMMIT");
        inTransaction_ = false;
    }
}

void TRunJournal::BeginBatch() {
    ++batchDepth_;
}

void TRunJournal::EndBatch() {
    if (batchDepth_ == 0 || --batchDepth_ > 0) {
        return;
    }
    if (inTransaction_) {
        Guarded("fin de passage", Access::Write, [&] { CommitBatch(); });
    }
}

std::string TRunJournal::NewOutputFile() {
    if (!db_ || readOnly_) {
        return {};
    }
    // Unique without looking at the folder: the second, this program's process id (no other
    // instance runs at the same time) and a count. The child creates the file.
    return OutputPath(Stamp(Now()) + "-" + std::to_string(CurrentProcessId()) + "-" +
                      std::to_string(++outputCount_) + ".txt");
}

std::int64_t TRunJournal::RunPlanned(const RunStart& start) {
    std::int64_t id = 0;
    Guarded("enregistrement d'un lancement", Access::Write, [&] {
        Statement insert(db_.get(), insert_,
                         "INSERT INTO runs (task, command, trigger, slot, slot_time, "
                         "slot_time_ms, planned, started, day, pid, failure, output, outcome) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
        BindStartColumns(insert, start)
            .Bind(10, start.Pid > 0 ? std::optional<std::int64_t>(start.Pid) : std::nullopt)
            .BindTextOrNull(11, start.Failure)
            .BindTextOrNull(12, ExtractFileName(start.OutputFile));
        insert.Step();
        id = sqlite3_last_insert_rowid(db_.get());
        // With the batch's ends written so far, if any.
        CommitBatch();
        ++changes_;
    });
    return id;
}

void TRunJournal::RunLaunched(std::int64_t id, const RunStart& start) {
    if (id == 0) {
        return;
    }
    Guarded("enregistrement d'un lancement", Access::Write, [&] {
        Statement launch(db_.get(), launch_,
                         "UPDATE runs SET pid = ?, failure = ?, output = ? WHERE id = ?");
        launch.Bind(1, start.Pid > 0 ? std::optional<std::int64_t>(start.Pid) : std::nullopt)
            .BindTextOrNull(2, start.Failure)
            .BindTextOrNull(3, ExtractFileName(start.OutputFile))
            .Bind(4, id);
        launch.Step();
        CommitBatch();
        ++changes_;
    });
}

std::int64_t TRunJournal::RunStarted(const RunStart& start) {
    const std::int64_t id = RunPlanned(start);
    RunLaunched(id, start);
    return id;
}

void TRunJournal::RunEnded(std::int64_t id, const RunEnd& end) {
    Guarded("enregistrement d'une fin", Access::Write, [&] {
        JoinBatch();
        Statement update(db_.get(), update_,
                         "UPDATE runs SET ended = ?, duration_ms = ?, exit_code = ?, "
                         "signal = ?, outcome = ? WHERE id = ?");
        const RunOutcome outcome = end.Stopped ? RunOutcome::Stopped : RunOutcome::Run;
        update.Bind(1, end.Ended)
            .Bind(2, end.DurationMs)
            .Bind(3, end.ExitCode ? std::optional<std::int64_t>(*end.ExitCode) : std::nullopt)
            .Bind(4, end.Signal ? std::optional<std::int64_t>(*end.Signal) : std::nullopt)
            .Bind(5, static_cast<std::int64_t>(outcome))
            .Bind(6, id);
        update.Step();
        ++changes_;
    });
}

void TRunJournal::RecordNotRun(const std::vector<RunStart>& rows) {
    if (rows.empty()) {
        return;
    }
    Guarded("enregistrement d'une exécution non faite", Access::Write, [&] {
        // Outside a batch, the rows go in one transaction of their own.
        const bool own = batchDepth_ == 0;
        if (own) {
            BeginBatch();
        }
        try {
            JoinBatch();
            for (const RunStart& row : rows) {
                // Ended at once (no process): never taken for a run still going.
                Statement insert(db_.get(), notRun_,
                                 "INSERT INTO runs (task, command, trigger, slot, slot_time, "
                                 "slot_time_ms, planned, started, day, ended, outcome) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
                BindStartColumns(insert, row)
                    .Bind(10, row.Started)
                    .Bind(11, static_cast<std::int64_t>(row.Outcome));
                insert.Step();
            }
            ++changes_;
        } catch (...) {
            if (own) {
                --batchDepth_;
                if (inTransaction_) {
                    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
                    inTransaction_ = false;
                }
            }
            throw;
        }
        if (own) {
            --batchDepth_;
            CommitBatch();
        }
    });
}

std::vector<std::string> TRunJournal::TasksLastFailed() {
    std::vector<std::string> names;
    Guarded("lecture des derniers résultats", Access::Read, [&] {
        // Asked at start-up, so never a walk over every row (seconds for a million): the
        // names come one index seek each, and each name's latest ended run from the end of
        // its rows in the same index.
        Statement query(
            db_.get(),
            "WITH RECURSIVE names(task) AS (SELECT min(task) FROM runs UNION ALL "
            "SELECT (SELECT min(task) FROM runs WHERE task > names.task) FROM names "
            "WHERE names.task IS NOT NULL) "
            "SELECT task FROM names WHERE task IS NOT NULL AND (SELECT failure IS NOT NULL OR "
            "signal IS NOT NULL OR coalesce(exit_code, 0) <> 0 FROM runs WHERE runs.task = "
            "names.task AND outcome = 0 AND (ended IS NOT NULL OR failure IS NOT NULL) "
            "ORDER BY id DESC LIMIT 1)");
        while (query.Step()) {
            names.push_back(query.Text(0));
        }
    });
    return names;
}

std::vector<StartedSlot> TRunJournal::SlotsStartedOn(TDateTime day) {
    std::vector<StartedSlot> slots;
    Guarded("lecture des lancements du jour", Access::Read, [&] {
        Statement query(db_.get(),
                        "SELECT task, slot, slot_time_ms FROM runs WHERE day = ? AND slot > 0");
        query.Bind(1, Day(day));
        while (query.Step()) {
            slots.push_back(
                StartedSlot{query.Text(0), static_cast<int>(query.Int(1)), query.Int(2)});
        }
    });
    return slots;
}

std::vector<RunRow> TRunJournal::Latest(std::size_t limit, const std::string& taskName) {
    std::vector<RunRow> rows;
    Guarded("lecture de l'historique", Access::Read, [&] {
        const std::string sql = std::string("SELECT ") + kColumns + " FROM runs" +
                                (taskName.empty() ? "" : " WHERE task = ?") +
                                " ORDER BY id DESC LIMIT ?";
        Statement query(db_.get(), sql.c_str());
        int index = 1;
        if (!taskName.empty()) {
            query.Bind(index++, taskName);
        }
        query.Bind(index, static_cast<std::int64_t>(limit));
        while (query.Step()) {
            rows.push_back(RowOf(query, outputDirectory_, firstIdOfSession_));
        }
    });
    return rows;
}

std::optional<RunRow> TRunJournal::FindRun(std::int64_t id) {
    std::optional<RunRow> row;
    Guarded("lecture d'une exécution", Access::Read, [&] {
        Statement query(db_.get(),
                        (std::string("SELECT ") + kColumns + " FROM runs WHERE id = ?").c_str());
        query.Bind(1, id);
        if (query.Step()) {
            row = RowOf(query, outputDirectory_, firstIdOfSession_);
        }
    });
    return row;
}

std::vector<std::string> TRunJournal::TaskNames() {
    std::vector<std::string> names;
    Guarded("lecture des noms de tâches", Access::Read, [&] {
        Statement query(db_.get(), "SELECT DISTINCT task FROM runs ORDER BY task");
        while (query.Step()) {
            names.push_back(query.Text(0));
        }
    });
    return names;
}

std::string TRunJournal::Output(const RunRow& row) {
    if (row.OutputFile.empty()) {
        return {};
    }
    std::ifstream in(PathFromUtf8(row.OutputFile), std::ios::binary);
    if (!in) {
        return {};
    }
    // A running child's capture may be larger than what is kept in the end: show its tail.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff start = size > kOutputKeptBytes ? size - kOutputKeptBytes : 0;
    in.seekg(start);
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace zr
