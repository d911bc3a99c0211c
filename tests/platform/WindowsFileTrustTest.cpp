// Whose folders and files the program trusts on Windows, where rights are access control
// lists: the user's own, that no entry lets anybody else write. Each case gives the folder and
// the file access lists of their own, written in the system's descriptor language. The cases
// are those Wine can hold too: it keeps a file's rights as mode bits, so that an entry for
// everybody survives, while an entry for another group, an owner given or a missing list do not.
#include "platform/FileTrust.h"
#include "support/TempDir.h"

#include "WideText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <windows.h>
// The security headers after windows.h, which they need.
#include <sddl.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The current user's SID as text ("S-1-5-21-…").
std::wstring UserSidText() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    std::wstring text;
    LPWSTR converted = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                 &converted)) {
        text = converted;
        ::LocalFree(converted);
    }
    ::CloseHandle(token);
    return text;
}

// Gives path the access list written in SDDL, "{me}" standing for the current user; "D:P…"
// replaces the inherited entries.
void SetSecurity(const fs::path& path, std::wstring sddl) {
    static const std::wstring me = UserSidText();
    ASSERT_FALSE(me.empty());
    for (std::size_t at = sddl.find(L"{me}"); at != std::wstring::npos; at = sddl.find(L"{me}")) {
        sddl.replace(at, 4, me);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << "SDDL " << win32::Narrow(sddl);
    const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
    ASSERT_TRUE(::SetFileSecurityW(path.wstring().c_str(), DACL_SECURITY_INFORMATION, descriptor))
        << win32::WindowsErrorMessage(::GetLastError());
}

// The user, the system account and the Administrators have every right; everybody may read.
const wchar_t* const kOwn =
    L"D:P(A;OICI;FA;;;{me})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)";
// As kOwn, and everybody may write.
const wchar_t* const kAllWrite =
    L"D:P(A;OICI;FA;;;{me})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)(A;;FW;;;WD)";

enum class Entry { None, Folder, File };

struct TrustCase {
    const char* name;
    // The checked path is root\x: a folder, a file, or nothing; root holds it.
    Entry entry;
    bool checkFile;
    // The access lists of root and of x ("" leaves x as made).
    const wchar_t* rootSecurity;
    const wchar_t* entrySecurity;
    // "" when trusted; else a part of the reason.
    const char* refusal;
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowsTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(WindowsTrust, OnlyWhatNobodyElseMayWriteIsTrusted) {
    const TrustCase& c = GetParam();
    TempDir dir;
    const fs::path root = dir.Path() / "root";
    const fs::path x = root / "x";
    fs::create_directories(root);
    if (c.entry == Entry::Folder) {
        fs::create_directories(x);
    } else if (c.entry == Entry::File) {
        std::ofstream(x) << "x";
    }
    if (c.entry != Entry::None && *c.entrySecurity != L'\0') {
        SetSecurity(x, c.entrySecurity);
    }
    SetSecurity(root, c.rootSecurity);

    const std::string problem =
        c.checkFile ? FileTrustProblem(x.string()) : FolderTrustProblem(x.string());

    if (std::string(c.refusal).empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WindowsTrust,
    ::testing::Values(
        TrustCase{"own", Entry::Folder, false, kOwn, kOwn, ""},
        TrustCase{"writable_by_all", Entry::Folder, false, kOwn, kAllWrite,
                  "\\x\" est modifiable par « "},
        // The parents are not walked: the profile's own parents let every user make folders.
        TrustCase{"own_in_a_folder_all_may_write", Entry::Folder, false, kAllWrite, kOwn, ""},
        TrustCase{"missing", Entry::None, false, kOwn, L"", "\\x\" n'existe pas"},
        TrustCase{"a_file", Entry::File, false, kOwn, kOwn, "n'est pas un dossier"}),
    [](const ::testing::TestParamInfo<TrustCase>& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsTrust,
    ::testing::Values(TrustCase{"own", Entry::File, true, kOwn, kOwn, ""},
                      TrustCase{"writable_by_all", Entry::File, true, kOwn, kAllWrite,
                                "\\x\" est modifiable par « "},
                      TrustCase{"own_in_a_folder_all_may_write", Entry::File, true, kAllWrite, kOwn,
                                "\\root\" est modifiable par « "},
                      TrustCase{"missing", Entry::None, true, kOwn, L"", ""},
                      TrustCase{"a_folder", Entry::Folder, true, kOwn, kOwn,
                                "n'est pas un fichier ordinaire"}),
    [](const ::testing::TestParamInfo<TrustCase>& row) { return row.param.name; });

} // namespace
} // namespace zr
