// A run's output in Windows' terms: console programs write in the console's OEM code page.
#include "platform/ConsoleText.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace zr {
namespace {

// What "cmd /c echo" of accented text writes, then what the history shows.
TEST(WindowsConsoleText, EchoOfAccentedTextReadsAsWritten) {
    const test::TempDir dir;
    const std::string file = dir / "sortie.txt";
    ProcessHandle echo = StartProcess("cmd /c echo \xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl",
                                      ProcessOptions{"", file});
    ASSERT_TRUE(echo.WaitFor(120'000));
    std::ifstream in(PathFromUtf8(file), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(ConsoleOutputText(bytes.str()), "\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl\r\n")
        << "bytes written: " << bytes.str();
}

TEST(WindowsConsoleText, OnlyWhatIsNotUtf8IsReadInTheOemCodePage) {
    struct Case {
        std::string bytes;
        bool startCut;
        std::string text;
    };
    const Case cases[] = {
        {"copie faite\r\n", false, "copie faite\r\n"},
        // UTF-8 stays as it is, even cut inside its last character.
        {"\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl", false, "\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl"},
        {"No\xC3", false, "No\xC3"},
        // A kept tail that starts inside a character.
        {"\xA9t\xC3\xA9", true, "\xA9t\xC3\xA9"},
        // Code page 850 (and 437): "été à Noël".
        {"\x82t\x82 \x85 No\x89l", false, "\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl"},
        {"\x82", false, "\xC3\xA9"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConsoleOutputText(c.bytes, c.startCut), c.text) << c.bytes;
    }
}

} // namespace
} // namespace zr
