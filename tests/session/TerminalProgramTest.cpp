// The real program as a terminal user meets it: its options, a log file that follows the
// program while it runs, and the systemd user unit's command.

#include "support/EngineTestSupport.h"
#include "support/ProgramChild.h"

#include "config/TaskStore.h"
#include "data/table/Field.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::StartProgram;
using test::TempDir;
using test::WaitForExit;

// Waits until the text holds what is looked for; false after ten seconds.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A copy of the program in its own folder (its data folder) with a start-up task that appends
// a line to "started", and a task "Echo" to start by hand.
class TerminalProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(runtime_.Path(), fs::perms::owner_all);
        program_ = dir_.File("Duzizurad");
        fs::copy_file(ZR_DUZIZURAD_PATH, program_);
        TTaskStore store(dir_.Dir());
        const auto add = [&](const std::string& name, const std::string& line, bool atStart) {
            store.CDS().Append();
            store.CDSnom->SetAsString(name);
            store.CDStache->SetAsString(line);
            store.CDSactif->SetAsBoolean(true);
            store.CDSExecOnStart->SetAsBoolean(atStart);
            store.CDS().Post();
        };
        add("Demarrage", "/bin/sh -c \"echo run >> '" + dir_.File("started") + "'\"", true);
        add("Echo", "echo echo", false);
        store.Save();
    }
    void TearDown() override {
        if (instance_ > 0) {
            ::kill(instance_, SIGKILL);
            WaitForExit(instance_);
        }
    }

    struct Outcome {
        int exitCode = -1;
        std::string out;
        std::string err;
    };
    Outcome Run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {}) {
        const std::string name = dir_.File("run" + std::to_string(++runs_));
        const pid_t pid = StartProgram(program_, arguments, name + ".err", runtime_.Dir(),
                                       config_.Dir(), name + ".out", environment);
        Outcome outcome;
        outcome.exitCode = pid > 0 ? WaitForExit(pid) : -1;
        outcome.out = ReadText(name + ".out");
        outcome.err = ReadText(name + ".err");
        return outcome;
    }
    // The windowless instance, once its start-up task has run.
    void StartInstance() {
        instance_ = StartProgram(program_, {"-nogui"}, dir_.File("instance.err"), runtime_.Dir(),
                                 config_.Dir());
        ASSERT_GT(instance_, 0);
        ASSERT_TRUE(test::WaitForFile(dir_.File("started"))) << ReadText(dir_.File("instance.err"));
    }
    std::string Log() const { return ReadText(dir_.File("Duzizurad.log.txt")); }

    TempDir dir_;
    TempDir runtime_;
    TempDir config_;
    std::string program_;
    pid_t instance_ = -1;
    int runs_ = 0;
};

TEST_F(TerminalProgram, OptionsAnswerWithoutStartingAnything) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool instanceRuns;
        int exitCode;
        std::string out; // found in the standard output
        std::string err; // the standard error, whole
    };
    const std::string usage = "Usage : Duzizurad [option...]\n";
    const std::string noDisplay =
        "Aucun affichage disponible : la fenêtre de Zirorori ne peut pas s'ouvrir.\n"
        "Sans bureau, lancez « Duzizurad -nogui » pour planifier les tâches sans fenêtre.\n";
    const Case cases[] = {
        {"-h", {"-h"}, false, 0, usage, ""},
        {"--help", {"--help"}, false, 0, "  -nogui ", ""},
        {"--version", {"--version"}, false, 0, "Zirorori " ZR_VERSION "\n", ""},
        {"--list reads the task file", {"--list"}, false, 0, "Demarrage", ""},
        {"an unknown option", {"--bogus"}, false, 1, "", "Option inconnue : --bogus\n" + usage},
        {"no display", {}, false, 1, "", noDisplay},
        {"no display, -show", {"-show"}, false, 1, "", noDisplay},
        {"-? with an instance", {"-?"}, true, 0, usage, ""},
        {"--list asks the instance", {"--list"}, true, 0, "Echo", ""},
        {"an unknown option with an instance",
         {"-v"},
         true,
         1,
         "",
         "Option inconnue : -v\n" + usage},
        {"a second -nogui", {"-nogui"}, true, 1, "", "Application Zirorori déjà active\n"},
        {"a second --nogui", {"--NOGUI"}, true, 1, "", "Application Zirorori déjà active\n"},
    };
    for (const bool withInstance : {false, true}) {
        if (withInstance) {
            // Nothing so far has started the scheduler, nor written a log.
            EXPECT_FALSE(fs::exists(dir_.File("started")));
            EXPECT_FALSE(fs::exists(dir_.File("Duzizurad.log.txt")));
            StartInstance();
        }
        for (const Case& c : cases) {
            if (c.instanceRuns != withInstance) {
                continue;
            }
            SCOPED_TRACE(c.name);
            const Outcome outcome = Run(c.arguments);
            EXPECT_EQ(outcome.exitCode, c.exitCode);
            EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
            EXPECT_EQ(outcome.err, c.err);
        }
    }
    // The instance's start-up task ran once, and one scheduler wrote the log.
    EXPECT_EQ(ReadText(dir_.File("started")), "run\n");
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), " - Lancement du zirorori") == 1; })) << Log();
}

TEST_F(TerminalProgram, TheLogFileFollowsTheProgramAndSurvivesAKill) {
    StartInstance();
    // The start-up's lines are in the file while the program runs.
    ASSERT_TRUE(WaitUntil([&] {
        return Log().find(" - Lancement de la tâche : Demarrage") != std::string::npos;
    })) << Log();
    EXPECT_NE(Log().find(" - Lancement du zirorori"), std::string::npos);

    // A line written between two passes reaches the file about a second later.
    const Outcome run = Run({"-run", "Echo"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] {
        return Log().find(" - Lancement de la tâche : Echo") != std::string::npos;
    })) << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // Killed without a chance to write anything more: the file keeps every line so far.
    const std::string before = Log();
    ASSERT_EQ(::kill(instance_, SIGKILL), 0);
    EXPECT_EQ(WaitForExit(instance_), -1);
    instance_ = -1;
    const std::string after = Log();
    EXPECT_EQ(after, before);
    for (const char* line : {" - Lancement du zirorori", " - Lancement de la tâche : Demarrage",
                             " - Lancement de la tâche : Echo"}) {
        EXPECT_NE(after.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(after.find(" - Arrêt du log - "), std::string::npos);
}

// The ExecStart line of the systemd user unit, as written: the program found through PATH,
// with no display, stopped as systemd stops a service (SIGTERM).
TEST_F(TerminalProgram, TheUserUnitsCommandSchedulesWithoutADisplay) {
    std::istringstream unit(ReadText(ZR_SERVICE_UNIT));
    std::string execStart;
    for (std::string line; std::getline(unit, line);) {
        if (line.starts_with("ExecStart=")) {
            execStart = line.substr(std::string("ExecStart=").size());
        }
    }
    std::istringstream words(execStart);
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) {
        arguments.push_back(word);
    }
    ASSERT_FALSE(arguments.empty()) << "no ExecStart in " << ZR_SERVICE_UNIT;
    const std::string command = arguments.front();
    EXPECT_EQ(command.find('/'), std::string::npos) << "systemd finds a bare name in its PATH";
    arguments.erase(arguments.begin());

    // env looks the program up in the PATH it is given, as systemd looks in its own.
    arguments.insert(arguments.begin(), command);
    instance_ = StartProgram("/usr/bin/env", arguments, dir_.File("unit.err"), runtime_.Dir(),
                             config_.Dir(), {}, {"PATH=" + dir_.Dir() + ":/usr/bin:/bin"});
    ASSERT_GT(instance_, 0);
    ASSERT_TRUE(test::WaitForFile(dir_.File("started"))) << ReadText(dir_.File("unit.err"));
    ASSERT_EQ(::kill(instance_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(instance_), 0);
    instance_ = -1;
    EXPECT_EQ(ReadText(dir_.File("unit.err")), "");
    EXPECT_NE(Log().find(" - Arrêt du zirorori : signal 15 reçu"), std::string::npos) << Log();
}

} // namespace
} // namespace zr
