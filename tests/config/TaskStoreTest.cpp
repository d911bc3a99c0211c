// The task file: tolerant start-up on damaged files, save and reload, a save that fails, and
// the windowless run of the whole core.

#include "support/EngineTestSupport.h"

#include "config/Scheduler.h"
#include "config/TaskStore.h"
#include "config/TaskTable.h"
#include "data/table/Field.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#ifndef _WIN32
#include "support/WindowlessPasses.h"
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#ifdef _WIN32
#include <windows.h>
// The process snapshot after windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <sys/resource.h>
#endif

namespace zr {
namespace {

using test::LogCapture;
using test::TempDir;

// Monday 14 December 2026, as a constant: date helpers are not usable during static set-up.
constexpr TDateTime Monday = 46370;

const char* const kFieldNames[] = {"nom",         "actif",    "H1",     "H2",       "H3",
                                   "ExecOnStart", "tache",    "lundi",  "mardi",    "mercredi",
                                   "jeudi",       "vendredi", "samedi", "dimanche", "selectDays"};

void AddTask(TTaskStore& store, const std::string& name, const std::string& commandLine) {
    store.CDS().Insert();
    store.CDSnom->SetAsString(name);
    store.CDSactif->SetAsBoolean(true);
    store.CDStache->SetAsString(commandLine);
    store.CDS().Post();
}

// Every value of every record, in table order.
std::vector<std::vector<Variant>> Rows(TTaskStore& store) {
    std::vector<std::vector<Variant>> rows;
    store.CDS().First();
    while (!store.CDS().Eof()) {
        std::vector<Variant> row;
        for (int i = 0; i < store.CDS().FieldCount(); ++i) {
            row.push_back(store.CDS().Fields(i).Value());
        }
        rows.push_back(std::move(row));
        store.CDS().Next();
    }
    return rows;
}

TEST(TaskStoreTest, TableDefinition) {
    TempDir dir;
    TTaskStore store(dir.Dir());
    ASSERT_EQ(store.CDS().FieldCount(), 15);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(store.CDS().Fields(i).FieldName(), kFieldNames[i]);
    }
    EXPECT_EQ(store.CDSnom->DataType(), FieldType::String);
    EXPECT_EQ(store.CDSnom->Size(), 100);
    EXPECT_TRUE(store.CDSnom->Required());
    EXPECT_EQ(store.CDStache->Size(), 500);
    EXPECT_TRUE(store.CDStache->Required());
    EXPECT_FALSE(store.CDSH1->Required());
    EXPECT_EQ(store.CDSactif->DataType(), FieldType::Boolean);
    EXPECT_EQ(store.CDSactif->DisplayValues, "oui;non");
    EXPECT_EQ(store.CDSH1->DataType(), FieldType::Time);
    EXPECT_EQ(store.CDSH1->EditMask, "!90:00;1;_");
    EXPECT_EQ(store.CDSH2->EditMask, "");
    EXPECT_EQ(store.CDSselectDays->DataType(), FieldType::Int32);
    EXPECT_EQ(store.TaskFileName(), dir.Dir() + "Zirorori.xml");
    EXPECT_EQ(store.LegacyIniFileName(), dir.Dir() + "Shedule.ini");
    // No task file and no settings file: an empty table and nothing written.
    EXPECT_EQ(store.CDS().RecordCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(store.TaskFileName()));
    // Every insertion gets selectDays 0.
    store.CDS().Insert();
    EXPECT_EQ(store.CDSselectDays->AsInteger(), 0);
    store.CDS().Cancel();
}

// A task file with an unknown field, no selectDays field and a third record without tache.
const std::string ThirdRecordRefused =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
    "Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"nom\" fieldtype=\"string\" "
    "required=\"true\" WIDTH=\"100\"/><FIELD attrname=\"actif\" fieldtype=\"boolean\"/>"
    "<FIELD attrname=\"H1\" fieldtype=\"time\"/><FIELD attrname=\"tache\" "
    "fieldtype=\"string\" WIDTH=\"500\"/><FIELD attrname=\"couleur\" fieldtype=\"string\" "
    "WIDTH=\"20\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
    "<ROW nom=\"Premier\" actif=\"TRUE\" H1=\"08:00:00000\" tache=\"true\" couleur=\"bleu\"/>"
    "<ROW nom=\"Deuxième\" actif=\"FALSE\" tache=\"false\"/>"
    "<ROW nom=\"Troisième\" actif=\"TRUE\"/>"
    "<ROW nom=\"Quatrième\" actif=\"TRUE\" tache=\"true\"/>"
    "</ROWDATA></DATAPACKET>";

// A command line one character longer than the table's 500: cut, it would be another command.
const std::string SecondCommandTooLong =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET "
    "Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"nom\" fieldtype=\"string\" "
    "WIDTH=\"100\"/><FIELD attrname=\"tache\" fieldtype=\"string\" WIDTH=\"1000\"/>"
    "</FIELDS><PARAMS/></METADATA><ROWDATA>"
    "<ROW nom=\"Court\" tache=\"true\"/>"
    "<ROW nom=\"Long\" tache=\"rm -rf /tmp/x/" +
    std::string(480, 'y') + " --keep\"/><ROW nom=\"Après\" tache=\"true\"/></ROWDATA></DATAPACKET>";

// A start-up load that does not take the whole file keeps a copy of it beside it at once, under
// a name that never replaces another file, and says so for the log; later saves leave the copy.
TEST(TaskStoreTest, DamagedTaskFileIsCopiedAsideAndGivesNoConversion) {
    std::string whole;
    {
        TempDir dir;
        TTaskStore store(dir.Dir());
        AddTask(store, "Un", "true");
        AddTask(store, "Deux", "true");
        store.Save();
        whole = test::ReadText(store.TaskFileName());
    }
    const struct {
        const char* name;
        std::string content;
        int records;
    } damaged[] = {
        {"empty", "", 0},
        {"truncated", whole.substr(0, whole.size() / 2), 0},
        {"not XML", "ceci n'est pas un fichier de tâches\n", 0},
        {"unreadable bytes", std::string("\0\xFF\xFE<DATAPACKET\x01\x80", 16), 0},
        {"XML but no data packet", "<?xml version=\"1.0\"?><TACHES/>", 0},
        {"third record refused", ThirdRecordRefused, 2},
        {"second command line longer than its field", SecondCommandTooLong, 1},
    };
    ManualClock clock(Monday + EncodeTime(10, 0, 0));
    ScopedClock useClock(clock);
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::WriteText(dir.File("Zirorori.xml"), c.content);
        test::WriteText(dir.File("Shedule.ini"), "[general]\nCommandLine=run\n");
        const std::string copy = dir.File("Zirorori.xml.endommagé-2026.12.14_10H00");
        {
            TTaskStore store(dir.Dir());
            EXPECT_EQ(store.CDS().RecordCount(), c.records);
            EXPECT_TRUE(std::filesystem::exists(dir.File("Shedule.ini")));
            EXPECT_FALSE(std::filesystem::exists(dir.File("Shedule.ini.old.ini")));
            EXPECT_EQ(test::ReadText(dir.File("Zirorori.xml")), c.content);
            EXPECT_EQ(test::ReadText(copy), c.content);
            EXPECT_EQ(
                store.StartupNotices(),
                std::vector<std::string>{"Fichier de tâches incomplet, copie conservée : " + copy});
        }
        // A second start in the same minute keeps a second copy; the first stays as it was.
        TTaskStore store(dir.Dir());
        EXPECT_EQ(store.StartupNotices(),
                  std::vector<std::string>{
                      "Fichier de tâches incomplet, copie conservée : " + copy + "_1"});
        EXPECT_EQ(test::ReadText(copy + "_1"), c.content);
        // The table works normally: the next save replaces the task file, not the copies.
        AddTask(store, "Nouveau", "true");
        store.Save();
        TTaskStore again(dir.Dir());
        EXPECT_EQ(again.CDS().RecordCount(), c.records + 1);
        EXPECT_TRUE(again.StartupNotices().empty());
        EXPECT_EQ(test::ReadText(copy), c.content);
        EXPECT_EQ(test::ReadText(copy + "_1"), c.content);
    }
}

// Notices wait for the shared logger: without it they are kept, with it they are written once.
TEST(TaskStoreTest, StartupNoticesWaitForTheLogger) {
    TempDir dir;
    test::WriteText(dir.File("Zirorori.xml"), "endommagé");
    TTaskStore store(dir.Dir());
    ASSERT_EQ(store.StartupNotices().size(), 1u);
    store.WriteStartupNotices();
    ASSERT_EQ(store.StartupNotices().size(), 1u);
    const std::vector<std::string> notices = store.StartupNotices();
    LogCapture log(dir.File("log.txt"));
    store.WriteStartupNotices();
    store.WriteStartupNotices();
    EXPECT_EQ(log.lines, notices);
    EXPECT_TRUE(store.StartupNotices().empty());
}

// Temporary files of saves that were killed are removed at start-up; other files stay.
TEST(TaskStoreTest, StartUpRemovesLeftoversOfKilledSaves) {
    TempDir dir;
    test::WriteText(dir.File(".Zirorori.xml.tmp-k1ll3d"), "partial");
    for (const char* name :
         {".Zirorori.xml.notours", ".Zirorori.xml.backup", ".Zirorori.xml.ABC123"}) {
        test::WriteText(dir.File(name), "user's");
    }
    TTaskStore store(dir.Dir());
    EXPECT_FALSE(std::filesystem::exists(dir.File(".Zirorori.xml.tmp-k1ll3d")));
    for (const char* name :
         {".Zirorori.xml.notours", ".Zirorori.xml.backup", ".Zirorori.xml.ABC123"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
    }
}

TEST(TaskStoreTest, LoadStopsAtARecordWithoutTache) {
    TempDir dir;
    test::WriteText(dir.File("Zirorori.xml"), ThirdRecordRefused);
    LogCapture log(dir.File("log.txt"));
    TTaskStore store(dir.Dir());
    ASSERT_EQ(store.CDS().RecordCount(), 2);
    EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
    store.CDS().First();
    EXPECT_EQ(store.CDSnom->AsString(), "Premier");
    EXPECT_EQ(TimeOfDayMs(store.CDSH1->AsDateTime()), TimeOfDayMs(EncodeTime(8, 0, 0)));
    EXPECT_EQ(store.CDSselectDays->AsInteger(), 0);
    store.CDS().Next();
    EXPECT_EQ(store.CDSnom->AsString(), "Deuxième");
    EXPECT_EQ(store.CDSselectDays->AsInteger(), 0);
    // The program starts normally on what was loaded.
    store.RebuildTasks(false);
    ASSERT_EQ(store.Engine().TaskList()->size(), 1u);
    EXPECT_EQ(store.Engine().TaskList()->front().TaskName(), "Premier");
}

// A task file as the program writes it, with one task "X" whose row holds attributes after
// nom and tache, then a task "Y" at 09:00 on Mondays. The time fields are declared as such, or
// as text ("09:00") when timesAsText is set.
std::string TaskFileWithRow(const std::string& attributes, bool timesAsText = false) {
    const std::string time = timesAsText ? "string\" WIDTH=\"40" : "time";
    std::string fields;
    for (const char* name : kFieldNames) {
        const std::string field = name;
        const std::string type = field == "nom" || field == "tache" ? "string\" WIDTH=\"500"
                                 : field == "actif" || field == "ExecOnStart" ? "boolean"
                                 : field[0] == 'H'                            ? time
                                                                              : "i4";
        fields += "<FIELD attrname=\"" + field + "\" fieldtype=\"" + type + "\"/>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
           "Version=\"2.0\"><METADATA><FIELDS>" +
           fields + "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW nom=\"X\" tache=\"true\" " +
           attributes + "/><ROW nom=\"Y\" tache=\"true\" H1=\"" +
           (timesAsText ? "09:00" : "09:00:00000") + "\" lundi=\"1\"/>" + "</ROWDATA></DATAPACKET>";
}

// A time or day value of the file that the scheduler cannot use is said once per load, naming
// the task, the field and the text; the other values of the task, and the other tasks, load.
TEST(TaskStoreTest, UnusableTimesAndDaysAreSaidOncePerLoad) {
    const std::string longText(60, '9');
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> notices;
    } cases[] = {
        {"hand-made times",
         TaskFileWithRow("H1=\"25:61:00000\" H2=\"nan\" H3=\"07:30:00000\""),
         {"Heure 1 invalide pour « X » : 25:61:00000 — ignorée",
          "Heure 2 invalide pour « X » : nan — ignorée"}},
        {"a time as text",
         TaskFileWithRow("H3=\"abc\"", true),
         {"Heure 3 invalide pour « X » : abc — ignorée"}},
        {"days",
         TaskFileWithRow("lundi=\"oui\" mardi=\"2\" mercredi=\"-1\" jeudi=\"0\" "
                         "vendredi=\"1\" selectDays=\"tous\""),
         {"Jour lundi invalide pour « X » : oui — ignoré",
          "Choix des jours invalide pour « X » : tous — ignoré (tous les jours)",
          "Jour mardi invalide pour « X » : 2 — ignoré",
          "Jour mercredi invalide pour « X » : -1 — ignoré"}},
        {"a day beyond 32 bits",
         TaskFileWithRow("dimanche=\"99999999999\""),
         {"Jour dimanche invalide pour « X » : 99999999999 — ignoré"}},
        {"a long text",
         TaskFileWithRow("H2=\"" + longText + "\""),
         {"Heure 2 invalide pour « X » : " + longText.substr(0, 40) + "… — ignorée"}},
        {"usable values", TaskFileWithRow("H1=\"08:00:00000\" lundi=\"1\" selectDays=\"1\""), {}},
        {"times as text that read", TaskFileWithRow("H1=\"08:15\" H2=\"\"", true), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::WriteText(dir.File("Zirorori.xml"), c.file);
        TTaskStore store(dir.Dir());
        ASSERT_EQ(store.CDS().RecordCount(), 2);
        EXPECT_TRUE(store.LoadedWhole());
        EXPECT_EQ(store.LoadNotices(), c.notices);
        {
            LogCapture log(dir.File("log.txt"));
            store.WriteStartupNotices();
            EXPECT_EQ(log.lines, c.notices);
            // Passes and rebuilds say nothing more; a load says it again.
            store.RebuildTasks(false);
            store.Engine().CheckTasks();
            store.WriteStartupNotices();
            EXPECT_EQ(log.lines, c.notices);
            store.Open();
            store.WriteStartupNotices();
            EXPECT_EQ(log.lines.size(), 2 * c.notices.size());
        }
        // The values the scheduler can use are kept: the second task's time and day.
        const TaskDefinition second = TaskDefinitionAt(store.CDS(), 1);
        EXPECT_EQ(TimeOfDayMs(second.Times[0]), TimeOfDayMs(EncodeTime(9, 0, 0)));
        EXPECT_TRUE(second.Days[0]);
    }
}

TEST(TaskStoreTest, SaveAndReloadKeepRecordsAndOrder) {
    TempDir dir;
    std::vector<std::vector<Variant>> saved;
    {
        TTaskStore store(dir.Dir());
        AddTask(store, "Sauvegarde \"nuit\" & <jour> àéè", "/opt/a b/run --x='1' \\ fin");
        store.CDS().Edit();
        store.CDSH1->SetAsDateTime(EncodeTime(8, 0, 0));
        store.CDSH2->SetAsDateTime(EncodeTime(13, 45, 30, 250));
        store.CDSlundi->SetAsInteger(1);
        store.CDSmardi->SetAsInteger(0);
        store.CDSmercredi->SetAsInteger(2);
        store.CDSselectDays->SetAsInteger(1);
        store.CDSExecOnStart->SetAsBoolean(true);
        store.CDS().Post();
        AddTask(store, "Inactive", "false");
        store.CDS().Edit();
        store.CDSactif->SetAsBoolean(false);
        store.CDS().Post();
        // Left being inserted: the save posts it first.
        store.CDS().Insert();
        store.CDSnom->SetAsString("En cours");
        store.CDStache->SetAsString("true");
        store.Save();
        EXPECT_EQ(store.CDS().State(), DataSetState::Browse);
        saved = Rows(store);
        ASSERT_EQ(store.Engine().TaskList()->size(),
                  1u); // only the active one; "En cours" has actif empty
    }
    ASSERT_EQ(saved.size(), 3u);
    TTaskStore reloaded(dir.Dir());
    const auto rows = Rows(reloaded);
    ASSERT_EQ(rows.size(), saved.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t f = 0; f < rows[r].size(); ++f) {
            EXPECT_FALSE(VarNotEqual(rows[r][f], saved[r][f]))
                << "record " << r << " field " << kFieldNames[f] << ": " << rows[r][f].AsString()
                << " / " << saved[r][f].AsString();
        }
    }
    // An unchanged table is written all the same.
    const std::string before = test::ReadText(reloaded.TaskFileName());
    std::filesystem::remove(reloaded.TaskFileName());
    reloaded.Save();
    EXPECT_EQ(test::ReadText(reloaded.TaskFileName()), before);
}

#ifndef _WIN32
// POSIX only: a full disk is made with the file-size limit.
TEST(TaskStoreTest, FailedSaveLeavesTheOldFileWhole) {
    TempDir dir;
    LogCapture log(dir.File("log.txt"));
    TTaskStore store(dir.Dir());
    AddTask(store, "Ancienne", "true");
    store.Save();
    const std::string before = test::ReadText(store.TaskFileName());
    ASSERT_FALSE(before.empty());

    AddTask(store, "Nouvelle", "true");
    std::string message;
    {
        test::FileSizeLimit limit(16);
        try {
            store.Save();
        } catch (const std::exception& e) {
            message = e.what();
        }
    }
    const std::string prefix = "Impossible de créer le fichier \"" + store.TaskFileName() + "\". ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size()); // the system's reason follows
    EXPECT_EQ(test::ReadText(store.TaskFileName()), before);
    EXPECT_EQ(store.CDS().RecordCount(), 2);          // the record was posted
    EXPECT_EQ(store.Engine().TaskList()->size(), 1u); // the list was not rebuilt
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "Zirorori.xml" || name == "log.txt") << "left behind: " << name;
    }
}
#endif

#ifndef _WIN32
// POSIX only: a full disk is made with the file-size limit.
// The conversion's task still runs in this run; the error waits for the logger, and the legacy
// file goes back under its name so that the next start converts it again.
TEST(TaskStoreTest, FailedSaveAfterConversionIsReportedAndConvertedAgainNextStart) {
    TempDir dir;
    test::WriteText(dir.File("Shedule.ini"), "[general]\nCommandLine=run\n");
    {
        LogCapture log(dir.File("log.txt"));
        std::unique_ptr<TScheduler> run;
        {
            test::FileSizeLimit limit(16);
            run = std::make_unique<TScheduler>(dir.Dir());
        }
        EXPECT_TRUE(log.lines.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.File("Zirorori.xml")));
        EXPECT_TRUE(std::filesystem::exists(dir.File("Shedule.ini")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("Shedule.ini.old.ini")));
        run->Start();
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 "Erreur d'enregistrement du fichier de configuration zirorori.xml",
                                 "Dossier des données : " + dir.Dir()}));
        ASSERT_NE(run->Engine().TaskList(), nullptr);
        EXPECT_EQ(run->Engine().TaskList()->size(), 1u);
    }
    TTaskStore next(dir.Dir());
    ASSERT_EQ(next.CDS().RecordCount(), 1);
    EXPECT_EQ(next.CDStache->AsString(), "run");
    EXPECT_TRUE(std::filesystem::exists(dir.File("Zirorori.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Shedule.ini")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("Shedule.ini.old.ini")));
}
#endif

#ifndef _WIN32
// POSIX only: a full disk is made with the file-size limit.
// Moving the legacy file back never replaces a file that took its name meanwhile.
TEST(TaskStoreTest, FailedSaveAfterConversionNeverReplacesALegacyFile) {
    TempDir dir;
    test::WriteText(dir.File("Shedule.ini"), "[general]\nCommandLine=run\n");
    test::WriteText(dir.File("Shedule.ini.old.ini"), "earlier");
    // The rename aside fails (its name is taken), so the file stays where it is.
    test::FileSizeLimit limit(16);
    TTaskStore store(dir.Dir());
    EXPECT_EQ(store.StartupNotices().size(), 1u);
    EXPECT_EQ(test::ReadText(dir.File("Shedule.ini")), "[general]\nCommandLine=run\n");
    EXPECT_EQ(test::ReadText(dir.File("Shedule.ini.old.ini")), "earlier");
}
#endif

// The log without the ends of runs, whose moment depends on how fast the children end.
std::vector<std::string> StartLines(const std::vector<std::string>& lines) {
    std::vector<std::string> starts;
    for (const std::string& line : lines) {
        if (line.rfind("Fin de la tâche : ", 0) != 0) {
            starts.push_back(line);
        }
    }
    return starts;
}

// Waits until every child of this process has ended (a zombie has): a task still running when
// its next time comes is not started again, and the passes here follow each other at once.
#ifdef _WIN32
// When a process was created; 0 when it cannot be asked.
std::uint64_t CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (process == nullptr || !::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A child of this process: its parent's id is ours and it was made after us (ids are used
// again: an older process may name a parent that had our id).
bool IsOurChild(const PROCESSENTRY32W& entry) {
    if (entry.th32ParentProcessID != ::GetCurrentProcessId()) {
        return false;
    }
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    const std::uint64_t created = CreationTime(process);
    if (process != nullptr) {
        ::CloseHandle(process);
    }
    return created >= CreationTime(::GetCurrentProcess());
}

void WaitForChildrenToEnd() {
    for (int i = 0; i < 6000; ++i) {
        bool running = false;
        const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !running;
             more = ::Process32NextW(snapshot, &entry)) {
            running = IsOurChild(entry);
        }
        ::CloseHandle(snapshot);
        if (!running) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
#else
void WaitForChildrenToEnd() {
    for (int i = 0; i < 6000; ++i) {
        bool running = false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::ifstream stat(entry.path() / "stat");
            std::string text;
            if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) {
                continue;
            }
            std::istringstream rest(text.substr(text.rfind(')') + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            running = running || (parent == ::getpid() && state != "Z");
        }
        if (!running) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
#endif

TEST(HeadlessRunTest, StartUpThenMinutePasses) {
    TempDir dir;
    const std::string marks = dir.File("marks");
    {
        TTaskStore store(dir.Dir());
        AddTask(store, "Au démarrage", test::kSucceeds);
        store.CDS().Edit();
        store.CDSExecOnStart->SetAsBoolean(true);
        store.CDS().Post();
        AddTask(store, "Matin", test::kSucceeds);
        store.CDS().Edit();
        store.CDSH1->SetAsDateTime(EncodeTime(8, 0, 0));
        store.CDSH2->SetAsDateTime(EncodeTime(10, 0, 0));
        store.CDSH3->SetAsDateTime(EncodeTime(10, 2, 0));
        store.CDS().Post();
        store.Save();
    }
    LogCapture log(dir.File("log.txt"));
    ManualClock clock(Monday + EncodeTime(10, 0, 0));
    ScopedClock useClock(clock);

    {
        TScheduler run(dir.Dir());
        run.Start();
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Dossier des données : " + dir.Dir(),
                                                       std::string("Lancement du process  : ") +
                                                           test::kSucceeds,
                                                       "Lancement de la tâche : Au démarrage"}));
        log.lines.clear();
        // 10:01 .. 10:05: 08:00 and 10:00 as one run at 10:01, then 10:02 at 10:03.
        for (int i = 0; i < 5; ++i) {
            WaitForChildrenToEnd();
            clock.AdvanceMs(60'000);
            run.Pass();
        }
        const std::vector<std::string> fired = {std::string("Lancement du process  : ") +
                                                    test::kSucceeds,
                                                "Lancement de la tâche : Matin"};
        std::vector<std::string> expected;
        for (int i = 0; i < 2; ++i) {
            expected.insert(expected.end(), fired.begin(), fired.end());
        }
        EXPECT_EQ(StartLines(log.lines), expected);

        // Finished children are collected by the passes: none is left a zombie.
        bool allReaped = false;
        for (int i = 0; i < 6000 && !allReaped; ++i) {
            run.Pass();
            allReaped = PendingChildren() == 0 && run.Engine().RunningCount() == 0;
            if (!allReaped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_TRUE(allReaped);
        // Every start is in the journal beside the task file.
        ASSERT_NE(run.Journal(), nullptr);
        EXPECT_EQ(run.Journal()->FileName(), dir.File("Zirorori.history.db"));
        // The start-up run, the two runs and the time they grouped.
        EXPECT_EQ(run.Journal()->Latest(10).size(), 4u);
    }

#ifndef _WIN32
    // The windowless mode waits for its Windows backend.
    // The same in one call, the next day (the same day, the journal shows the times done); the
    // first line says where the tasks are.
    log.lines.clear();
    clock.Set(Monday + 1 + EncodeTime(10, 0, 0));
    EXPECT_TRUE(test::RunWindowlessPasses(
        dir.Dir(), 3,
        [&] {
            WaitForChildrenToEnd();
            clock.AdvanceMs(60'000);
        },
        std::cerr));
    EXPECT_EQ(StartLines(log.lines).size(), 1u + 2u + 2u * 2u);
    log.lines.clear();
    clock.Set(Monday + 1 + EncodeTime(11, 0, 0));
    EXPECT_TRUE(test::RunWindowlessPasses(
        dir.Dir(), 3, [&] { clock.AdvanceMs(60'000); }, std::cerr));
    EXPECT_EQ(StartLines(log.lines).size(), 1u + 2u);
#endif
}

} // namespace
} // namespace zr
