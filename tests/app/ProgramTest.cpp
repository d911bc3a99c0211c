// The real program: started from a folder holding its task file, it runs the start-up task;
// a second start ends at once; SIGTERM stops it cleanly with its log written.
#include "AppTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace zr::test {
namespace {

class ProgramTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        program_ = dir_.File("Duzizurad");
        std::filesystem::copy_file(ZR_DUZIZURAD_PATH, program_);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config_.Path().string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.Path().string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        for (QProcess* process : {&first_, &second_}) {
            process->setProcessEnvironment(environment);
            process->setWorkingDirectory(QString::fromStdString(runtime_.Path().string()));
        }
    }
    void TearDown() override {
        for (QProcess* process : {&first_, &second_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(30000);
            }
        }
        AppTest::TearDown();
    }

    std::string program_;
    TempDir home_;
    QProcess first_;
    QProcess second_;
};

TEST_F(ProgramTest, RunsStartUpTaskRefusesASecondStartAndStopsOnSigterm) {
    WriteTaskFile(dir_.Dir(), {{"Demarrage", MarkerCommand(dir_, "started"), true, true}});

    first_.start(QString::fromStdString(program_), {});
    ASSERT_TRUE(first_.waitForStarted(30000));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.File("started")); }, 60000))
        << first_.readAllStandardError().toStdString();

    second_.start(QString::fromStdString(program_), {"-show"});
    ASSERT_TRUE(second_.waitForFinished(60000));
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second_.readAllStandardError())
                    .contains("Application Zirorori déjà active"));
    EXPECT_EQ(first_.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
    ASSERT_TRUE(first_.waitForFinished(60000));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);

    // The lines held in memory reached the log file, and only the first start wrote any.
    const std::string log = ReadText(dir_.File("Duzizurad.log.txt"));
    EXPECT_NE(log.find(" - Lancement du zirorori"), std::string::npos) << log;
    EXPECT_EQ(log.find("Lancement du zirorori"), log.rfind("Lancement du zirorori")) << log;
    EXPECT_NE(log.find("Lancement du process  : " + MarkerCommand(dir_, "started")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Lancement de la tâche : Demarrage"), std::string::npos) << log;
}

// Two starts whose environments differ (a session's runtime folder, and none, as from ssh or
// cron) still meet on the task file's own lock: the second ends without scheduling anything.
TEST_F(ProgramTest, ASecondStartFromAnotherEnvironmentStillFindsTheFirst) {
    WriteTaskFile(dir_.Dir(), {{"Demarrage", MarkerCommand(dir_, "started"), true, true}});
    QProcessEnvironment other = second_.processEnvironment();
    other.remove("XDG_RUNTIME_DIR");
    other.insert("HOME", QString::fromStdString(home_.Path().string()));
    second_.setProcessEnvironment(other);

    first_.start(QString::fromStdString(program_), {});
    ASSERT_TRUE(first_.waitForStarted(30000));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.File("started")); }, 60000))
        << first_.readAllStandardError().toStdString();
    std::filesystem::remove(dir_.File("started"));

    second_.start(QString::fromStdString(program_), {});
    ASSERT_TRUE(second_.waitForFinished(60000));
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second_.readAllStandardError())
                    .contains("Application Zirorori déjà active"));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("started")));
    EXPECT_EQ(first_.state(), QProcess::Running);
}

// A copy of the program in a folder that everybody may write: the tasks found there are not
// run; the program uses the user's own folder and says so in its log.
TEST_F(ProgramTest, AProgramFolderOthersMayWriteIsIgnored) {
    WriteTaskFile(dir_.Dir(), {{"Demarrage", MarkerCommand(dir_, "started"), true, true}});
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::all);
    QProcessEnvironment environment = first_.processEnvironment();
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home_.Path().string()));
    first_.setProcessEnvironment(environment);

    first_.start(QString::fromStdString(program_), {});
    ASSERT_TRUE(first_.waitForStarted(30000));
    const std::string data = home_.File("zirorori/");
    const std::string log = data + "Duzizurad.log.txt";
    ASSERT_TRUE(
        WaitFor([&] { return std::filesystem::exists(data + "Zirorori.history.db"); }, 60000))
        << first_.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
    ASSERT_TRUE(first_.waitForFinished(60000));
    const std::string text = ReadText(log);
    EXPECT_NE(text.find("Dossier du programme ignoré : le dossier \"" + dir_.Path().string() +
                        "\" est modifiable par tous"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Dossier des données : " + data), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("started")));
}

} // namespace
} // namespace zr::test
