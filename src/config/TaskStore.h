#pragma once

#include "data/provider/KVRClientDataSet.h"
#include "engine/TaskEngine.h"

#include <string>
#include <vector>

namespace zr {

class TField;

// The task table, its file "Zirorori.xml" and the active task list built from it.
// Reading and the start-up's work on files are two calls: Open reads the task file with the
// tolerant load and changes no file (a read-only look at the tasks); RunStartupWork then
// removes the leftovers of killed saves, keeps a copy of a task file the load could not take
// whole, and converts the legacy "Shedule.ini" when "Zirorori.xml" is missing (and saves). A
// task file or legacy file that is not the user's own (FileTrust.h) is neither read nor
// touched, and the task file is then never saved over during this run.
class TTaskStore {
public:
    struct Unopened {};
    // programDirectory: the program's data folder, where "Zirorori.xml" and "Shedule.ini" live
    // (with or without a trailing separator). The table has its fields but is not open yet.
    TTaskStore(std::string programDirectory, Unopened, WindowHandle parentWindow = nullptr);
    // The whole start-up of a scheduler's store: Open, then RunStartupWork.
    explicit TTaskStore(std::string programDirectory, WindowHandle parentWindow = nullptr);
    TTaskStore(const TTaskStore&) = delete;
    TTaskStore& operator=(const TTaskStore&) = delete;

    // Reads the task file into the table (again, when already open: the records it held are
    // dropped), change logging off. Changes no file. The time and day values the scheduler
    // cannot use become this load's LoadNotices.
    void Open();
    // The start-up's work on files, after Open: see the class comment. Its lines go to
    // StartupNotices.
    void RunStartupWork();
    // The table holds changes that are not in the task file: a record being edited, or
    // records posted or deleted since the last Open or Save.
    bool Modified() const;
    // The last Open took the whole task file (a missing file counts as whole).
    bool LoadedWhole() const { return !loadIncomplete_; }

    TKVRClientDataSet& CDS() { return CDS_; }
    TTaskEngine& Engine() { return engine_; }

    // Rebuilds the engine's active task list from the table's records (TTaskEngine::
    // RebuildTasks); leaves the table on its last record.
    void RebuildTasks(bool runAtStart);

    std::string TaskFileName() const;
    std::string LegacyIniFileName() const;

    // Posts a pending record, writes "Zirorori.xml" atomically and rebuilds the active task
    // list without the start-up tasks. Modified() is false once the file is written. A failing step
    // ends the sequence and raises; a task file refused at start-up raises FileError with the
    // refusal before anything is done.
    void Save();
    // For a stop nobody can be asked about: writes the table with its changes not saved to a
    // free name beside the task file ("Zirorori.xml.non-enregistré-<date>"), the task file
    // left as it is, and returns that name. A record being edited that cannot be posted (a
    // required field empty) is left out. Raises FileError when the copy cannot be written.
    std::string KeepUnsavedCopy();

    // A new task as the editor adds it: inserted (the pending record is posted first; a failed
    // post raises and nothing is inserted), active and started at start-up, every other field
    // empty but selectDays.
    void InsertTask();

    // Lines the start-up had to report while the shared logger may not exist yet: a damaged
    // task file kept, a conversion whose save failed.
    const std::vector<std::string>& StartupNotices() const { return startupNotices_; }
    // The last Open's lines about time and day values the scheduler cannot use, one per value
    // in record order: a value that is no time or no number ("Heure 1 invalide pour « X » :
    // 25:61:00000 — ignorée"), a weekday other than 0 or 1. Replaced at each Open.
    const std::vector<std::string>& LoadNotices() const { return loadNotices_; }
    // Hands the start-up notices, then the load notices, to WriteLog once the shared logger
    // exists, then forgets them; without a logger they are kept for a later call. Called once
    // after each Open that the log should hear of, so each load is said once.
    void WriteStartupNotices();

    // What the start-up refused to read (a task file or legacy file not the user's own), as
    // French messages for the user: a message box in the window, standard error in the
    // windowless run. Each is also a start-up notice for the log.
    const std::vector<std::string>& Refusals() const { return refusals_; }

    // AfterInsert of the task table: selectDays := 0.
    void CDSAfterInsert(TDataSet& dataSet);

    // The persistent fields, in table order.
    TField* CDSnom = nullptr;
    TField* CDSactif = nullptr;
    TField* CDSH1 = nullptr;
    TField* CDSH2 = nullptr;
    TField* CDSH3 = nullptr;
    TField* CDSExecOnStart = nullptr;
    TField* CDStache = nullptr;
    TField* CDSlundi = nullptr;
    TField* CDSmardi = nullptr;
    TField* CDSmercredi = nullptr;
    TField* CDSjeudi = nullptr;
    TField* CDSvendredi = nullptr;
    TField* CDSsamedi = nullptr;
    TField* CDSdimanche = nullptr;
    TField* CDSselectDays = nullptr;

private:
    // The legacy conversion read when the task file is missing. True when holder got a command
    // line to convert.
    bool ReadLegacyFile(TZirorori& holder);
    // Fills loadNotices_ from what the load left out and from the table's weekdays.
    void NoteUnusableValues(const std::vector<LeftOutValue>& leftOut);
    // A refusal for the user and the log.
    void Refuse(const std::string& message);
    // Copies the task file that the load could not take whole to a free name beside it, so that
    // no later save can lose it.
    void KeepDamagedTaskFile();
    // Adds the task converted from the legacy settings and saves the task file; when the save
    // fails the legacy file gets its name back so that the next start converts it again.
    void AddConvertedTask(const TZirorori& holder);

    std::string programDirectory_;
    WindowHandle parentWindow_;
    // The last Open could not take the task file whole: RunStartupWork keeps a copy of it.
    bool loadIncomplete_ = false;
    bool modified_ = false;
    std::vector<std::string> startupNotices_;
    std::vector<std::string> loadNotices_;
    std::vector<std::string> refusals_;
    // Set when "Zirorori.xml" was refused: saves raise it instead of replacing the file.
    std::string taskFileRefusal_;
    TKVRClientDataSet CDS_;
    TTaskEngine engine_;
};

} // namespace zr
