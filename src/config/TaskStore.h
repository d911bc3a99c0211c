#pragma once

#include "data/provider/KVRClientDataSet.h"
#include "engine/TaskEngine.h"

#include <string>
#include <vector>

namespace zr {

class TField;

// The task table, its file "Zirorori.xml" and the active task list built from it.
// Construction runs the store's start-up: leftovers of killed saves removed, the legacy
// "Shedule.ini" conversion when "Zirorori.xml" is missing, the tolerant load (a copy of a file
// it could not take whole is kept beside it), change logging off, and a save after a
// conversion.
class TTaskStore {
public:
    // programDirectory: the program's data folder, where "Zirorori.xml" and "Shedule.ini" live
    // (with or without a trailing separator).
    explicit TTaskStore(std::string programDirectory, WindowHandle parentWindow = nullptr);

    TKVRClientDataSet& CDS() { return CDS_; }
    TTaskEngine& Engine() { return engine_; }

    std::string TaskFileName() const;
    std::string LegacyIniFileName() const;

    // Posts a pending record, writes "Zirorori.xml" atomically and rebuilds the active task
    // list without the start-up tasks. A failing step ends the sequence and raises.
    void Save();

    // A new task as the editor adds it: inserted (the pending record is posted first; a failed
    // post raises and nothing is inserted), active and started at start-up, every other field
    // empty but selectDays.
    void InsertTask();

    // Lines the start-up had to report while the shared logger may not exist yet: a damaged
    // task file kept, a conversion whose save failed.
    const std::vector<std::string>& StartupNotices() const { return startupNotices_; }
    // Hands the start-up notices to WriteLog once the shared logger exists, then forgets them;
    // without a logger they are kept for a later call.
    void WriteStartupNotices();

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
    // Copies the task file that the load could not take whole to a free name beside it, so that
    // no later save can lose it.
    void KeepDamagedTaskFile();
    // Adds the task converted from the legacy settings and saves the task file; when the save
    // fails the legacy file gets its name back so that the next start converts it again.
    void AddConvertedTask(const TZirorori& holder);

    std::string programDirectory_;
    std::vector<std::string> startupNotices_;
    TKVRClientDataSet CDS_;
    TTaskEngine engine_;
};

} // namespace zr
