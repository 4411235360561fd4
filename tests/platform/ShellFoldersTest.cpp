// The user's special folders on the XDG layout, the ARP table, and the
// break-down of file times.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/iphlpapi.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "platform/textconv.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"

namespace {

// The folder tests point HOME and the XDG variables at chosen paths through scoped objects, then
// ask through Folder, which turns the wide path into UTF-8 and every result but S_OK into
// "<failed>", so one string comparison covers both outcomes. The ARP tests check the parser on
// fixed text, then use it on the kernel's own table to predict what GetIpNetTable must answer. The
// time test compares whole structures against worked dates.
std::string Folder(int id) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return "<failed>";
    return platform::text::ToUtf8(path);
}

}  // namespace

TEST(ShellFolders, FollowTheXdgVariables) {
    TempRoot root;
    std::string home = root / "home";
    mkdir(home.c_str(), 0700);
    ScopedEnv h("HOME", home.c_str());
    // Each row sets both variables, so values from the environment of whoever runs the tests
    // cannot leak in. A trailing slash is dropped, and the test makes none of the /srv folders: a
    // lookup without the create flag still returns their paths.
    struct Row {
        const char* config;  // XDG_CONFIG_HOME, null for unset
        const char* data;    // XDG_DATA_HOME
        int folder;
        std::string expected;
    } rows[] = {
        {nullptr, nullptr, CSIDL_APPDATA, home + "/.config"},
        {"/srv/cfg", nullptr, CSIDL_APPDATA, "/srv/cfg"},
        {"/srv/cfg/", nullptr, CSIDL_APPDATA, "/srv/cfg"},
        {"relative/cfg", nullptr, CSIDL_APPDATA, home + "/.config"},  // not absolute: ignored
        {nullptr, nullptr, CSIDL_LOCAL_APPDATA, home + "/.local/share"},
        {nullptr, "/srv/data", CSIDL_LOCAL_APPDATA, "/srv/data"},
        {nullptr, nullptr, CSIDL_PERSONAL, home},  // no user-dirs.dirs: the home folder
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.config ? row.config : "-") + " " + std::to_string(row.folder));
        ScopedEnv c("XDG_CONFIG_HOME", row.config);
        ScopedEnv d("XDG_DATA_HOME", row.data);
        EXPECT_EQ(Folder(row.folder), row.expected);
    }
    wchar_t path[MAX_PATH];
    // Called directly, since Folder would hide which error code came back. The second call has a
    // valid id, so only the null buffer can be the cause.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0027, nullptr, 0, path), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
}

TEST(ShellFolders, DocumentsComeFromUserDirsAndCreateMakesTheFolder) {
    TempRoot root;
    std::string home = root / "home";
    mkdir(home.c_str(), 0700);
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv c("XDG_CONFIG_HOME", (home + "/cfg").c_str());
    // Must come before the file is written, as ofstream does not create folders.
    mkdir((home + "/cfg").c_str(), 0700);
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the lookup reads it. The desktop line comes first to show that the entry is chosen by its
    // key, and $HOME must be expanded.
    std::ofstream(home + "/cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(Folder(CSIDL_PERSONAL), home + "/Dokumente");
    // Opening the file again truncates it, so this entry replaces the old one. The new answer
    // shows that the file is read afresh on each lookup, and an absolute path is taken as it
    // stands.
    std::ofstream(home + "/cfg/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    EXPECT_EQ(Folder(CSIDL_PERSONAL), "/srv/docs");

    // Missing folders (and their parents) are made on request, private.
    ScopedEnv deep("XDG_CONFIG_HOME", (root / "a/b/c").c_str());
    // The create flag is combined with the folder id in one argument, so the lookup has to
    // separate them. None of a, b and c exists yet.
    EXPECT_EQ(Folder(CSIDL_APPDATA | CSIDL_FLAG_CREATE), root / "a/b/c");
    struct stat st;
    ASSERT_EQ(stat((root / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions. Only the last folder is
    // checked, not its parents.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A path longer than MAX_PATH characters fails instead of being cut.
    std::string longPath = "/" + std::string(300, 'x');
    ScopedEnv tooLong("XDG_CONFIG_HOME", longPath.c_str());
    EXPECT_EQ(Folder(CSIDL_APPDATA), "<failed>");
    // The same 301-character path comes back whole here: the limit belongs to the call with the
    // fixed buffer, not to the lookup.
    EXPECT_EQ(platform::SpecialFolder(CSIDL_APPDATA), longPath);
}

TEST(ArpTable, ParsesCompleteEntriesOnly) {
    std::string text =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.1      0x1         0x2         00:1a:2b:3c:4d:5e     *        lo\n"
        "192.168.1.7      0x1         0x0         00:00:00:00:00:00     *        lo\n"
        "10.0.0.5         0x1         0x6         AA:BB:CC:DD:EE:FF     *        lo\n"
        "10.0.0.6         0x1         0x2         not-a-mac             *        lo\n"
        "garbage\n";
    std::vector<MIB_IPNETROW> rows = platform::ParseArpTable(text);
    ASSERT_EQ(rows.size(), 2u);
    // Addresses are held in network byte order, the form inet_addr returns.
    EXPECT_EQ(rows[0].dwAddr, inet_addr("192.168.1.1"));
    EXPECT_EQ(rows[0].dwPhysAddrLen, 6u);
    const BYTE first[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    EXPECT_EQ(0, memcmp(rows[0].bPhysAddr, first, 6));
    EXPECT_EQ(rows[0].dwType, static_cast<DWORD>(MIB_IPNET_TYPE_DYNAMIC));
    EXPECT_EQ(rows[1].dwAddr, inet_addr("10.0.0.5"));
    EXPECT_EQ(rows[1].dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
    EXPECT_EQ(rows[0].dwIndex, 1u) << "the index of the loopback interface";
}

TEST(ArpTable, SizeThenFillMatchesTheKernelsTable) {
    std::ifstream file("/proc/net/arp");
    std::stringstream text;
    text << file.rdbuf();
    size_t complete = platform::ParseArpTable(text.str()).size();

    ULONG size = 0;
    EXPECT_EQ(GetIpNetTable(nullptr, nullptr, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD rc = GetIpNetTable(nullptr, &size, TRUE);
    // A machine with no complete entries is a valid place to run this; the call then reports no
    // data and there is nothing to fill.
    if (complete == 0) {
        EXPECT_EQ(rc, static_cast<DWORD>(ERROR_NO_DATA));
        return;
    }
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Room for 64 extra rows, because the kernel's table can grow between the size query and the
    // fill.
    std::vector<unsigned char> block(size + 64 * sizeof(MIB_IPNETROW));
    // On input the size tells the call how many bytes the block holds.
    size = static_cast<ULONG>(block.size());
    ASSERT_EQ(GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(block.data()), &size, TRUE),
              static_cast<DWORD>(NO_ERROR));
    auto* table = reinterpret_cast<MIB_IPNETTABLE*>(block.data());
    // Not compared with the parsed count, since entries may have come or gone since the file was
    // read.
    EXPECT_GE(table->dwNumEntries, 1u);
    for (DWORD i = 1; i < table->dwNumEntries; ++i)
        EXPECT_LE(ntohl(table->table[i - 1].dwAddr), ntohl(table->table[i].dwAddr)) << "sorted by address";
}

TEST(FileTimes, BreakDownIntoUtcFields) {
    // Ticks are 100 ns steps from the start of 1601, and the third field is the day of the week
    // with Sunday as 0. The second row adds 366 days to 1 January 1970, giving Saturday 2 January
    // 1971, and 12345678 ticks, which is 1.2345678 s: 1 second and 234 milliseconds, cut and not
    // rounded.
    struct Row {
        uint64_t ticks;
        SYSTEMTIME expected;
    } rows[] = {
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {116444736000000000ull + 86400ull * 10000000ull * 366 + 12345678ull, {1971, 1, 6, 2, 0, 0, 1, 234}},
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ticks);
        // The first cast keeps the low 32 bits; the shift supplies the high half.
        FILETIME ft{static_cast<DWORD>(row.ticks), static_cast<DWORD>(row.ticks >> 32)};
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        // A byte comparison works because SYSTEMTIME is eight 16-bit fields without padding.
        EXPECT_EQ(0, memcmp(&st, &row.expected, sizeof st));
    }
    // The high half sets the top bit, making a count of 2^63, which must be refused and not read
    // as a negative time.
    FILETIME tooBig{0, 0x80000000u};
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
