#pragma once

#include "control/ControlHandler.h"
#include "control/ControlServer.h"
#include "platform/EventWait.h"

#include "support/TempDir.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zr::test {

// Where a test's server listens: a socket file in the test's folder, or on Windows a pipe named
// after that folder (unique per process and per folder, as the folder is).
inline std::string ControlPath(const TempDir& dir) {
#ifdef _WIN32
    return "\\\\.\\pipe\\" + dir.Path().filename().string() + "-control";
#else
    return dir / "control";
#endif
}

// An IControlHandler that answers from its fields and records each call, so a test sees what
// reached the running instance.
class RecordingHandler : public IControlHandler {
public:
    std::vector<TaskSummary> tasks;
    std::vector<RunRow> runs;
    std::map<std::int64_t, std::string> outputs;
    // RunTask refuses these as still running.
    std::vector<std::string> running;
    // History of this task name raises, as a journal that cannot be read would.
    std::string failingHistory = "boom";
    // The runs StopRun stops; any other id is refused.
    std::vector<std::int64_t> runningRuns;
    bool startsWithSession = false;
    // Stop refuses with this message when it is not empty (a window with edits not saved).
    std::string stopRefusal;

    std::vector<TaskSummary> Tasks() override {
        Record("list");
        return tasks;
    }
    std::vector<RunRow> History(std::size_t limit, const std::string& taskName) override {
        Record("history " + std::to_string(limit) + " " + taskName);
        if (taskName == failingHistory) {
            throw std::runtime_error("Journal illisible");
        }
        std::vector<RunRow> rows;
        for (const RunRow& row : runs) {
            if (rows.size() < limit && (taskName.empty() || row.TaskName == taskName)) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    std::optional<RunRow> Run(std::int64_t runId) override {
        Record("row " + std::to_string(runId));
        for (const RunRow& row : runs) {
            if (row.Id == runId) {
                return row;
            }
        }
        return std::nullopt;
    }
    std::string Output(const RunRow& row) override {
        Record("output " + std::to_string(row.Id));
        const auto it = outputs.find(row.Id);
        return it == outputs.end() ? std::string() : it->second;
    }
    ActionResult RunTask(const std::string& name) override {
        Record("run " + name);
        bool known = false;
        for (const TaskSummary& task : tasks) {
            known = known || task.Name == name;
        }
        if (!known) {
            return {false, "Tâche inconnue : " + name};
        }
        for (const std::string& busy : running) {
            if (busy == name) {
                return {false, "Tâche déjà en cours : " + name};
            }
        }
        return {true, {}};
    }
    std::vector<std::string> HistoryTaskNames() override {
        Record("names");
        std::vector<std::string> names;
        for (const RunRow& row : runs) {
            if (std::find(names.begin(), names.end(), row.TaskName) == names.end()) {
                names.push_back(row.TaskName);
            }
        }
        return names;
    }
    std::vector<std::int64_t> RunningRuns() override {
        Record("running");
        return runningRuns;
    }
    ActionResult StopRun(std::int64_t runId) override {
        Record("stop-run " + std::to_string(runId));
        if (std::find(runningRuns.begin(), runningRuns.end(), runId) != runningRuns.end()) {
            return {true, {}};
        }
        return {false, "Exécution inconnue : " + std::to_string(runId)};
    }
    ActionResult Reload() override {
        Record("reload");
        return {true, {}};
    }
    bool StartsWithSession() override {
        Record("startup");
        return startsWithSession;
    }
    ActionResult SetStartWithSession(bool enable) override {
        Record(std::string("startup ") + (enable ? "1" : "0"));
        startsWithSession = enable;
        return {true, {}};
    }
    void ShowWindow() override { Record("show"); }
    ActionResult Stop() override {
        Record("stop");
        if (!stopRefusal.empty()) {
            return {false, stopRefusal};
        }
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        return {true, {}};
    }

    std::vector<std::string> Calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // A stop was asked and not refused.
    bool StopAsked() {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    void Record(const std::string& call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    bool stopped_ = false;
};

// Hands every call to another handler, so that a test keeps the one a factory gives away.
class ForwardingHandler : public IControlHandler {
public:
    explicit ForwardingHandler(IControlHandler& target) : target_(target) {}
    std::vector<TaskSummary> Tasks() override { return target_.Tasks(); }
    std::vector<RunRow> History(std::size_t limit, const std::string& taskName) override {
        return target_.History(limit, taskName);
    }
    std::optional<RunRow> Run(std::int64_t runId) override { return target_.Run(runId); }
    std::string Output(const RunRow& row) override { return target_.Output(row); }
    std::vector<std::string> HistoryTaskNames() override { return target_.HistoryTaskNames(); }
    std::vector<std::int64_t> RunningRuns() override { return target_.RunningRuns(); }
    ActionResult RunTask(const std::string& name) override { return target_.RunTask(name); }
    ActionResult StopRun(std::int64_t runId) override { return target_.StopRun(runId); }
    ActionResult Reload() override { return target_.Reload(); }
    bool StartsWithSession() override { return target_.StartsWithSession(); }
    ActionResult SetStartWithSession(bool enable) override {
        return target_.SetStartWithSession(enable);
    }
    void ShowWindow() override { target_.ShowWindow(); }
    ActionResult Stop() override { return target_.Stop(); }

private:
    IControlHandler& target_;
};

// Runs a server's event loop on a thread of its own, as the program's loop would: OnReadable
// each time its handle is ready, until the object goes or, when given, ended() says so after a
// call (ended may destroy the server: the loop never touches it again).
class ServerLoop {
public:
    explicit ServerLoop(ControlServer& server, std::function<bool()> ended = {})
        : server_(server), ended_(std::move(ended)) {
#ifdef _WIN32
        stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (stop_ == nullptr) {
            throw std::runtime_error("CreateEvent");
        }
#else
        if (::pipe(stopPipe_) != 0) {
            throw std::runtime_error("pipe");
        }
        stop_ = stopPipe_[0];
#endif
        thread_ = std::thread([this] { Loop(); });
    }
    ~ServerLoop() {
#ifdef _WIN32
        ::SetEvent(stop_);
        thread_.join();
        ::CloseHandle(stop_);
#else
        const char byte = 0;
        (void)!::write(stopPipe_[1], &byte, 1);
        thread_.join();
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
#endif
    }
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

private:
    void Loop() {
        const std::vector<NativeWaitHandle> watched{server_.Handle(), stop_};
        while (true) {
            const std::vector<std::size_t> ready = WaitForHandles(watched, -1);
            if (std::find(ready.begin(), ready.end(), 1u) != ready.end()) {
                return;
            }
            if (!ready.empty()) {
                server_.OnReadable();
                if (ended_ && ended_()) {
                    return;
                }
            }
        }
    }

    ControlServer& server_;
    std::function<bool()> ended_;
    NativeWaitHandle stop_ = NoWaitHandle;
#ifndef _WIN32
    int stopPipe_[2] = {-1, -1};
#endif
    std::thread thread_;
};

} // namespace zr::test
