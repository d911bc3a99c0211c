// The exclusive lock on one file: two real processes meet on it, a dead holder frees it, and a
// lock file that cannot be trusted or created is a failure with its reason, never a lock held.
#include "platform/FileLock.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::OrdinaryUid;
using test::TempDir;

// A child process that takes the lock and holds it until killed.
class Holder {
public:
    explicit Holder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ExclusiveFileLock lock(path);
            const char state = lock.State() == ExclusiveFileLock::Outcome::Held ? 'y' : 'n';
            if (::write(ready[1], &state, 1) != 1) {
                ::_exit(2);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        if (pid_ > 0 && ::read(ready[0], &state_, 1) != 1) {
            state_ = 0;
        }
        ::close(ready[0]);
    }
    ~Holder() { Kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Holds() const { return state_ == 'y'; }
    void Kill() {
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

TEST(FileLock, OneHolderAtATimeAndADeadHolderFreesIt) {
    TempDir dir;
    const std::string path = dir / "Zirorori.xml.lock";
    Holder holder(path);
    ASSERT_TRUE(holder.Holds());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        ExclusiveFileLock second(path);
        EXPECT_EQ(second.State(), ExclusiveFileLock::Outcome::HeldElsewhere);
        EXPECT_EQ(second.Failure(), "");
    }
    holder.Kill();
    ExclusiveFileLock third(path);
    EXPECT_EQ(third.State(), ExclusiveFileLock::Outcome::Held);
    // Two opens in one process exclude each other too.
    ExclusiveFileLock fourth(path);
    EXPECT_EQ(fourth.State(), ExclusiveFileLock::Outcome::HeldElsewhere);
}

struct LockCase {
    const char* name;
    // Builds the case in folder (the superuser's or the runner's); the lock is folder/"lock".
    std::function<void(const fs::path& folder)> make;
    ExclusiveFileLock::Outcome expected;
    // A part of the reason when the lock failed.
    const char* reason;
};

class LockPlaces : public ::testing::TestWithParam<LockCase> {};

// Checked by an ordinary user's child, so that the modes apply.
TEST_P(LockPlaces, ALockThatCannotBeTrustedIsAFailureWithItsReason) {
    const LockCase& c = GetParam();
    TempDir dir;
    const fs::path folder = dir.Path() / "data";
    fs::create_directories(folder);
    ::chown(folder.c_str(), OrdinaryUid, OrdinaryUid);
    c.make(folder);
    const test::ChildResult child = test::RunAsOrdinaryUser([&](std::string& report) {
        ExclusiveFileLock lock((folder / "lock").string());
        report = lock.Failure();
        return static_cast<int>(lock.State());
    });
    EXPECT_EQ(child.status, static_cast<int>(c.expected)) << child.report;
    EXPECT_NE(child.report.find(c.reason), std::string::npos) << child.report;
    EXPECT_FALSE(fs::exists(folder / "target"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockPlaces,
    ::testing::Values(
        LockCase{"own_folder", [](const fs::path&) {}, ExclusiveFileLock::Outcome::Held, ""},
        LockCase{"link_at_its_name",
                 [](const fs::path& f) { fs::create_symlink(f / "target", f / "lock"); },
                 ExclusiveFileLock::Outcome::Failed, "impossible d'ouvrir le fichier de verrou"},
        LockCase{"folder_not_writable", [](const fs::path& f) { ::chmod(f.c_str(), 0500); },
                 ExclusiveFileLock::Outcome::Failed, "impossible d'ouvrir le fichier de verrou"},
        LockCase{"own_file_in_a_folder_no_longer_writable",
                 [](const fs::path& f) {
                     std::ofstream(f / "lock").flush();
                     ::chown((f / "lock").c_str(), OrdinaryUid, OrdinaryUid);
                     ::chmod((f / "lock").c_str(), 0400);
                     ::chmod(f.c_str(), 0500);
                 },
                 ExclusiveFileLock::Outcome::Held, ""},
        LockCase{"another_accounts_file",
                 [](const fs::path& f) {
                     std::ofstream(f / "lock").flush();
                     ::chown((f / "lock").c_str(), 1, 1);
                     ::chmod((f / "lock").c_str(), 0644);
                 },
                 ExclusiveFileLock::Outcome::Failed,
                 "n'est pas un fichier ordinaire appartenant à l'utilisateur"}),
    [](const ::testing::TestParamInfo<LockCase>& row) { return row.param.name; });

} // namespace
} // namespace zr
