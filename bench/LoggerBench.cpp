// One million log lines through WriteLog and the shared logger (date on, no memo, real file),
// against the same lines written with a plain buffered fwrite. Goal: the logger within 2x.
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/Clock.h"
#include "platform/LocalFormat.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 1'000'000;
const std::string kText = "Lancement de la tâche : Sauvegarde des documents";

using zr::test::TempDir;

void RemoveAll(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        fs::remove(entry.path(), ec);
    }
}

std::int64_t FileBytes(const std::string& dir) {
    std::int64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        total += static_cast<std::int64_t>(entry.file_size(ec));
    }
    return total;
}

// state.range(0): 1 keeps the default MaxFileSize (the file is rotated about every megabyte),
// 0 never rotates, so that the file work is the same as the plain writer's.
void BM_LoggerWriteLog(benchmark::State& state) {
    TempDir dir;
    const bool rotate = state.range(0) != 0;
    for (auto _ : state) {
        zr::Logger = std::make_unique<zr::TLogger>(nullptr, dir.Dir() + "bench.log.txt", 6);
        zr::Logger->AddDate = true;
        if (!rotate) {
            zr::Logger->MaxFileSize = std::numeric_limits<std::int32_t>::max();
        }
        for (int i = 0; i < kLines; ++i) {
            zr::WriteLog(kText);
        }
        zr::Logger.reset(); // stop line and last flush
        state.PauseTiming();
        state.counters["bytes"] = static_cast<double>(FileBytes(dir.Dir()));
        RemoveAll(dir.Dir());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_LoggerWriteLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same lines, the date-time text made again only when the second changes.
void BM_PlainFwrite(benchmark::State& state) {
    TempDir dir;
    for (auto _ : state) {
        std::FILE* file = std::fopen((dir.Dir() + "plain.log.txt").c_str(), "ab");
        if (file == nullptr) {
            state.SkipWithError("fopen");
            return;
        }
        std::int64_t second = -1;
        std::string dateText;
        for (int i = 0; i < kLines; ++i) {
            const zr::TDateTime now = zr::Now();
            const auto nowSecond = static_cast<std::int64_t>(now * 86400.0);
            if (nowSecond != second) {
                second = nowSecond;
                dateText = zr::DateTimeText(now);
            }
            std::fwrite(dateText.data(), 1, dateText.size(), file);
            std::fwrite(" - ", 1, 3, file);
            std::fwrite(kText.data(), 1, kText.size(), file);
            std::fwrite("\r\n", 1, 2, file);
        }
        std::fclose(file);
        state.PauseTiming();
        state.counters["bytes"] = static_cast<double>(FileBytes(dir.Dir()));
        RemoveAll(dir.Dir());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
