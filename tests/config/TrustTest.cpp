// Tasks run as the user: a task file or legacy file somebody else could have written is neither
// loaded nor replaced, and the user is told why. One scheduler per task file: the lock beside it
// is taken before the file is read, and a lock that cannot be taken stops the start.
#include "support/ChildProcess.h"
#include "support/EngineTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include "config/Scheduler.h"
#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "platform/DataDirectory.h"
#include "platform/Files.h"
#include "support/WindowlessPasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::OrdinaryUid;
using test::TempDir;

// Standard error goes to a file while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written, once standard error is back.
    std::string Text() {
        Restore();
        return test::ReadText(path_);
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::string path_;
    int saved_ = -1;
};

// A task file holding one task, written by the store.
void WriteOneTask(const std::string& directory) {
    TTaskStore store(directory);
    store.CDS().Insert();
    store.CDSnom->SetAsString("Leur tâche");
    store.CDSactif->SetAsBoolean(true);
    store.CDSExecOnStart->SetAsBoolean(true);
    store.CDStache->SetAsString("true");
    store.CDS().Post();
    store.Save();
}

struct RefusedCase {
    const char* name;
    // Makes the refused file in data (the child's own folder); root is the test's folder.
    std::function<void(const fs::path& root, const fs::path& data)> make;
    // The file that must stay as it is.
    const char* file;
    // How the message starts, and a part of the reason.
    const char* message;
    const char* reason;
};

const char* const TaskFileRefused = "Fichier de tâches refusé : ";
const char* const LegacyRefused = "Ancien fichier de paramètres refusé : ";

class RefusedFiles : public ::testing::TestWithParam<RefusedCase> {};

// Checked by an ordinary user's child (the data folder is its own), through the store, the
// windowless run and a save.
TEST_P(RefusedFiles, AreNeitherLoadedNorReplacedAndTheUserIsTold) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const fs::path data = dir.Path() / "data";
    fs::create_directories(data);
    ::chown(data.c_str(), OrdinaryUid, OrdinaryUid);
    c.make(dir.Path(), data);
    const fs::path file = data / c.file;
    const std::string before = test::ReadText(file.string());
    const std::string marker = (dir.Path() / "started").string();

    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        std::string refusal;
        {
            TTaskStore store(data.string());
            if (store.CDS().RecordCount() != 0 || store.Refusals().size() != 1) {
                report = "loaded " + std::to_string(store.CDS().RecordCount());
                return 1;
            }
            refusal = store.Refusals()[0];
            try {
                store.Save();
                if (std::string(c.file) == "Zirorori.xml") {
                    report = "saved over the refused file";
                    return 2;
                }
            } catch (const FileError& e) {
                if (e.what() != refusal) {
                    report = std::string("save: ") + e.what();
                    return 3;
                }
                if (std::string(c.file) != "Zirorori.xml") {
                    report = "a new task file was refused";
                    return 4;
                }
            }
            fs::remove(data / "Zirorori.xml.lock");
            if (std::string(c.file) != "Zirorori.xml") {
                fs::remove(data / "Zirorori.xml");
            }
        }
        // The windowless run says it on standard error and in the log.
        StderrCapture errors((data / "errors.txt").string());
        LogCapture log((data / "log.txt").string());
        if (!test::RunWindowlessPasses(data.string(), 1, {}, std::cerr)) {
            report = "headless run refused";
            return 5;
        }
        report = refusal + "\n" + errors.Text() + (log.lines.empty() ? "" : log.lines[0]);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report;
    const std::string refusal = child.report.substr(0, child.report.find('\n'));
    EXPECT_EQ(refusal.rfind(c.message, 0), 0u) << refusal;
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    const std::string end = c.message == TaskFileRefused ? ". Il n'est ni chargé ni remplacé."
                                                         : ". Il n'est ni lu ni déplacé.";
    EXPECT_EQ(refusal.substr(refusal.size() - std::min(refusal.size(), end.size())), end);
    EXPECT_EQ(child.report, refusal + "\n" + refusal + "\n" + refusal);
    EXPECT_EQ(test::ReadText(file.string()), before);
    EXPECT_FALSE(fs::exists(data / "Shedule.ini.old.ini"));
    for (const auto& entry : fs::directory_iterator(data)) {
        EXPECT_NE(entry.path().filename().string().rfind(".Zirorori.xml.", 0), 0u)
            << "left behind: " << entry.path();
    }
}

void Own(const fs::path& path, mode_t mode) {
    ::lchown(path.c_str(), OrdinaryUid, OrdinaryUid);
    ::chmod(path.c_str(), mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFiles,
    ::testing::Values(
        RefusedCase{"task_file_writable_by_all",
                    [](const fs::path&, const fs::path& d) {
                        WriteOneTask(d.string());
                        Own(d / "Zirorori.xml", 0666);
                    },
                    "Zirorori.xml", TaskFileRefused, "Zirorori.xml\" est modifiable par tous"},
        RefusedCase{"task_file_writable_by_a_shared_group",
                    [](const fs::path&, const fs::path& d) {
                        WriteOneTask(d.string());
                        Own(d / "Zirorori.xml", 0660);
                    },
                    "Zirorori.xml", TaskFileRefused, "Zirorori.xml\" est modifiable par le groupe"},
        RefusedCase{"task_file_of_another_account",
                    [](const fs::path&, const fs::path& d) {
                        WriteOneTask(d.string());
                        ::chmod((d / "Zirorori.xml").c_str(), 0644);
                    },
                    "Zirorori.xml", TaskFileRefused,
                    "Zirorori.xml\" appartient à un autre utilisateur"},
        RefusedCase{"task_file_linked_to_another_accounts_folder",
                    [](const fs::path& r, const fs::path& d) {
                        fs::create_directories(r / "theirs");
                        WriteOneTask((r / "theirs").string());
                        Own(r / "theirs/Zirorori.xml", 0644);
                        fs::create_symlink(r / "theirs/Zirorori.xml", d / "Zirorori.xml");
                    },
                    "Zirorori.xml", TaskFileRefused, "/theirs\" appartient à un autre utilisateur"},
        RefusedCase{"legacy_file_writable_by_all",
                    [](const fs::path&, const fs::path& d) {
                        test::WriteText((d / "Shedule.ini").string(),
                                        "[general]\nCommandLine=true\n");
                        Own(d / "Shedule.ini", 0666);
                    },
                    "Shedule.ini", LegacyRefused, "Shedule.ini\" est modifiable par tous"},
        RefusedCase{
            "legacy_file_of_another_account",
            [](const fs::path&, const fs::path& d) {
                test::WriteText((d / "Shedule.ini").string(), "[general]\nCommandLine=true\n");
            },
            "Shedule.ini", LegacyRefused, "Shedule.ini\" appartient à un autre utilisateur"}),
    [](const ::testing::TestParamInfo<RefusedCase>& row) { return row.param.name; });

// A scheduler in another process, holding its task file's lock until killed.
class OtherScheduler {
public:
    explicit OtherScheduler(const std::string& directory) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char state = 'n';
            try {
                TScheduler scheduler(directory);
                state = 'y';
                if (::write(ready[1], &state, 1) != 1) {
                    ::_exit(2);
                }
                for (;;) {
                    ::pause();
                }
            } catch (const std::exception&) {
                if (::write(ready[1], &state, 1) != 1) {
                    ::_exit(2);
                }
                ::_exit(1);
            }
        }
        ::close(ready[1]);
        if (pid_ > 0 && ::read(ready[0], &state_, 1) != 1) {
            state_ = 0;
        }
        ::close(ready[0]);
    }
    ~OtherScheduler() { Stop(); }
    OtherScheduler(const OtherScheduler&) = delete;
    OtherScheduler& operator=(const OtherScheduler&) = delete;

    bool Running() const { return state_ == 'y'; }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    char state_ = 0;
};

// While another process schedules the task file, a second scheduler stops before reading it
// (the legacy file it would convert stays where it is); once that process is gone, it starts.
TEST(SchedulerLock, ASecondSchedulerOfTheTaskFileStopsBeforeReadingIt) {
    TempDir dir;
    OtherScheduler other(dir.Dir());
    ASSERT_TRUE(other.Running());
    const std::string legacy = "[general]\nCommandLine=true\n";
    test::WriteText(dir.File("Shedule.ini"), legacy);

    try {
        TScheduler second(dir.Dir());
        ADD_FAILURE() << "a second scheduler started";
    } catch (const SchedulerRefused& e) {
        EXPECT_TRUE(e.AlreadyRunning());
        EXPECT_EQ(std::string(e.what()), "Application Zirorori déjà active");
    }
    {
        StderrCapture errors(dir.File("errors.txt"));
        LogCapture log(dir.File("log.txt"));
        int passes = 0;
        EXPECT_FALSE(test::RunWindowlessPasses(
            dir.Dir(), 2, [&] { ++passes; }, std::cerr));
        EXPECT_EQ(passes, 0);
        EXPECT_EQ(log.lines, std::vector<std::string>{"Application Zirorori déjà active"});
        EXPECT_EQ(errors.Text(), "Application Zirorori déjà active\n");
    }
    EXPECT_EQ(test::ReadText(dir.File("Shedule.ini")), legacy);
    EXPECT_FALSE(fs::exists(dir.File("Zirorori.xml")));

    other.Stop();
    TScheduler next(dir.Dir());
    EXPECT_EQ(next.Store().CDS().RecordCount(), 1);
}

struct LockFailureCase {
    const char* name;
    std::function<void(const fs::path& data)> make;
};

class SchedulerLockFailure : public ::testing::TestWithParam<LockFailureCase> {};

// A lock that cannot be taken stops the start with a message naming the lock file, rather than
// risk every task starting twice; the task file is not read. Run by an ordinary user's child.
TEST_P(SchedulerLockFailure, StopsTheStartWithTheReasonAndTheFile) {
    const LockFailureCase& c = GetParam();
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const fs::path data = dir.Path() / "data";
    fs::create_directories(data);
    ::chown(data.c_str(), OrdinaryUid, OrdinaryUid);
    test::WriteText((data / "Shedule.ini").string(), "[general]\nCommandLine=true\n");
    ::chown((data / "Shedule.ini").c_str(), OrdinaryUid, OrdinaryUid);
    c.make(data);
    const std::string lockFile = (data / "Zirorori.xml.lock").string();

    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        try {
            TScheduler scheduler(data.string());
            report = "started";
            return 1;
        } catch (const SchedulerRefused& e) {
            report = e.what();
            return e.AlreadyRunning() ? 2 : 0;
        }
    });
    ASSERT_EQ(child.status, 0) << child.report;
    const std::string start =
        "Planification refusée : le verrou du fichier de tâches \"" + lockFile + "\"";
    EXPECT_EQ(child.report.rfind(start, 0), 0u) << child.report;
    EXPECT_NE(child.report.find("une seconde fois."), std::string::npos) << child.report;
    EXPECT_TRUE(fs::exists(data / "Shedule.ini"));
    EXPECT_FALSE(fs::exists(data / "Zirorori.xml"));
    EXPECT_FALSE(fs::exists(data / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerLockFailure,
    ::testing::Values(LockFailureCase{"link_at_the_lock_name",
                                      [](const fs::path& d) {
                                          fs::create_symlink(d / "elsewhere",
                                                             d / "Zirorori.xml.lock");
                                          ::lchown((d / "Zirorori.xml.lock").c_str(), OrdinaryUid,
                                                   OrdinaryUid);
                                      }},
                      LockFailureCase{"folder_not_writable",
                                      [](const fs::path& d) { ::chmod(d.c_str(), 0555); }}),
    [](const ::testing::TestParamInfo<LockFailureCase>& row) { return row.param.name; });

// A task file holding one start-up task with commandLine, written by the store.
void WriteStartupTask(const fs::path& directory, const std::string& commandLine) {
    TTaskStore store(directory.string());
    store.CDS().Insert();
    store.CDSnom->SetAsString("Au démarrage");
    store.CDSactif->SetAsBoolean(true);
    store.CDSExecOnStart->SetAsBoolean(true);
    store.CDStache->SetAsString(commandLine);
    store.CDS().Post();
    store.Save();
}

// The data folder named through a link that another account owns and turns, as fast as it can,
// between the user's folder and its own, while the program starts over and over: every start
// refuses the folder, so the other account's start-up task never runs as the user.
TEST(LinkedDataFolder, ALinkOfAnotherAccountIsRefusedEvenWhileItTurns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's link needs the superuser";
    }
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    // A folder where everybody may add entries, as /tmp or a team folder.
    const fs::path shared = dir.Path() / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path mine = dir.Path() / "mine";
    fs::create_directories(mine);
    ::chmod(mine.c_str(), 0700);
    WriteStartupTask(mine, "true");
    const fs::path theirs = dir.Path() / "theirs";
    const fs::path ran = dir.Path() / "ran";
    fs::create_directories(theirs);
    WriteStartupTask(theirs, "touch " + ran.string());
    fs::remove(theirs / "Zirorori.xml.lock");
    for (const auto& entry : fs::recursive_directory_iterator(theirs)) {
        ::lchown(entry.path().c_str(), OrdinaryUid, OrdinaryUid);
    }
    ::chown(theirs.c_str(), OrdinaryUid, OrdinaryUid);

    // Where a refused program folder sends the program: not the superuser's own home.
    test::ScopedEnv dataHome("XDG_DATA_HOME", (dir.Path() / "home").c_str());
    const fs::path link = shared / "zirorori";
    const pid_t turner = ::fork();
    if (turner == 0) {
        if (!test::BecomeOrdinaryUser()) {
            ::_exit(98);
        }
        const std::string next = (shared / "next").string();
        for (unsigned i = 0;; ++i) {
            ::unlink(next.c_str());
            if (::symlink((i % 2 ? theirs : mine).c_str(), next.c_str()) == 0) {
                ::rename(next.c_str(), link.c_str());
            }
        }
    }
    while (!fs::is_symlink(fs::symlink_status(link))) {
        ::usleep(1000);
    }
    constexpr int Starts = 300;
    int refused = 0;
    std::string accepted;
    for (int i = 0; i < Starts; ++i) {
        const DataFolderChoice choice = DataDirectory(link.string());
        if (choice.ProgramFolderRefusal.find("passe par un lien de ") != std::string::npos) {
            ++refused;
            continue;
        }
        // Accepted: the start runs its start-up task, as the program would.
        accepted = choice.Directory + " " + choice.ProgramFolderRefusal;
        LogCapture log((dir.Path() / "log.txt").string());
        test::RunWindowlessPasses(choice.Directory, 1, {}, std::cerr);
    }
    ::kill(turner, SIGKILL);
    ::waitpid(turner, nullptr, 0);
    EXPECT_EQ(refused, Starts) << accepted;
    EXPECT_FALSE(fs::exists(ran));
}

} // namespace
} // namespace zr
