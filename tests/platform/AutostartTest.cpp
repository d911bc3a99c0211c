/*
 * Writes, finds, reads and removes desktop autostart entries inside a temporary folder. The
 * functions take their folder from XDG_CONFIG_HOME or, failing that, HOME. ScopedEnv replaces
 * these variables for a test, so the real user's entries are left alone.
 */
#include "platform/Autostart.h"
#include "platform/Files.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace zr {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Returns what follows the first Exec= at the start of a line, or an empty string when there is no
// such line or the file cannot be read.
std::string ExecLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Exec=", 0) == 0) {
            return line.substr(5);
        }
    }
    return {};
}

TEST(Autostart, EntryRoundTrip) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    EXPECT_EQ(AutostartDirectory(), dir / "config/autostart");
    EXPECT_FALSE(AutostartEntryExists("Zirorori"));

    WriteAutostartEntry("Zirorori", "/opt/my apps/Zirorori");
    const std::string file = dir / "config/autostart/Zirorori.desktop";
    ASSERT_TRUE(AutostartEntryExists("Zirorori"));
    EXPECT_EQ(ReadWholeFile(file), "[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Zirorori\n"
                                   "Exec=\"/opt/my apps/Zirorori\"\n"
                                   "X-GNOME-Autostart-enabled=true\n"
                                   "Hidden=false\n");

    // Quote-level escapes, then every backslash escaped again as a string; % doubled.
    WriteAutostartEntry("Zirorori", R"(/o"d$x`y\z%u 100%)");
    // The quote becomes backslash and quote, then two backslashes and quote. The single backslash
    // becomes two, then four.
    EXPECT_EQ(ExecLine(file), R"("/o\\"d\\$x\\`y\\\\z%%u 100%%")");

    RemoveAutostartEntry("Zirorori");
    EXPECT_FALSE(AutostartEntryExists("Zirorori"));
    EXPECT_FALSE(FileExists(file));
    // Removing an absent entry, or an empty name, must pass without an error.
    RemoveAutostartEntry("Zirorori");
    RemoveAutostartEntry("");
}

TEST(Autostart, AnyFileCountsAsPresent) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.Path().c_str());
    ForceDirectories(dir / "autostart");
    std::ofstream(dir / "autostart/Zirorori.desktop") << "not a desktop entry";
    EXPECT_TRUE(AutostartEntryExists("Zirorori"));
    // A folder with the entry's name is not a file and does not count.
    ForceDirectories(dir / "autostart/Other.desktop");
    EXPECT_FALSE(AutostartEntryExists("Other"));
}

TEST(Autostart, ConfigHomeFallsBackToHome) {
    TempDir dir;
    ScopedEnv home("HOME", dir.Path().c_str());
    // Unset, empty and relative values are treated alike. The cast gives the list's elements one
    // type, which the loop needs.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnv config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(AutostartDirectory(), dir / ".config/autostart");
    }
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    WriteAutostartEntry("Zirorori", "/usr/bin/zirorori");
    EXPECT_TRUE(FileExists(dir / ".config/autostart/Zirorori.desktop"));
}

TEST(Autostart, FailuresRaiseTheMessage) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    // The folder would lie below a regular file, so it cannot be created, whatever rights the test
    // runs with.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "file/below").c_str());
    try {
        WriteAutostartEntry("Zirorori", "/usr/bin/zirorori");
        FAIL() << "written below a regular file";
    } catch (const AutostartError& e) {
        EXPECT_EQ(std::string(e.what()), "Echec à la définition des données pour 'Zirorori'");
    }
    EXPECT_FALSE(AutostartEntryExists("Zirorori"));
    EXPECT_NO_THROW(RemoveAutostartEntry("Zirorori"));
    EXPECT_THROW(WriteAutostartEntry("../escape", "/x"), AutostartError);
}

} // namespace
} // namespace zr
