#include "config/TaskStore.h"

#include "config/LegacyIni.h"
#include "config/TaskTable.h"
#include "data/table/Field.h"
#include "engine/FonctionsUtiles.h"
#include "log/Log.h"
#include "log/LogFiles.h"
#include "platform/Clock.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"

#include <exception>

namespace zr {

namespace {

// The first maxChars characters of a UTF-8 text.
std::string FirstChars(const std::string& text, std::size_t maxChars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == maxChars) {
                return text.substr(0, i);
            }
            ++count;
        }
    }
    return text;
}

// A value's text as a log line shows it: a hand-edited file may hold any length.
std::string ShortText(const std::string& text) {
    const std::string shown = FirstChars(text, 40);
    return shown.size() < text.size() ? shown + "…" : shown;
}

} // namespace

TTaskStore::TTaskStore(std::string programDirectory, Unopened, WindowHandle parentWindow)
    : programDirectory_(std::move(programDirectory)), parentWindow_(parentWindow),
      engine_(parentWindow) {
    const TaskFields fields = AddTaskFields(CDS_);
    CDSnom = fields[0];
    CDSactif = fields[1];
    CDSH1 = fields[2];
    CDSH2 = fields[3];
    CDSH3 = fields[4];
    CDSExecOnStart = fields[5];
    CDStache = fields[6];
    CDSlundi = fields[7];
    CDSmardi = fields[8];
    CDSmercredi = fields[9];
    CDSjeudi = fields[10];
    CDSvendredi = fields[11];
    CDSsamedi = fields[12];
    CDSdimanche = fields[13];
    CDSselectDays = fields[14];
    CDS_.AfterInsert = [this](TDataSet& dataSet) { CDSAfterInsert(dataSet); };
    // A record being edited shows in the table's state; these are the changes already made.
    CDS_.AfterPost = [this](TDataSet&) { modified_ = true; };
    CDS_.AfterDelete = [this](TDataSet&) { modified_ = true; };
}

TTaskStore::TTaskStore(std::string programDirectory, WindowHandle parentWindow)
    : TTaskStore(std::move(programDirectory), Unopened{}, parentWindow) {
    Open();
    RunStartupWork();
}

void TTaskStore::Open() {
    if (CDS_.Active()) {
        CDS_.Close();
    }
    loadIncomplete_ = false;
    loadNotices_.clear();
    refusals_.clear();
    taskFileRefusal_.clear();
    // Tasks run as the user: a task file that somebody else could have written is neither
    // loaded nor replaced.
    if (const std::string problem = FileTrustProblem(TaskFileName()); !problem.empty()) {
        taskFileRefusal_ =
            "Fichier de tâches refusé : " + problem + ". Il n'est ni chargé ni remplacé.";
        Refuse(taskFileRefusal_);
        CDS_.CreateDataSet();
    } else {
        std::vector<LeftOutValue> leftOut;
        loadIncomplete_ = !CDS_.LoadFromFileByCopy(TaskFileName(), &leftOut);
        NoteUnusableValues(leftOut);
    }
    CDS_.SetLogChanges(false);
    // The load posted every record while the table logged its changes. Nothing applies that
    // log (the table has no provider and saves write the records alone): drop it rather than
    // keep a second copy of every task for the whole run.
    CDS_.MergeChangeLog();
    modified_ = false;
}

void TTaskStore::RunStartupWork() {
    if (!taskFileRefusal_.empty()) {
        return;
    }
    RemoveStaleTemporaryFiles(TaskFileName());
    if (loadIncomplete_) {
        KeepDamagedTaskFile();
    }
    TZirorori holder(parentWindow_);
    if (ReadLegacyFile(holder)) {
        AddConvertedTask(holder);
    }
}

bool TTaskStore::Modified() const {
    return modified_ || CDS_.State() == DataSetState::Edit || CDS_.State() == DataSetState::Insert;
}

bool TTaskStore::ReadLegacyFile(TZirorori& holder) {
    // Converted once, when the task file is missing and the legacy file holds a command line;
    // a legacy file that somebody else could have written is neither read nor moved.
    if (FileExists(TaskFileName())) {
        return false;
    }
    if (const std::string problem = FileTrustProblem(LegacyIniFileName()); !problem.empty()) {
        Refuse("Ancien fichier de paramètres refusé : " + problem + ". Il n'est ni lu ni déplacé.");
        return false;
    }
    try {
        LoadFromLegacyIni(holder, LegacyIniFileName());
        return !holder.CommandLine().empty();
    } catch (const std::exception&) {
        // An unreadable legacy file gives no task and stays where it is.
        return false;
    }
}

void TTaskStore::NoteUnusableValues(const std::vector<LeftOutValue>& leftOut) {
    const TField* const times[] = {CDSH1, CDSH2, CDSH3};
    const TField* const weekdays[] = {CDSlundi,    CDSmardi,  CDSmercredi, CDSjeudi,
                                      CDSvendredi, CDSsamedi, CDSdimanche};
    // What the scheduler does without the value: no time, a day not chosen, every day.
    const auto notice = [&](const std::string& task, const TField* field,
                            const std::string& text) -> std::string {
        const std::string where = " invalide pour « " + task + " » : " + ShortText(text);
        for (std::size_t i = 0; i < 3; ++i) {
            if (field == times[i]) {
                return "Heure " + std::to_string(i + 1) + where + " — ignorée";
            }
        }
        if (field == CDSselectDays) {
            return "Choix des jours" + where + " — ignoré (tous les jours)";
        }
        for (const TField* day : weekdays) {
            if (field == day) {
                return "Jour " + field->FieldName() + where + " — ignoré";
            }
        }
        return {};
    };
    std::size_t next = 0;
    for (int record = 0; record < CDS_.RecordCount(); ++record) {
        const std::string task = CDS_.RecordValue(record, CDSnom->Index()).AsString();
        for (; next < leftOut.size() && leftOut[next].Record == record; ++next) {
            const TField* field = CDS_.FindField(leftOut[next].FieldName);
            if (std::string line = notice(task, field, leftOut[next].Text); !line.empty()) {
                loadNotices_.push_back(std::move(line));
            }
        }
        // A weekday is chosen by 1 and left out by 0: any other number chooses nothing.
        for (const TField* day : weekdays) {
            const Variant& value = CDS_.RecordValue(record, day->Index());
            if (!value.IsNull() && value.AsInteger() != 0 && value.AsInteger() != 1) {
                loadNotices_.push_back(notice(task, day, value.AsString()));
            }
        }
    }
}

void TTaskStore::Refuse(const std::string& message) {
    refusals_.push_back(message);
    startupNotices_.push_back(message);
}

void TTaskStore::AddConvertedTask(const TZirorori& holder) {
    CDS_.Insert();
    CDStache->SetAsString(FirstChars(holder.CommandLine(), 500));
    CDSnom->SetAsString(FirstChars(holder.CommandLine(), 40));
    CDSactif->SetAsBoolean(true);
    if (holder.HasH1()) {
        CDSH1->SetAsDateTime(holder.H1());
    }
    if (holder.HasH2()) {
        CDSH2->SetAsDateTime(holder.H2());
    }
    if (holder.HasH3()) {
        CDSH3->SetAsDateTime(holder.H3());
    }
    CDSExecOnStart->SetAsBoolean(holder.ExecOnStart);
    CDS_.Post();
    try {
        Save();
    } catch (const std::exception&) {
        // The legacy file goes back under its name (never over another file) so that the
        // next start converts it again; the converted task still runs during this run.
        RenameFile(LegacyIniFileName() + ".old.ini", LegacyIniFileName());
        startupNotices_.push_back(
            "Erreur d'enregistrement du fichier de configuration zirorori.xml");
    }
}

std::string TTaskStore::TaskFileName() const {
    return JoinPath(programDirectory_, "Zirorori.xml");
}

std::string TTaskStore::LegacyIniFileName() const {
    return JoinPath(programDirectory_, "Shedule.ini");
}

void TTaskStore::Save() {
    if (!taskFileRefusal_.empty()) {
        throw FileError(taskFileRefusal_);
    }
    if (CDS_.State() == DataSetState::Edit || CDS_.State() == DataSetState::Insert) {
        CDS_.Post();
    }
    // Written to a temporary file beside it and renamed over it: a failed write leaves the old
    // file whole.
    CDS_.SaveToFile(TaskFileName());
    modified_ = false;
    RebuildTasks(false);
}

std::string TTaskStore::KeepUnsavedCopy() {
    if (CDS_.State() == DataSetState::Edit || CDS_.State() == DataSetState::Insert) {
        try {
            CDS_.Post();
        } catch (const std::exception&) {
            CDS_.Cancel();
        }
    }
    const std::string copy =
        FreeFileName(TaskFileName() + ".non-enregistré-" + DateTimeStamp(Now()));
    CDS_.SaveToFile(copy);
    return copy;
}

void TTaskStore::RebuildTasks(bool runAtStart) {
    engine_.RebuildTasks(TaskDefinitions(CDS_), runAtStart);
}

void TTaskStore::InsertTask() {
    CDS_.Insert();
    CDSactif->SetAsBoolean(true);
    CDSExecOnStart->SetAsBoolean(true);
}

void TTaskStore::KeepDamagedTaskFile() {
    const std::string copy = FreeFileName(TaskFileName() + ".endommagé-" + DateTimeStamp(Now()));
    try {
        CopyFileOrThrow(TaskFileName(), copy, false);
        startupNotices_.push_back("Fichier de tâches incomplet, copie conservée : " + copy);
    } catch (const FileError& e) {
        startupNotices_.push_back("Fichier de tâches incomplet, copie impossible vers \"" + copy +
                                  "\" : " + e.what());
    }
}

void TTaskStore::WriteStartupNotices() {
    if (!Logger) {
        return;
    }
    for (const std::string& notice : startupNotices_) {
        WriteLog(notice, false, 1);
    }
    for (const std::string& notice : loadNotices_) {
        WriteLog(notice, false, 1);
    }
    startupNotices_.clear();
    loadNotices_.clear();
}

void TTaskStore::CDSAfterInsert(TDataSet& dataSet) {
    (void)dataSet;
    CDSselectDays->SetAsInteger(0);
}

} // namespace zr
