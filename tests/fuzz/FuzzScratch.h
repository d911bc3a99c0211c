#pragma once

// A private scratch directory for one fuzzing process: under $ZR_FUZZ_SCRATCH when set (the
// fuzz script points it into its own temporary folder and removes that), else on /dev/shm when
// it is there (no disk writes for the millions of inputs), else under the system's temporary
// folder. libFuzzer may end the process without running exit handlers, so the directories of
// earlier processes that are gone are removed when a new one starts.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zr::fuzz {

inline std::filesystem::path ScratchBase() {
    if (const char* base = std::getenv("ZR_FUZZ_SCRATCH"); base != nullptr && *base != 0) {
        return base;
    }
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0) {
        return shm;
    }
    return std::filesystem::temp_directory_path();
}

inline const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path base = ScratchBase();
        std::error_code error;
        std::filesystem::create_directories(base, error);
        const std::string prefix = "zr-fuzz-";
        for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
            const std::string name = entry.path().filename().string();
            const std::string pid = name.substr(std::min(name.size(), prefix.size()));
            if (name.rfind(prefix, 0) == 0 && !pid.empty() &&
                pid.find_first_not_of("0123456789") == std::string::npos &&
                !std::filesystem::exists("/proc/" + pid, error)) {
                std::filesystem::remove_all(entry.path(), error);
            }
        }
        std::filesystem::path path = base / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(path, error);
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDir(), ignored);
        });
        return path;
    }();
    return dir;
}

// The directory with a trailing separator.
inline std::string ScratchDirText() {
    return ScratchDir().string() + "/";
}

inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Empties the scratch directory between inputs.
inline void ClearScratch() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace zr::fuzz
