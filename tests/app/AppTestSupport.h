#pragma once

#include "support/TempDir.h"
#include "support/TestCommands.h"
#include "support/TestFiles.h"

#include "app/DialogService.h"
#include "config/TaskStore.h"
#include "data/table/Field.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/DateTime.h"
#include "session/Session.h"
#include "support/SessionAccess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

// A failed comparison shows the text rather than its UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace zr::test {

// Processes events until condition holds or a generous limit passes (children started by the
// program need time on a loaded machine). True when the condition held.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One task of a task file written through the store.
struct TaskSpec {
    TaskSpec(std::string nom_, std::string tache_, std::optional<bool> actif_ = true,
             bool execOnStart_ = false, std::optional<TDateTime> h1_ = {},
             std::optional<TDateTime> h2_ = {})
        : nom(std::move(nom_)), tache(std::move(tache_)), actif(actif_), execOnStart(execOnStart_),
          h1(h1_), h2(h2_) {}
    std::string nom;
    std::string tache;
    std::optional<bool> actif = true;
    bool execOnStart = false;
    std::optional<TDateTime> h1;
    std::optional<TDateTime> h2;
};

// Writes "Zirorori.xml" in directory with the given tasks.
inline void WriteTaskFile(const std::string& directory, const std::vector<TaskSpec>& tasks) {
    TTaskStore store(directory);
    for (const TaskSpec& task : tasks) {
        store.CDS().Append();
        store.CDSnom->SetAsString(task.nom);
        store.CDStache->SetAsString(task.tache);
        if (task.actif) {
            store.CDSactif->SetAsBoolean(*task.actif);
        }
        store.CDSExecOnStart->SetAsBoolean(task.execOnStart);
        if (task.h1) {
            store.CDSH1->SetAsDateTime(*task.h1);
        }
        if (task.h2) {
            store.CDSH2->SetAsDateTime(*task.h2);
        }
        store.CDS().Post();
    }
    store.Save();
}

// A script in directory that writes "run" into marker: a shell script, a batch file on Windows.
inline std::string MarkerCommand(const TempDir& dir, const std::string& marker) {
#ifdef _WIN32
    const std::string script = dir.File("touch_" + marker + ".bat");
    WriteText(script, "@echo run> \"" + dir.File(marker) + "\"\r\n");
    return "cmd /c \"" + script + "\"";
#else
    const std::string script = dir.File("touch_" + marker + ".sh");
    WriteText(script, "#!/bin/sh\necho run > '" + dir.File(marker) + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return "/bin/sh " + script;
#endif
}

#ifdef _WIN32
// The user's registry hive (HKEY_CURRENT_USER, where the Run key of the start-up entry is) sent
// to a key of its own for this process while the object lives, then deleted: a test never
// reads or changes the user's real entries.
class PrivateUserHive {
public:
    PrivateUserHive() {
        const std::wstring name =
            L"Software\\Zirorori tests\\" + std::to_wstring(::GetCurrentProcessId());
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr) == ERROR_SUCCESS) {
            ::RegOverridePredefKey(HKEY_CURRENT_USER, key);
            ::RegCloseKey(key);
            name_ = name;
        }
    }
    ~PrivateUserHive() {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (!name_.empty()) {
            ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
        }
    }
    PrivateUserHive(const PrivateUserHive&) = delete;
    PrivateUserHive& operator=(const PrivateUserHive&) = delete;

private:
    std::wstring name_;
};
#endif

// Per-test environment: private autostart (on Windows a private registry hive) and runtime
// folders, no queued answers, and the shared logger flushed into the test's folder before it
// goes.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(config_.Path());
        std::filesystem::create_directories(runtime_.Path());
        std::filesystem::permissions(runtime_.Path(), std::filesystem::perms::owner_all);
        qputenv("XDG_CONFIG_HOME", config_.Path().string().c_str());
        qputenv("XDG_RUNTIME_DIR", runtime_.Path().string().c_str());
        DialogService::Reset();
#ifdef _WIN32
        hive_ = std::make_unique<PrivateUserHive>();
#endif
    }
    void TearDown() override {
        session_.reset();
        Logger.reset();
        DialogService::Reset();
#ifdef _WIN32
        hive_.reset();
#endif
    }

    // A session of the test's folder as main() makes it, with the options of arguments; the
    // session made before goes first (one scheduler per task file), so the window or frame
    // showing it must be gone.
    Session& NewSession(const QStringList& arguments = {},
                        std::vector<std::string> startupNotices = {}) {
        session_.reset();
        std::vector<std::string> options;
        for (const QString& argument : arguments) {
            options.push_back(argument.toStdString());
        }
        session_ = std::make_unique<Session>(dir_.Dir(), ParseSessionOptions(options),
                                             std::move(startupNotices));
        return *session_;
    }

    // Inside the session NewSession made.
    TTaskEngine& Engine() {
        return SessionAccess::Engine(*session_);
    }
    TRunJournal* Journal() {
        return SessionAccess::Journal(*session_);
    }

    // Texts of the boxes shown so far.
    static std::vector<QString> Shown() {
        std::vector<QString> texts;
        for (const MessageBoxRequest& request : DialogService::History()) {
            texts.push_back(request.text);
        }
        return texts;
    }

    std::string AutostartEntry() const {
        return config_.File("autostart/Zirorori.desktop");
    }

    // Whether the program's start-up entry is there: the desktop file, or on Windows the value
    // of the Run key.
    bool AutostartRegistered() const {
#ifdef _WIN32
        return ::RegGetValueW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Zirorori",
                              RRF_RT_REG_SZ, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
#else
        return std::filesystem::exists(AutostartEntry());
#endif
    }

    TempDir dir_;
    TempDir config_;
    TempDir runtime_;
    std::unique_ptr<Session> session_;
#ifdef _WIN32
    std::unique_ptr<PrivateUserHive> hive_;
#endif
};

} // namespace zr::test
