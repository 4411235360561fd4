// The power layer. Every test here sets the record backend (or a setting
// that must be refused) in a temporary root first: no test may reach the
// logind backend, which would act on this computer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "tests/support/TempRoot.h"

namespace {

void SetBackendValue(DWORD type, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrevane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"PowerBackend", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(Power, RecordBackendWritesOneLinePerRequest) {
    TempRoot root;
    std::string log = root / "power.log";
    SetBackendValue(REG_SZ, L"record:" + W(log));

    EXPECT_TRUE(InitiateSystemShutdownExW(nullptr, L"Back\tsoon\nreally \\o/", 30, FALSE, FALSE,
                                          SHTDN_REASON_FLAG_PLANNED));
    EXPECT_TRUE(InitiateSystemShutdownExW(L"", L"", 0, TRUE, TRUE, SHTDN_REASON_FLAG_PLANNED));
    EXPECT_TRUE(SetSuspendState(FALSE, TRUE, FALSE));
    EXPECT_TRUE(SetSuspendState(TRUE, TRUE, FALSE));

    std::vector<std::string> expected = {
        "poweroff\ttimeout=30\tforce=0\treason=0x80000000\tmessage=Back\\tsoon\\nreally \\\\o/",
        "reboot\ttimeout=0\tforce=1\treason=0x80000000\tmessage=",
        "suspend\tforce=1\twakeevents=1",
        "hibernate\tforce=1\twakeevents=1",
    };
    EXPECT_EQ(Lines(log), expected);
}

TEST(Power, RefusedRequestsWriteNothingAndGiveTheirCode) {
    TempRoot root;
    std::string log = root / "power.log";
    SetBackendValue(REG_SZ, L"record:" + W(log));

    // Another computer cannot be shut down from here.
    EXPECT_FALSE(InitiateSystemShutdownExW(L"OTHERHOST", L"", 0, FALSE, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    // A time-out past ten years (a negative one sent as a number) is no
    // shutdown at once.
    EXPECT_FALSE(InitiateSystemShutdownExW(nullptr, L"", static_cast<DWORD>(-1), FALSE, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(InitiateSystemShutdownExW(nullptr, L"", MAX_SHUTDOWN_TIMEOUT, FALSE, FALSE, 0));

    struct Row {
        const char* name;
        DWORD type;
        std::wstring value;
        DWORD error;
    } rows[] = {
        // A record file that cannot be written is the failure a test can cause.
        {"record file in a missing folder", REG_SZ, L"record:" + W(root / "missing/power.log"),
         ERROR_FILE_NOT_FOUND},
        {"record file that is a folder", REG_SZ, L"record:" + W(root.Path()), ERROR_DIRECTORY},
        // A setting that names no backend never falls back to a real shutdown.
        {"misspelt backend", REG_SZ, L"recrod:" + W(log), ERROR_INVALID_PARAMETER},
        {"record without a file", REG_SZ, L"record:", ERROR_INVALID_PARAMETER},
        {"setting of the wrong type", REG_EXPAND_SZ, L"record:" + W(log), ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetBackendValue(row.type, row.value);
        SetLastError(0);
        EXPECT_FALSE(InitiateSystemShutdownExW(nullptr, L"x", 0, FALSE, FALSE, 0));
        EXPECT_EQ(GetLastError(), row.error);
        SetLastError(0);
        EXPECT_FALSE(SetSuspendState(TRUE, TRUE, FALSE));
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_EQ(Lines(log), std::vector<std::string>{"poweroff\ttimeout=315360000\tforce=0\treason=0x00000000\tmessage="});
}

TEST(Power, LogindCommandsAreArgumentVectors) {
    using platform::power::Request;
    struct Row {
        const char* name;
        Request request;
        std::vector<std::string> command;
    } rows[] = {
        {"shutdown now", {Request::PowerOff, "", 0, false, 0, false},
         {"/usr/bin/systemctl", "--no-block", "--check-inhibitors=yes", "poweroff"}},
        {"forced restart now with a message", {Request::Reboot, "Updates; rm -rf /", 0, true, 0, false},
         {"/usr/bin/systemctl", "--no-block", "--check-inhibitors=no", "--message=Updates; rm -rf /", "reboot"}},
        // Seconds become whole minutes; a message that looks like an option
        // stays the message.
        {"shutdown in 61 s", {Request::PowerOff, "-h now", 61, false, 0, false},
         {"/usr/sbin/shutdown", "-P", "--", "+2", "-h now"}},
        {"restart in 60 s", {Request::Reboot, "", 60, true, 0, false}, {"/usr/sbin/shutdown", "-r", "--", "+1"}},
        {"hibernate", {Request::Hibernate, "", 0, true, 0, false},
         {"/usr/bin/systemctl", "--check-inhibitors=no", "hibernate"}},
        {"suspend", {Request::Suspend, "", 0, true, 0, false},
         {"/usr/bin/systemctl", "--check-inhibitors=no", "suspend"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::power::LogindCommand(row.request), row.command);
    }
}

}  // namespace
