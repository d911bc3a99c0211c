// Start with the session on Windows: a value of the user's Run key in the registry.
#include "platform/Autostart.h"

#include "WideText.h"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace zr {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run key's value, or nullopt-like "<none>" when it is missing.
std::wstring RunValue(const std::string& name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, win32::Widen(name).c_str(), RRF_RT_ANY, &type,
                       buffer, &size) != ERROR_SUCCESS) {
        return L"<none>";
    }
    return type == REG_SZ ? std::wstring(buffer) : L"<not a string>";
}

// A name of its own per test process: the registry is shared with whatever else runs.
std::string EntryName() {
    return "Zirorori test " + std::to_string(::GetCurrentProcessId());
}

TEST(WindowsAutostart, RunKeyValueRoundTrip) {
    const std::string name = EntryName();
    EXPECT_EQ(AutostartDirectory(), "HKEY_CURRENT_USER\\" + win32::Narrow(kRunKey));
    EXPECT_FALSE(AutostartEntryExists(name));

    WriteAutostartEntry(name, "C:\\Program Files\\Zirorori\\Zirorori.exe");
    EXPECT_TRUE(AutostartEntryExists(name));
    EXPECT_EQ(RunValue(name), L"\"C:\\Program Files\\Zirorori\\Zirorori.exe\"");

    // Written again with another path: the one value is replaced.
    WriteAutostartEntry(name, "D:\\Applications\\\xC3\xA9t\xC3\xA9\\Zirorori.exe");
    EXPECT_EQ(RunValue(name), L"\"D:\\Applications\\\u00e9t\u00e9\\Zirorori.exe\"");
    EXPECT_FALSE(AutostartEntryExists(name + " other"));

    RemoveAutostartEntry(name);
    EXPECT_FALSE(AutostartEntryExists(name));
    EXPECT_EQ(RunValue(name), L"<none>");
    EXPECT_NO_THROW(RemoveAutostartEntry(name));
    EXPECT_NO_THROW(RemoveAutostartEntry(""));
}

TEST(WindowsAutostart, ValueThatCannotBeOneArgumentIsRefused) {
    const std::string name = EntryName();
    for (const std::string& data : {std::string("C:\\a\"b.exe")}) {
        try {
            WriteAutostartEntry(name, data);
            ADD_FAILURE() << "accepted " << data;
        } catch (const AutostartError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Echec à la définition des données pour '" + name + "'");
        }
    }
    EXPECT_THROW(WriteAutostartEntry("", "C:\\x.exe"), AutostartError);
    EXPECT_FALSE(AutostartEntryExists(name));
}

} // namespace
} // namespace zr
