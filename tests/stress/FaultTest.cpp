// The core under faults, with real files and real processes: saving the task file into a full
// disk and into a read-only directory, a saving process killed at random moments, the log
// rotated under a flood of lines, and a pass over tasks that fail, end at once or never end.

#include "support/ChildProcess.h"
#include "support/EngineTestSupport.h"
#include "support/TestCommands.h"

#include "config/TaskStore.h"
#include "data/provider/KVRClientDataSet.h"
#include "data/table/Field.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr {
namespace {

using test::ChildResult;
using test::LogCapture;
using test::ReadText;
using test::RunInChild;
using test::TempDir;

// Monday 14 December 2026.
constexpr TDateTime Monday = 46370;

struct TaskRow {
    std::string name;
    std::string commandLine;
};

void AddTask(TTaskStore& store, const TaskRow& row) {
    store.CDS().Insert();
    store.CDSnom->SetAsString(row.name);
    store.CDSactif->SetAsBoolean(true);
    store.CDSH1->SetAsDateTime(EncodeTime(9, 0, 0));
    store.CDStache->SetAsString(row.commandLine);
    store.CDS().Post();
}

std::vector<TaskRow> Rows(TTaskStore& store) {
    std::vector<TaskRow> rows;
    store.CDS().First();
    while (!store.CDS().Eof()) {
        rows.push_back({store.CDSnom->AsString(), store.CDStache->AsString()});
        store.CDS().Next();
    }
    return rows;
}

bool operator==(const TaskRow& a, const TaskRow& b) {
    return a.name == b.name && a.commandLine == b.commandLine;
}

std::vector<TaskRow> MakeRows(int count, const std::string& prefix) {
    std::vector<TaskRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({prefix + std::to_string(i),
                        "/opt/" + prefix + "/run --step " + std::to_string(i) + " \"a b\""});
    }
    return rows;
}

// Replaces every record of the table with rows.
void SetRows(TTaskStore& store, const std::vector<TaskRow>& rows) {
    while (!store.CDS().IsEmpty()) {
        store.CDS().First();
        store.CDS().Delete();
    }
    for (const auto& row : rows) {
        AddTask(store, row);
    }
}

// Saves rows as the task file of dir, through the store.
void SaveRows(const std::string& dir, const std::vector<TaskRow>& rows) {
    TTaskStore store(dir);
    SetRows(store, rows);
    store.Save();
}

std::vector<std::string> DirectoryNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// In the child: edits the table and saves; the message of the save error is the report.
int EditAndSave(const std::string& dir, std::string& report) {
    TTaskStore store(dir);
    SetRows(store, MakeRows(60, "new"));
    try {
        store.Save();
    } catch (const FileError& e) {
        report = e.what();
        return 0;
    }
    report = "the save succeeded";
    return 1;
}

TEST(FaultTest, SaveIntoAFullDiskLeavesTheOldFileAndReportsTheError) {
    TempDir dir;
    SaveRows(dir.Dir(), MakeRows(3, "old"));
    const std::string taskFile = dir.File("Zirorori.xml");
    const std::string before = ReadText(taskFile);
    ASSERT_FALSE(before.empty());

    // A limit below the old file (nothing of the new file fits) and one between the old and
    // the new size (the new file is cut part way).
    for (const rlim_t limit : {rlim_t{64}, static_cast<rlim_t>(before.size() + 200)}) {
        SCOPED_TRACE(limit);
        const ChildResult child = RunInChild([&](std::string& report) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
                report = "setrlimit failed";
                return 2;
            }
            return EditAndSave(dir.Dir(), report);
        });
        EXPECT_EQ(child.status, 0) << child.report;
        EXPECT_EQ(child.report.rfind("Impossible de créer le fichier \"" + taskFile + "\". ", 0),
                  0u)
            << child.report;
        EXPECT_GT(child.report.size(), taskFile.size() + 36) << "the system's reason is missing";
        EXPECT_EQ(ReadText(taskFile), before);
        EXPECT_EQ(DirectoryNames(dir.Path()), std::vector<std::string>{"Zirorori.xml"});
    }
    // The old records still load.
    TTaskStore store(dir.Dir());
    EXPECT_EQ(Rows(store), MakeRows(3, "old"));
}

TEST(FaultTest, SaveIntoAReadOnlyDirectoryLeavesTheOldFileAndReportsTheError) {
    TempDir dir;
    SaveRows(dir.Dir(), MakeRows(3, "old"));
    const std::string taskFile = dir.File("Zirorori.xml");
    const std::string before = ReadText(taskFile);
    // The folder and the file are the child's own (only files of the user's own are loaded).
    ::chown(dir.Path().c_str(), 65534, 65534);
    ::chown(taskFile.c_str(), 65534, 65534);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);

    // Permissions do not stop the superuser: the child then becomes an ordinary user.
    const ChildResult child = RunInChild([&](std::string& report) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            report = "cannot leave the superuser";
            return 3;
        }
        if (::access(dir.Path().c_str(), W_OK) == 0) {
            report = "the directory is still writable";
            return 3;
        }
        return EditAndSave(dir.Dir(), report);
    });
    ::chmod(dir.Path().c_str(), 0755);
    if (child.status == 3) {
        GTEST_SKIP() << child.report;
    }
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.report.rfind("Impossible de créer le fichier \"" + taskFile + "\". ", 0), 0u)
        << child.report;
    EXPECT_NE(child.report.find(SystemErrorMessage(EACCES)), std::string::npos) << child.report;
    EXPECT_EQ(ReadText(taskFile), before);
    EXPECT_EQ(DirectoryNames(dir.Path()), std::vector<std::string>{"Zirorori.xml"});
}

TEST(FaultTest, SavingProcessKilledAtRandomMomentsLeavesOldOrNewRecords) {
    TempDir dir;
    const std::vector<TaskRow> small = MakeRows(5, "task");
    const std::vector<TaskRow> large = MakeRows(40, "task"); // the first five are small's
    SaveRows(dir.Dir(), small);
    const std::string taskFile = dir.File("Zirorori.xml");

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Each round the child reports every finished save on a pipe; the parent lets it finish
    // 0 or 1 save (so the kills land at every stage even on a slow machine), then waits a
    // random moment more and kills it.
    std::uniform_int_distribution<int> savesFirst(0, 1);
    std::uniform_int_distribution<int> pause(0, 5000); // microseconds
    int sawSmall = 0;
    int sawLarge = 0;
    for (int round = 0; round < 200; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            try {
                TTaskStore store(dir.Dir());
                for (bool big = store.CDS().RecordCount() == 5;; big = !big) {
                    SetRows(store, big ? large : small);
                    store.Save();
                    const char done = 1;
                    (void)!::write(fds[1], &done, 1);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(fds[1]);
        for (int saves = savesFirst(random); saves > 0; --saves) {
            char done = 0;
            ASSERT_EQ(::read(fds[0], &done, 1), 1) << "round " << round << ": the child ended";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(pid, SIGKILL);
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the saving child ended";

        TTaskStore store(dir.Dir());
        const std::vector<TaskRow> rows = Rows(store);
        ASSERT_TRUE(rows == small || rows == large)
            << "round " << round << ": " << rows.size() << " records";
        (rows == small ? sawSmall : sawLarge)++;
    }
    // Both states were seen, so the kills did land between saves.
    EXPECT_GT(sawSmall, 0);
    EXPECT_GT(sawLarge, 0);
    // Temporary files of interrupted saves are hidden beside the task file; they never replace it.
    int leftovers = 0;
    for (const auto& name : DirectoryNames(dir.Path())) {
        EXPECT_TRUE(name == "Zirorori.xml" || name.rfind(".Zirorori.xml.tmp-", 0) == 0) << name;
        leftovers += name != "Zirorori.xml";
    }
    std::cout << "200 kills: " << sawSmall << " loads of the old records, " << sawLarge
              << " of the new ones, " << leftovers << " temporary files left by killed saves\n";
}

// 3 000 000 lines; a build with sanitizers may set fewer (ZR_FLOOD_LINES) to stay quick.
#ifndef ZR_FLOOD_LINES
#define ZR_FLOOD_LINES 3000000
#endif
constexpr int kFloodLines = ZR_FLOOD_LINES;

TEST(FaultTest, LogFloodKeepsEveryLineOnceAcrossRotations) {
    TempDir dir;
    // One minute for the whole flood: every rotation falls in the same minute.
    ManualClock clock(Monday + EncodeTime(10, 0, 0));
    ScopedClock useClock(clock);
    const std::string logFile = dir.File("flood.log.txt");
    {
        TLogger logger(nullptr, logFile, 6);
        ASSERT_EQ(logger.MaxFileSize, 1000000);
        std::string line;
        for (int i = 0; i < kFloodLines; ++i) {
            line = "ligne ";
            line += std::to_string(i);
            logger.AddLine(line, 1);
        }
    }

    std::vector<int> seen(kFloodLines, 0);
    int rotated = 0;
    int notes = 0;
    int stops = 0;
    std::set<std::string> named;
    const std::string note = "Log, maxlines atteind le fichier est sauvegardé : ";
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().string();
        if (name != logFile) {
            ASSERT_EQ(name.rfind(logFile + "_", 0), 0u) << name;
            ++rotated;
        }
        const std::string text = ReadText(name);
        ASSERT_TRUE(text.empty() || text.size() >= 2) << name;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << name << ": a line without CR LF";
            const std::string_view view(text.data() + start, end - start);
            start = end + 2;
            if (view.empty()) {
                continue;
            }
            if (view.rfind("ligne ", 0) == 0) {
                const int index = std::stoi(std::string(view.substr(6)));
                ASSERT_GE(index, 0);
                ASSERT_LT(index, kFloodLines);
                ++seen[static_cast<std::size_t>(index)];
            } else if (view.rfind(note, 0) == 0) {
                ++notes;
                named.insert(std::string(view.substr(note.size())));
            } else if (view.rfind(" - Arrêt du log - ", 0) == 0) {
                ++stops;
            } else {
                ADD_FAILURE() << name << ": unexpected line " << view;
            }
        }
    }
    for (int i = 0; i < kFloodLines; ++i) {
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], 1) << "line " << i;
    }
    EXPECT_EQ(stops, 1);
    // Every rotation moved the file to a name of its own, within the same minute, and says so.
    EXPECT_GT(rotated, 10);
    EXPECT_EQ(notes, rotated);
    EXPECT_EQ(named.size(), static_cast<std::size_t>(rotated));
    for (const auto& name : named) {
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
    }
}

// Processes whose parent is this test and that are zombies.
std::vector<int> ZombieChildren() {
    std::vector<int> zombies;
    const int self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = ReadText((entry.path() / "stat").string());
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) {
            continue;
        }
        char state = stat[close + 2];
        const int parent = std::atoi(stat.c_str() + close + 4);
        if (parent == self && state == 'Z') {
            zombies.push_back(std::atoi(stat.c_str()));
        }
    }
    return zombies;
}

TEST(FaultTest, PassOverFailingQuickAndEndlessTasksLogsEveryStartAndLeavesNoZombie) {
    TempDir dir;
    const std::string pidFile = dir.File("endless.pid");
    const std::string endless = dir.File("endless.sh");
    test::WriteScript(endless, "echo $$ > \"" + pidFile + ".tmp\"\nmv \"" + pidFile + ".tmp\" \"" +
                                   pidFile + "\"\nexec sleep 1000");

    // 200 tasks due at the same pass: a missing program, one that ends at once, one that never
    // ends, then the same kinds again.
    std::vector<TaskRow> rows;
    std::map<std::string, bool> startable;
    rows.push_back({"endless", endless});
    for (int i = 1; i < 200; ++i) {
        const bool missing = i % 2 == 1;
        const std::string name = (missing ? "missing-" : "quick-") + std::to_string(i);
        rows.push_back({name, missing ? dir.File("no-such-program") + " " + std::to_string(i)
                                      : "/bin/true " + std::to_string(i)});
    }
    for (const auto& row : rows) {
        startable[row.name] = row.name.rfind("missing-", 0) != 0;
    }
    SaveRows(dir.Dir(), rows);

    ManualClock clock(Monday + EncodeTime(10, 0, 0));
    ScopedClock useClock(clock);
    LogCapture log(dir.File("zr.log.txt"));
    TTaskStore store(dir.Dir());
    store.RebuildTasks(true);
    ASSERT_EQ(store.Engine().TaskList()->size(), 200u);
    store.Engine().CheckTasks();

    // Each task once, in table order: a started one leaves the process line and then its own,
    // a failed one the start's failure with its reason, then its own line.
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        if (startable[row.name]) {
            expected.push_back("Lancement du process  : " + row.commandLine);
            expected.push_back("Lancement de la tâche : " + row.name);
        } else {
            expected.push_back("Impossible de lancer le process " + row.commandLine + ": " +
                               test::ForThisSystem("fichier introuvable",
                                                   SystemErrorText(2))); // ERROR_FILE_NOT_FOUND
            expected.push_back("Impossible de lancer la tâche : " + row.name);
        }
    }
    EXPECT_EQ(log.lines, expected);

    // The next pass starts nothing: every slot is done. (It may log the ends of the quick ones.)
    log.lines.clear();
    clock.AdvanceMs(60000);
    store.Engine().CheckTasks();
    for (const std::string& line : log.lines) {
        EXPECT_EQ(line.rfind("Fin de la tâche : quick-", 0), 0u) << line;
    }

    // The quick ones are reaped as the scheduler goes on; the endless one stays until stopped.
    ASSERT_TRUE(test::WaitForFile(pidFile));
    const int endlessPid = std::stoi(ReadText(pidFile));
    for (int i = 0; i < 6000 && store.Engine().RunningCount() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        store.Engine().CheckTasks();
    }
    EXPECT_EQ(store.Engine().RunningCount(), 1u);
    EXPECT_TRUE(ZombieChildren().empty());
    ASSERT_EQ(::kill(endlessPid, SIGKILL), 0);
    for (int i = 0; i < 6000 && store.Engine().RunningCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        store.Engine().CollectEndedRuns();
    }
    EXPECT_EQ(store.Engine().RunningCount(), 0u);
    EXPECT_TRUE(ZombieChildren().empty());
}

} // namespace
} // namespace zr
