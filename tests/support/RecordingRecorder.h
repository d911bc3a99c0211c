#pragma once

#include "engine/RunRecorder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr::test {

// A run recorder that keeps in memory what the engine tells it: the starts (failed ones
// included), the rows of times not run and the ends. It gives no output files and knows no
// earlier run, as a journal that has just been created.
class RecordingRecorder : public IRunRecorder {
public:
    void BeginBatch() override {}
    void EndBatch() override {}
    std::string NewOutputFile() override { return {}; }
    std::int64_t RunPlanned(const RunStart&) override {
        return static_cast<std::int64_t>(++planned);
    }
    void RunLaunched(std::int64_t, const RunStart& start) override { starts.push_back(start); }
    void RunEnded(std::int64_t, const RunEnd& end) override { ends.push_back(end); }
    void RecordNotRun(const std::vector<RunStart>& rows) override {
        notRun.insert(notRun.end(), rows.begin(), rows.end());
    }
    std::vector<StartedSlot> SlotsStartedOn(TDateTime) override { return {}; }
    std::vector<std::string> TasksLastFailed() override { return {}; }

    // The names of the tasks started since the previous call, in order; a failed start's name
    // is followed by " (échec)".
    std::vector<std::string> TakeStarts() {
        std::vector<std::string> names;
        for (std::size_t i = taken_; i < starts.size(); ++i) {
            names.push_back(starts[i].TaskName + (starts[i].Failure.empty() ? "" : " (échec)"));
        }
        taken_ = starts.size();
        return names;
    }

    std::size_t planned = 0;
    std::vector<RunStart> starts;
    std::vector<RunStart> notRun;
    std::vector<RunEnd> ends;

private:
    std::size_t taken_ = 0;
};

} // namespace zr::test
