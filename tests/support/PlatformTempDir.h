/*
 * Gives a test its own directory for the lifetime of an object and deletes the tree when that
 * object goes.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace zr::test {

// A fresh directory under the system temp folder, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ =
                base / ("zr-platform-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
            // False means the name already exists, so another random number is drawn; other
            // failures throw and end the loop.
            if (std::filesystem::create_directory(path_)) {
                break;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        // Restore write access so read-only sub-folders can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Access is added while the walk stands on the folder, before the increment descends
            // into it.
            if (it->is_directory(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same directory a second time, possibly while the other object still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace zr::test
