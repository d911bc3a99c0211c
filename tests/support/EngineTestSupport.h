#pragma once

#include "support/TempDir.h"
#include "support/TestCommands.h"
#include "support/TestFiles.h"

// Helpers shared by the engine and store tests: a fresh temporary directory per test, a shared
// logger whose lines are recorded, task definitions and the wait for the engine's runs.

#include "engine/TaskDefinition.h"
#include "engine/TaskEngine.h"
#include "log/Log.h"
#include "log/LogView.h"
#include "log/Logger.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zr::test {

// Installs the shared logger for the test's lifetime (no date, every level) and records every
// line it shows.
class LogCapture : public ILogView {
public:
    explicit LogCapture(const std::string& logFile) {
        Logger = std::make_unique<TLogger>(nullptr, logFile, 6);
        Logger->AddDate = false;
        Logger->Memo = this;
    }
    ~LogCapture() override {
        Logger->Memo = nullptr;
        Logger.reset();
    }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void Clear() override {}

    std::vector<std::string> lines;
};

// Waits until a file exists (children write their result through a rename, so it is whole).
// Gives up after a minute, far beyond any normal run.
inline bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until a file is gone. On Wine a removed file that a child that has just ended held
// open can stay a moment, marked for deletion. Gives up after a minute.
inline bool WaitForNoFile(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        if (!std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// An executable script: a shell script, or on Windows a batch file (see ScriptFile) whose
// lines are not echoed.
inline void WriteScript(const std::string& path, const std::string& body) {
#ifdef _WIN32
    std::string lines = "@echo off\r\n";
    for (const char c : body + "\n") {
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    WriteText(path, lines);
#else
    WriteText(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
#endif
}

// An active task with up to three times, started at start-up when execOnStart.
inline TaskDefinition Task(std::string name, std::string commandLine,
                           std::vector<TDateTime> times = {}, bool execOnStart = false) {
    TaskDefinition task;
    task.Name = std::move(name);
    task.CommandLine = std::move(commandLine);
    for (std::size_t i = 0; i < times.size() && i < task.Times.size(); ++i) {
        task.Times[i] = times[i];
    }
    task.Active = true;
    task.ExecOnStart = execOnStart;
    return task;
}

// Collects the engine's runs until none is left; false after a minute, far beyond any run of
// the tests.
inline bool WaitForRunsToEnd(TTaskEngine& engine) {
    for (int i = 0; i < 6000; ++i) {
        engine.CollectEndedRuns();
        if (engine.RunningCount() == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace zr::test
