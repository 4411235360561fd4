// The display name of the system, its version, and CFileVersionInfo on the
// record of this test program.
#include <gtest/gtest.h>

#include <cstring>

#include "Framework/Version.h"

namespace {

// The record that LoadModule(nullptr) finds in this program. The four numbers come back packed in
// pairs through GetFixedInfo and the named texts through the string getters, so a change here must
// be repeated in the FileVersionInfo test.
KV_DEFINE_VERSION_RECORD(2, 5, 1200, 7, {"Comments", "built for tests"}, {"CompanyName", "Kestrevane"},
                         {"FileDescription", "Framework tests"}, {"FileVersion", "2.5.1200.7"},
                         {"ProductName", "Kestrevane"}, {"SpecialBuild", "yes"}, {"OLESelfRegister", ""});

// Makes a copy that outlives the temporary UTF-8 string, so results can be compared with plain
// literals.
std::string N(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }

// Fills the facts that FormatWindowsName works from, so that any release can be described on any
// machine. Fields without a parameter, such as serverR2, hotfixQ246009, extended and productType,
// keep their initial values until a test sets them.
WindowsNameFacts Facts(DWORD platform, DWORD major, DWORD minor, DWORD build, BYTE type, const wchar_t* csd,
                       WORD arch = PROCESSOR_ARCHITECTURE_AMD64, WORD suite = 0) {
    WindowsNameFacts f;
    f.version.dwOSVersionInfoSize = sizeof f.version;
    f.version.dwPlatformId = platform;
    f.version.dwMajorVersion = major;
    f.version.dwMinorVersion = minor;
    f.version.dwBuildNumber = build;
    f.version.wProductType = type;
    f.version.wSuiteMask = suite;
    // wcsncpy fills the rest of the 127 elements with zeros when the text is shorter, as all texts
    // here are, so the field ends properly.
    wcsncpy(f.version.szCSDVersion, csd, 127);
    f.architecture = arch;
    return f;
}

// The expected names are exact, missing and trailing spaces included: "Windows 7Service Pack 1" is
// the wanted text. The product type splits one version into two names (6.1 is Windows 7 or Server
// 2008 "R2"), and suite and architecture choose the edition. Version 6.2 has no name and leaves
// the build alone, the Windows 95 family prints no build, version 10 takes its name from the
// service pack text, and an unknown platform gives an empty result.
TEST(WindowsName, TableOfReleases) {
    constexpr DWORD NT = VER_PLATFORM_WIN32_NT;
    constexpr BYTE WS = VER_NT_WORKSTATION, SRV = VER_NT_SERVER, DC = VER_NT_DOMAIN_CONTROLLER;
    constexpr WORD X86 = PROCESSOR_ARCHITECTURE_INTEL, X64 = PROCESSOR_ARCHITECTURE_AMD64,
                   IA64 = PROCESSOR_ARCHITECTURE_IA64;
    struct Row {
        WindowsNameFacts facts;
        const char* name;
    } rows[] = {
        {Facts(NT, 6, 1, 7601, WS, L"Service Pack 1"), "Windows 7Service Pack 1 (Build 7601)"},
        {Facts(NT, 6, 1, 7601, SRV, L"Service Pack 1"), "Windows Server 2008 \"R2\"Service Pack 1 (Build 7601)"},
        {Facts(NT, 6, 2, 9200, WS, L""), " (Build 9200)"},
        {Facts(NT, 6, 0, 6002, SRV, L"Service Pack 2", X86, 0x2), "Windows Server 2008 Service Pack 2 (Build 6002)"},
        {Facts(NT, 6, 0, 6000, WS, L"", X86, 0x200), "Windows Vista Home Edition (Build 6000)"},
        {Facts(NT, 5, 1, 2600, WS, L"Service Pack 3", X86), "Windows XP ProfessionalService Pack 3 (Build 2600)"},
        {Facts(NT, 5, 2, 3790, WS, L"Service Pack 2", X64), "Windows XP Professional x64 EditionService Pack 2 (Build 3790)"},
        {Facts(NT, 5, 2, 3790, SRV, L"", X64, 0x80), "Windows Server 2003, Datacenter x64 Edition (Build 3790)"},
        {Facts(NT, 5, 2, 3790, SRV, L"", IA64, 0x2), "Windows Server 2003, Enterprise Edition for Itanium-based Systems (Build 3790)"},
        {Facts(NT, 5, 2, 3790, SRV, L"", IA64), "Windows Server 2003, (Build 3790)"},
        {Facts(NT, 5, 2, 3790, DC, L"", X86, 0x400), "Windows Server 2003, Web Edition (Build 3790)"},
        {Facts(NT, 5, 0, 2195, SRV, L"Service Pack 4", X86, 0x2), "Windows 2000 Advanced ServerService Pack 4 (Build 2195)"},
        {Facts(NT, 4, 0, 1381, WS, L"Service Pack 5", X86), "Windows NTWorkstation 4.0Service Pack 5 (Build 1381)"},
        {Facts(NT, 4, 0, 1381, SRV, L"Service Pack 6", X86, 0x2), "Windows NT Server 4.0, Enterprise EditionService Pack 6 (Build 1381)"},
        {Facts(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222, 0, L" A "), "Windows 98 SE "},
        {Facts(VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950, 0, L" C"), "Windows 95 OSR2 "},
        {Facts(VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000, 0, L""), "Windows Millennium Edition\n"},
        {Facts(VER_PLATFORM_WIN32s, 3, 10, 0, 0, L""), "Win32s\n"},
        {Facts(7, 10, 0, 1, WS, L""), ""},
        {Facts(NT, 10, 0, 60100, WS, L"Debian GNU/Linux 12 (bookworm)"), "Debian GNU/Linux 12 (bookworm) (Build 60100)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.name, N(FormatWindowsName(r.facts)));
    }

    // The table's server rows leave serverR2 unset. Here it adds "R2", and with no suite bits the
    // 64-bit edition is Standard.
    WindowsNameFacts r2 = Facts(NT, 5, 2, 3790, SRV, L"Service Pack 2");
    r2.serverR2 = true;
    EXPECT_EQ("Windows Server 2003 \"R2\" Standard x64 EditionService Pack 2 (Build 3790)", N(FormatWindowsName(r2)));

    // The lower-case text is still recognised as Service Pack 6. With the hotfix flag it is
    // replaced by "Service Pack 6a", in normal capitals.
    WindowsNameFacts sp6a = Facts(NT, 4, 0, 1381, SRV, L"service pack 6", PROCESSOR_ARCHITECTURE_INTEL);
    sp6a.hotfixQ246009 = true;
    EXPECT_EQ("Windows NT Server 4.0Service Pack 6a (Build 1381)", N(FormatWindowsName(sp6a)));

    // Without the extended record the edition comes from ProductType.
    WindowsNameFacts basic = Facts(NT, 4, 0, 1381, SRV, L"Service Pack 3", PROCESSOR_ARCHITECTURE_INTEL);
    // From here the same facts are formatted three times with a different productType. An unset
    // one empties the whole result, while an unknown one merely drops the edition and keeps
    // version, service pack and build.
    basic.extended = false;
    EXPECT_EQ("", N(FormatWindowsName(basic)));  // value unreadable
    basic.productType = L"lanmannt";
    EXPECT_EQ("Windows NTServer 4.0 Service Pack 3 (Build 1381)", N(FormatWindowsName(basic)));
    basic.productType = L"Other";
    EXPECT_EQ("Windows NT4.0 Service Pack 3 (Build 1381)", N(FormatWindowsName(basic)));
}

TEST(WindowsName, RunningSystemIsTheDistributionAndKernelBuild) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // The expected name is built from the record of the machine running the test, so no
    // distribution or kernel is written into it.
    ASSERT_TRUE(GetVersionExW(&info));
    std::string expected = N(TString<wchar_t>(info.szCSDVersion)) + " (Build " + std::to_string(info.dwBuildNumber) + ")";
    EXPECT_EQ(expected, N(GetWindowsName()));
    EXPECT_EQ(expected, std::string(GetWindowsNameUtf8().GetString()));
    EXPECT_EQ(0x0A00u, GetWindowsVersion());
    // Asked twice on purpose: a later call must give the same answer as the first.
    EXPECT_EQ(0x0A00u, GetWindowsVersion());
}

TEST(FileVersionInfo, ReadsTheProgramsOwnRecord) {
    // Before any load the object must already answer, as invalid and with empty texts.
    CFileVersionInfo info;
    EXPECT_FALSE(info.IsValid());
    EXPECT_TRUE(info.GetStringByIndex(1).IsEmpty());
    ASSERT_TRUE(info.LoadModule(nullptr));
    EXPECT_TRUE(info.IsValid());
    // Major and minor share one 32-bit number, (2 << 16) | 5 = 131077; build and revision share
    // the next, (1200 << 16) | 7 = 78643207.
    EXPECT_EQ((2u << 16) | 5u, info.GetFixedInfo().dwFileVersionMS);
    EXPECT_EQ((1200u << 16) | 7u, info.GetFixedInfo().dwFileVersionLS);

    // Listed in the order of GetStringByIndex, not of the record: ProductName is at 9 and
    // SpecialBuild at 11. A name the record lacks reads as empty, just like one given with an
    // empty text, and so does index 13, one past the end.
    const char* expected[] = {"built for tests", "Kestrevane", "Framework tests", "2.5.1200.7", "", "", "",
                              "",                "",           "Kestrevane",      "",           "yes", ""};
    for (uint32_t i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i], N(info.GetStringByIndex(i)));
    }
    EXPECT_TRUE(info.GetStringByIndex(13).IsEmpty());
    // Names are looked up without regard to letter case.
    EXPECT_EQ("Kestrevane", N(info.GetString(L"companyname")));
    EXPECT_TRUE(info.GetString(nullptr).IsEmpty());

    // A failed load resets everything.
    EXPECT_FALSE(info.Load(L"/nonexistent/program"));
    EXPECT_FALSE(info.IsValid());
    EXPECT_EQ(0u, info.GetFixedInfo().dwSignature);
    EXPECT_TRUE(info.GetStringByIndex(1).IsEmpty());
    // Unlike LoadModule, Load does not take null to mean the running program.
    EXPECT_FALSE(info.Load(nullptr));
}

}  // namespace
