#include "platform/SingleInstance.h"
#include "support/PlatformTempDir.h"
#include "support/ScopedEnv.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // A symbolic link planted at the lock's name is not followed; the start is not blocked.
    std::filesystem::create_symlink(dir / "target", dir / "Linked");
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    SingleInstanceLock linked("Linked");
    EXPECT_TRUE(linked.Acquired());
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));

    // A relative runtime folder is ignored in favour of the private folder.
    const std::string name = "zr-test-" + std::to_string(::getpid());
    ScopedEnv relative("XDG_RUNTIME_DIR", "relative");
    {
        SingleInstanceLock lock(name);
        EXPECT_TRUE(lock.Acquired());
        const std::string expected = "/tmp/zirorori-" + std::to_string(::getuid());
        EXPECT_EQ(lock.Path(), expected + "/" + name);
        struct stat st {};
        ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(OtherProcessAcquires(name));
        ::unlink(lock.Path().c_str());
    }

    // A runtime folder owned by someone else is not trusted either.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(dir / "foreign");
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
        ScopedEnv foreign("XDG_RUNTIME_DIR", (dir / "foreign").c_str());
        SingleInstanceLock lock(name);
        EXPECT_TRUE(lock.Acquired());
        EXPECT_EQ(lock.Path().rfind("/tmp/zirorori-", 0), 0u) << lock.Path();
        ::unlink(lock.Path().c_str());
    }
}

} // namespace
} // namespace zr
