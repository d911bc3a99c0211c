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

void SetValue(const wchar_t* key, const std::string& name, DWORD type, const void* data,
              DWORD size) {
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key, win32::Widen(name).c_str(), type, data, size),
        ERROR_SUCCESS);
}

void SetRunValue(const std::string& name, const std::wstring& data) {
    SetValue(kRunKey, name, REG_SZ, data.c_str(),
             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// The Task Manager's mark: first byte 2 for an entry that is on, 3 for one turned off.
void SetApproval(const std::string& name, BYTE first) {
    const BYTE mark[12] = {first};
    SetValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", name,
             REG_BINARY, mark, sizeof mark);
}

// "activé" only for a value that starts this very program and that the user has not turned
// off in the Task Manager.
TEST(WindowsAutostart, StartsThisProgramOnlyWhenItsValueNamesItAndIsOn) {
    const std::string name = EntryName();
    const std::string program = "C:\\Programmes\\Zirorori\\Duzizurad.exe";
    struct Case {
        const wchar_t* value; // nullptr: no value
        int approval;         // -1: no mark
        bool starts;
    };
    const Case cases[] = {
        {nullptr, -1, false},
        {L"\"C:\\Programmes\\Zirorori\\Duzizurad.exe\"", -1, true},
        {L"\"c:\\programmes\\zirorori\\DUZIZURAD.EXE\" -show", -1, true},
        {L"C:\\Programmes\\Zirorori\\Duzizurad.exe", -1, true},
        {L"C:\\Programmes\\.\\Zirorori\\Duzizurad.exe", -1, true},
        {L"\"C:\\Autre copie\\Duzizurad.exe\"", -1, false},
        {L"\"C:\\Programmes\\Zirorori\\Duzizurad.exe\"", 2, true},
        {L"\"C:\\Programmes\\Zirorori\\Duzizurad.exe\"", 3, false},
        {L"\"C:\\Programmes\\Zirorori\\Duzizurad.exe\"", 7, false},
    };
    for (const Case& c : cases) {
        RemoveAutostartEntry(name);
        if (c.value) {
            SetRunValue(name, c.value);
        }
        if (c.approval >= 0) {
            SetApproval(name, static_cast<BYTE>(c.approval));
        }
        EXPECT_EQ(AutostartStartsProgram(name, program), c.starts)
            << win32::Narrow(c.value ? c.value : L"<none>") << " mark " << c.approval;
    }
    // Registering again turns the entry on.
    WriteAutostartEntry(name, program);
    EXPECT_TRUE(AutostartStartsProgram(name, program));
    RemoveAutostartEntry(name);
    EXPECT_FALSE(AutostartStartsProgram(name, program));
}

} // namespace
} // namespace zr
