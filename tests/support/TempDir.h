#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zr::test {

// A fresh directory under the system's temporary folder, removed with everything in it.
// Unique per process and per object, so test processes can run side by side.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("zr-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                 std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
#ifdef _WIN32
        // A file still open elsewhere (a capture that a thread is finishing) is only marked for
        // deletion, and its folder cannot go yet: tried again for a moment.
        for (int attempt = 0; attempt < 500 && std::filesystem::exists(path_, ec); ++attempt) {
            if (!RemoveTree(path_)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
#else
        // Write access comes back first, so that read-only sub-folders can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        std::filesystem::remove_all(path_, ec);
#endif
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const {
        return path_;
    }
    // The directory with a trailing separator, as the program passes its own directory.
    std::string Dir() const {
        return path_.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    }
    // Joined as text: the name is UTF-8, whatever the system's narrow encoding.
    std::string File(const std::string& name) const {
        return Dir() + name;
    }
    std::string operator/(const std::string& name) const {
        return File(name);
    }

private:
#ifdef _WIN32
    // Removes path and all it holds, an entry at a time; false when something stays. Not
    // std::filesystem::remove_all: the MinGW library's loops for ever on a listed file that
    // vanishes before its turn, as a file marked for deletion does once its last holder closes.
    static bool RemoveTree(const std::filesystem::path& path) {
        std::error_code ec;
        bool complete = true;
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code entryError;
            if (it->symlink_status(entryError).type() == std::filesystem::file_type::directory) {
                complete = RemoveTree(it->path()) && complete;
            } else if (!std::filesystem::remove(it->path(), entryError) && entryError) {
                complete = false;
            }
        }
        std::error_code folderError;
        std::filesystem::remove(path, folderError);
        return complete && !ec && !folderError;
    }
#endif
    std::filesystem::path path_;
};

} // namespace zr::test
