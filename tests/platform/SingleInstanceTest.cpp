#include "platform/SingleInstance.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zr {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Whether another process can take the lock: a forked child tries and reports by exit code.
bool OtherProcessAcquires(const std::string& name) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        SingleInstanceLock lock(name);
        ::_exit(lock.Acquired() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        ADD_FAILURE() << "child failed";
        return false;
    }
    return WEXITSTATUS(status) == 0;
}

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstHoldsTheLock) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    {
        SingleInstanceLock first("Zirorori");
        ASSERT_TRUE(first.Acquired());
        EXPECT_EQ(first.Path(), dir / "Zirorori");
        struct stat st {};
        ASSERT_EQ(::stat(first.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(OtherProcessAcquires("Zirorori"));
        EXPECT_TRUE(OtherProcessAcquires("Other"));
    }
    EXPECT_TRUE(OtherProcessAcquires("Zirorori"));
}

TEST(SingleInstance, LockIsFreedWhenTheHolderDies) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        SingleInstanceLock lock("Zirorori");
        const char state = lock.Acquired() ? 'y' : 'n';
        if (::write(ready[1], &state, 1) != 1) {
            ::_exit(2);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(state, 'y');
    {
        SingleInstanceLock second("Zirorori");
        EXPECT_FALSE(second.Acquired());
    }
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    SingleInstanceLock third("Zirorori");
    EXPECT_TRUE(third.Acquired());
}

TEST(SingleInstance, UntrustedPlacesAreNotUsed) {
    TempDir dir;
    // A symbolic link planted at the lock's name is not followed; the start goes on, saying
    // that the guard is off and why.
    std::filesystem::create_symlink(dir / "target", dir / "Linked");
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    SingleInstanceLock linked("Linked");
    EXPECT_TRUE(linked.Acquired());
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    EXPECT_EQ(linked.Failure().rfind("Contrôle d'instance unique désactivé : impossible d'ouvrir "
                                     "le fichier de verrou \"" +
                                         (dir / "Linked") + "\". ",
                                     0),
              0u)
        << linked.Failure();
}

// Without a usable $XDG_RUNTIME_DIR the lock lives in the user's data folder. A folder in /tmp
// that another user made first under the old fallback name changes nothing: still one instance.
TEST(SingleInstance, WithoutARuntimeFolderTheDataFolderHoldsTheLock) {
    TempDir dir;
    ScopedEnv dataHome("XDG_DATA_HOME", dir.Path().c_str());
    // The old fallback name, taken first by another user (or as a link) where it is free.
    const std::string squatted = "/tmp/zirorori-" + std::to_string(::getuid());
    const bool squat = !std::filesystem::exists(std::filesystem::symlink_status(squatted));
    if (squat) {
        std::filesystem::create_symlink(dir.Path(), squatted);
    }
    const std::string foreign = dir / "foreign";
    std::filesystem::create_directory(foreign);
    ::chown(foreign.c_str(), 65534, 65534);
    for (const char* runtimeDir :
         {static_cast<const char*>(nullptr), "relative", foreign.c_str()}) {
        SCOPED_TRACE(runtimeDir ? runtimeDir : "unset");
        ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeDir);
        SingleInstanceLock lock("Zirorori");
        EXPECT_TRUE(lock.Acquired());
        EXPECT_EQ(lock.Failure(), "");
        EXPECT_EQ(lock.Path(), dir / "zirorori/Zirorori");
        EXPECT_FALSE(OtherProcessAcquires("Zirorori"));
    }
    if (squat) {
        std::filesystem::remove(squatted);
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "zirorori").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A data folder that is a link, belongs to someone else or that others may write to is never
// used: the start goes on and the reason is given for the log.
TEST(SingleInstance, AnUntrustedDataFolderTurnsTheGuardOffWithAReason) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "linked/zirorori");
    std::filesystem::create_directories(dir / "open/zirorori");
    ::chmod((dir / "open/zirorori").c_str(), 0777);
    std::filesystem::create_directories(dir / "foreign/zirorori");
    ::chown((dir / "foreign/zirorori").c_str(), 65534, 65534);
    ::chmod((dir / "foreign/zirorori").c_str(), 0700);
    std::vector<std::string> homes = {dir / "linked", dir / "open"};
    if (::getuid() != 65534) {
        homes.push_back(dir / "foreign");
    }
    for (const std::string& home : homes) {
        SCOPED_TRACE(home);
        ScopedEnv dataHome("XDG_DATA_HOME", home.c_str());
        SingleInstanceLock lock("Zirorori");
        EXPECT_TRUE(lock.Acquired());
        EXPECT_EQ(lock.Failure(), "Contrôle d'instance unique désactivé : le dossier \"" + home +
                                      "/zirorori\" n'est pas un dossier privé de l'utilisateur "
                                      "(lien, autre propriétaire ou écriture permise à d'autres)");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "open/zirorori"));
}

} // namespace
} // namespace zr
