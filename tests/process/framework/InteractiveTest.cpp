// Interactive and as-user starts, the interactive desktop's grants on a
// private Xvfb, privileges on tokens, and the main window of a program.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Framework/Debug.h"
#include "Framework/System/Win32/Process.h"
#include "platform/errors.h"
#include "platform/security.h"
#include "tests/process/ProcessSupport.h"
#include "tests/process/XvfbSupport.h"
#include "tests/support/Users.h"

namespace {

// The log goes to a file of the test's own while it lives.
class LogCapture {
public:
    // The process id in the name keeps test programs that run side by side out of each other's
    // logs.
    LogCapture() : m_path("/tmp/kv-interactive-log-" + std::to_string(getpid()) + ".txt") {
        Debug::Open(m_path.c_str(), false);
    }
    ~LogCapture() {
        Debug::Close();
        unlink(m_path.c_str());
    }
    // Reads the file anew at each call, so it shows what has been written up to that moment; a
    // file that cannot be opened gives an empty text.
    std::string Text() const {
        std::ifstream f(m_path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Matches any part of the log. A newline at the end of the searched text pins the end of the
    // line, so "Failed 5\n" does not match "Failed 50".
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    std::string m_path;
};

// A user made for the test (with a group of its own and one more), removed
// at the end.
class TestUser {
public:
    TestUser()
        : m_primary("ux"),
          m_extra("ug"),
          m_user("u", kvtest::UserSpec().Group(m_primary.name).Groups({m_extra.name}).Shell("/usr/sbin/nologin")),
          name(m_user.name),
          extraGroup(m_primary.name),
          uid(m_user.uid),
          gid(m_user.gid),
          supplementary(m_extra.gid) {}
    // A uid of 0 counts as not created. It could not serve as a test user in any case, because 0
    // is root.
    bool Exists() const { return uid != 0; }

private:
    // The order of declaration matters: the groups exist before the user whose specification names
    // them, and they go after that user. The public members further down are initialised last
    // because they copy from these three.
    kvtest::TempGroup m_primary, m_extra;
    kvtest::TempUser m_user;

public:
    std::string name, extraGroup;
    uid_t uid = 0;
    gid_t gid = 0, supplementary = 0;
};

// Points the object's standard output at a pipe; returns its read end.
int CaptureOutput(CProcess& p) {
    // Call this before the start, since the child takes its output from the startup info. The
    // caller owns the returned end and hands it to ReadAllOf, which closes it; on failure the
    // result is -1 and the object is unchanged.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    STARTUPINFOW* si = p.GetStartupInfo();
    si->dwFlags |= STARTF_USESTDHANDLES;
    si->hStdOutput = platform::MakeFdHandle(fds[1]);
    return fds[0];
}

// Returns only at end of file, once no process holds the write end any more, so it suits programs
// that end by themselves. Closing the parent's copy first is what lets that end of file arrive.
std::string ReadAllOf(CProcess& p, int fd) {
    CloseHandle(p.GetStartupInfo()->hStdOutput);  // the child keeps its own copy
    p.GetStartupInfo()->hStdOutput = nullptr;
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Gives the tests a suite name of their own; each test still gets a fresh Xvfb from the base
// class.
class Interactive : public XvfbDisplay {};

// As root (LocalSystem) the start never touches the window station: the
// line is logged and the program runs as a plain start.
TEST_F(Interactive, AsTheSystemAccountItFallsBackToAPlainStart) {
    LogCapture log;
    CProcess p(L"/usr/bin/id -u");
    int out = CaptureOutput(p);
    ASSERT_TRUE(p.CreateInteractive(0, nullptr, L"winsta0\\default"));
    EXPECT_EQ(ReadAllOf(p, out), "0\n");
    EXPECT_TRUE(log.Has("Tryng to start a process interactive as the system account, falling back to non "
                        "interactive.\n"));
    // Neither a logged grant nor an entry on the access list may appear, which shows that the
    // fallback came before any change to the display.
    EXPECT_FALSE(log.Has("Adding GENERIC_ACCESS ACE"));
    EXPECT_FALSE(Listed("root"));
}

// A program started for another user runs as that user with its groups and
// on the configured display; the user is on the display's list while it runs.
TEST_F(Interactive, AsUserStartRunsAsTheTokensUser) {
    TestUser user;
    ASSERT_TRUE(user.Exists());
    HANDLE token = platform::CreateTokenForUid(user.uid);
    ASSERT_NE(token, nullptr);
    {
        LogCapture log;
        // The child's shell expands $DISPLAY, so the fourth line shows the environment the program
        // really received.
        CProcess p(L"/bin/sh -c \"id -u; id -g; id -G; echo $DISPLAY\"");
        int out = CaptureOutput(p);
        ASSERT_TRUE(p.CreateAsUser(token, 0, nullptr, L"winsta0\\default"));
        EXPECT_TRUE(Listed(user.name.c_str()));
        std::string text = ReadAllOf(p, out);
        std::istringstream lines(text);
        std::string uid, gid, groups, display;
        std::getline(lines, uid);
        std::getline(lines, gid);
        std::getline(lines, groups);
        std::getline(lines, display);
        EXPECT_EQ(uid, std::to_string(user.uid)) << text;
        EXPECT_EQ(gid, std::to_string(user.gid));
        // The spaces around the list and the number make this a match of whole ids: 100 is not
        // found in " 1001 1002 ". The check for group 0 below needs the same padding.
        EXPECT_NE((" " + groups + " ").find(" " + std::to_string(user.supplementary) + " "), std::string::npos)
            << groups;
        EXPECT_EQ((" " + groups + " ").find(" 0 "), std::string::npos) << "root's group kept: " << groups;
        EXPECT_EQ(display, m_display);
        EXPECT_TRUE(log.Has("Adding GENERIC_ACCESS ACE to the Window Station\n"));
        EXPECT_TRUE(log.Has("Adding WINSTA_ALL ACE to the Window Station\n"));
        EXPECT_TRUE(log.Has("Adding DESKTOP_ALL ACE to the Desktop\n"));
        // The last part of the logged identifier is the uid, so a user with uid 1001 gives
        // S-1-5-5-0-1001.
        EXPECT_TRUE(log.Has("SID of this CProcess = S-1-5-5-0-" + std::to_string(user.uid) + "\n"));
        EXPECT_EQ(p.GetUserSid().IsEmpty(), false);
    }
    // Checked after the block, because the object that made the grant has to be destroyed by then.
    EXPECT_FALSE(Listed(user.name.c_str()));
    CloseHandle(token);
}

// Two programs of one user: the first to end keeps the user on the list for
// the other; the last one withdraws it.
TEST_F(Interactive, TheLastProgramToEndWithdrawsTheGrant) {
    TestUser user;
    ASSERT_TRUE(user.Exists());
    HANDLE token = platform::CreateTokenForUid(user.uid);
    ASSERT_NE(token, nullptr);
    auto first = std::make_unique<CProcess>(L"/bin/sleep 30");
    auto second = std::make_unique<CProcess>(L"/bin/sleep 30");
    ASSERT_TRUE(first->CreateAsUser(token, 0, nullptr, L"winsta0\\default"));
    ASSERT_TRUE(second->CreateAsUser(token, 0, nullptr, L"winsta0\\default"));
    EXPECT_TRUE(Listed(user.name.c_str()));
    first->Terminate(1);
    first.reset();
    // Both programs share a single entry on the list, so it has to outlive the first one. Removing
    // it here would keep the second program from opening new connections to the display.
    EXPECT_TRUE(Listed(user.name.c_str()));
    second->Terminate(1);
    second.reset();
    EXPECT_FALSE(Listed(user.name.c_str()));
    CloseHandle(token);
}

TEST_F(Interactive, OpeningTwiceAddsTheEntriesOnceAndCloseWithdrawsThem) {
    TestUser user;
    ASSERT_TRUE(user.Exists());
    HANDLE token = platform::CreateTokenForUid(user.uid);
    CProcess::CInteractiveDesktop desktop;
    EXPECT_TRUE(desktop.IsKindOf("cinteractivedesktop"));
    ASSERT_TRUE(desktop.Open(token));
    // The second open for the same user must find the entries of the first and add none of its
    // own.
    ASSERT_TRUE(desktop.Open(token));
    // Three masks after two opens. The comparison covers number and order, so an open that added
    // its entries again would fail here with six.
    std::vector<DWORD> expected{0x000F01FFu, 0x000F037Fu, 0xF0000000u};
    EXPECT_EQ(desktop.GetAddedMasks(), expected);
    EXPECT_NE(desktop.GetWindowStation(), nullptr);
    // Open switches the whole calling process to the new station, not just this object, which is
    // why Close has to switch it back.
    EXPECT_EQ(GetProcessWindowStation(), desktop.GetWindowStation());
    EXPECT_TRUE(Listed(user.name.c_str()));
    // This is the null value expected from GetWindowStation after the close, not the station that
    // was in use earlier.
    HWINSTA before = nullptr;
    {
        LogCapture log;
        // Closed by hand rather than by the destructor, so that the object can still be asked for
        // its masks and station afterwards. The capture starts just before, so it holds the lines
        // of the close alone.
        desktop.Close();
        EXPECT_TRUE(log.Has("Found GENERIC_ACCESS ACE on the Window Station I created, removing it.\n"));
        EXPECT_TRUE(log.Has("Found WINSTA_ALL ACE on the Window Station I created, removing it.\n"));
        EXPECT_TRUE(log.Has("Found DESKTOP_ALL ACE on the Desktop I created, removing it.\n"));
        EXPECT_TRUE(log.Has("There are now 0 active ACEs on the window station\n"));
    }
    EXPECT_TRUE(desktop.GetAddedMasks().empty());
    EXPECT_EQ(desktop.GetWindowStation(), before);
    EXPECT_NE(GetProcessWindowStation(), nullptr);  // switched back
    EXPECT_FALSE(Listed(user.name.c_str()));
    CloseHandle(token);
}

// Two desktops open at once, closed in the order they were opened: the
// second one saved the first one's station, which is gone by the time it
// closes; giving it back read freed memory (AddressSanitizer) and left the
// process on a station that no longer existed.
TEST_F(Interactive, DesktopsClosedInTheOrderOpenedLeaveAStationThatExists) {
    TestUser user;
    ASSERT_TRUE(user.Exists());
    HANDLE token = platform::CreateTokenForUid(user.uid);
    // Remembered as the station that must be current again once both desktops are gone.
    HWINSTA processStation = GetProcessWindowStation();
    auto first = std::make_unique<CProcess::CInteractiveDesktop>();
    auto second = std::make_unique<CProcess::CInteractiveDesktop>();
    ASSERT_TRUE(first->Open(token));
    // Only the handle's value is kept, for use after its desktop has been destroyed.
    HWINSTA firstStation = first->GetWindowStation();
    ASSERT_TRUE(second->Open(token));
    EXPECT_EQ(GetProcessWindowStation(), second->GetWindowStation());
    first.reset();
    // Closing the first desktop must not give back the station it saved, because the process has
    // since moved on to the second one's.
    EXPECT_EQ(GetProcessWindowStation(), second->GetWindowStation());  // still the open one
    EXPECT_FALSE(SetProcessWindowStation(firstStation));                // closed: refused
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    second.reset();
    // The station the second desktop saved was the first one's, which is closed, so the process
    // has to end up on its original station instead.
    EXPECT_EQ(GetProcessWindowStation(), processStation);
    // Closed stations are refused, as seen above, so success here shows that the current one still
    // exists.
    EXPECT_TRUE(SetProcessWindowStation(GetProcessWindowStation()));
    EXPECT_FALSE(Listed(user.name.c_str()));
    CloseHandle(token);
}

// An entry someone else made counts as present: nothing is added, and the
// close leaves it in place.
TEST_F(Interactive, AnotherProgramsEntryIsNeitherAddedNorRemoved) {
    TestUser user;
    ASSERT_TRUE(user.Exists());
    // Made before the open and over a separate connection, so the desktop meets an entry it has no
    // record of adding.
    ChangeListedElsewhere(user.name.c_str(), true);
    HANDLE token = platform::CreateTokenForUid(user.uid);
    {
        LogCapture log;
        CProcess::CInteractiveDesktop desktop;
        ASSERT_TRUE(desktop.Open(token));
        // Close withdraws only what the object added, so an empty list here is what keeps the
        // foreign entry in place later.
        EXPECT_TRUE(desktop.GetAddedMasks().empty());
        // The single entry on the display's list counts as both window station entries, hence 2;
        // the desktop's entry is reported on a line of its own.
        EXPECT_TRUE(log.Has("There are 2 active ACEs on the window station\n"));
        EXPECT_TRUE(log.Has("Both the GENERIC_ACCESS and the WINSTA_ALL ACEs already exist on the Window Station\n"));
        EXPECT_TRUE(log.Has("The DESKTOP_ALL ACE already exists on the Desktop\n"));
    }
    EXPECT_TRUE(Listed(user.name.c_str()));
    ChangeListedElsewhere(user.name.c_str(), false);
    CloseHandle(token);
}

TEST(InteractiveWithoutDisplay, TheOpenFailsAndNothingStarts) {
    // Copied into a string because unsetenv may invalidate the pointer that getenv returned.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("KESTREVANE_DISPLAY");
    // A connection left open by earlier code could still reach a display after the variables are
    // gone, so it is dropped first.
    platform::CloseDesktopConnection();
    {
        LogCapture log;
        HANDLE token = platform::CreateTokenForUid(65534);  // nobody
        ASSERT_NE(token, nullptr);
        CProcess p(L"/bin/true");
        EXPECT_FALSE(p.CreateAsUser(token, 0, nullptr, L"winsta0\\default"));
        // The id stays 0, so the failed open stopped the start before any process was made.
        EXPECT_EQ(p.GetProcessId(), 0u);
        EXPECT_TRUE(log.Has("OpenWindowStation Failed 5\n"));
        EXPECT_TRUE(log.Has("CInteractiveDesktop::Open Failed\n"));
        EXPECT_TRUE(p.GetWindowStationName().IsEmpty());
        EXPECT_FALSE(p.IsWindowStationAccessible());
        CloseHandle(token);
    }
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
}

// Returns the attributes of one privilege in the process's token: 0 when it is held but disabled,
// and 0xFFFFFFFF when it is not held or the token cannot be read.
DWORD PrivilegeState(HANDLE process, DWORD luid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return 0xFFFFFFFFu;
    DWORD size = 0;
    // The first call passes no buffer and serves only to learn the size; the second one fills the
    // block.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> block(size);
    DWORD state = 0xFFFFFFFFu;  // not held
    if (GetTokenInformation(token, TokenPrivileges, block.data(), size, &size)) {
        auto* p = reinterpret_cast<TOKEN_PRIVILEGES*>(block.data());
        // The structure declares a single array element, but the entries follow one another in the
        // block, so the count is the real bound.
        for (DWORD i = 0; i < p->PrivilegeCount; ++i)
            if (p->Privileges[i].Luid.LowPart == luid) state = p->Privileges[i].Attributes;
    }
    CloseHandle(token);
    return state;
}

TEST(EnablePrivilege, KnownAndUnknownPrivilegesOnTheOwnProcess) {
    CProcess self(GetCurrentProcess(), GetCurrentProcessId(), GetCurrentThread(), GetCurrentThreadId(), true);
    LogCapture log;
    ASSERT_TRUE(self.EnablePrivilege(L"SeShutdownPrivilege", true));
    // 19 and 20 are the fixed LUID values of the shutdown and debug privileges.
    EXPECT_TRUE(PrivilegeState(GetCurrentProcess(), 19) & SE_PRIVILEGE_ENABLED);
    ASSERT_TRUE(self.EnablePrivilege(L"sedebugprivilege", true));  // names ignore case
    EXPECT_TRUE(PrivilegeState(GetCurrentProcess(), 20) & SE_PRIVILEGE_ENABLED);
    // Disabling clears the enabled bit but leaves the privilege in the token, so it could be
    // enabled again.
    ASSERT_TRUE(self.EnablePrivilege(L"SeShutdownPrivilege", false));
    EXPECT_FALSE(PrivilegeState(GetCurrentProcess(), 19) & SE_PRIVILEGE_ENABLED);
    // Checked before the calls that are meant to fail, because the capture keeps every line from
    // its start.
    EXPECT_FALSE(log.Has("failed"));

    EXPECT_FALSE(self.EnablePrivilege(L"SeNoSuchPrivilege", true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
    EXPECT_TRUE(log.Has("LookupPrivilegeValue error: 1313\n"));

    // The same name worked for the calling process above, so a refusal here shows that an empty
    // object does not fall back to the caller's token.
    CProcess empty;
    EXPECT_FALSE(empty.EnablePrivilege(L"SeShutdownPrivilege", true));
}

// Another user's process holds only a user's privileges: the debug privilege
// is not assigned.
TEST(EnablePrivilege, APrivilegeTheTokenDoesNotHoldIsNotAssigned) {
    TestUser user;
    ASSERT_TRUE(user.Exists());
    HANDLE token = platform::CreateTokenForUid(user.uid);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A writable array, since the wide CreateProcess calls are allowed to change the command line
    // in place.
    wchar_t line[] = L"/bin/sleep 30";
    // Started directly rather than through CProcess, so this test needs no display and can do
    // without the fixture.
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    {
        CProcess other(pi.hProcess, pi.dwProcessId, pi.hThread, pi.dwThreadId, true);
        LogCapture log;
        EXPECT_FALSE(other.EnablePrivilege(L"SeDebugPrivilege", true));
        // AdjustTokenPrivileges reports success even when it assigned nothing; only the last error
        // tells, so EnablePrivilege has to turn that into a failure.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
        EXPECT_TRUE(log.Has("AdjustTokenPrivileges failed: 1300\n"));
        // The same token accepts a privilege it does hold, so the refusal above was about that
        // privilege and not about access to the process.
        EXPECT_TRUE(other.EnablePrivilege(L"SeShutdownPrivilege", true));
    }
    // The wrapper is gone by now, yet the test still uses and closes these handles, so the wrapper
    // must not have closed them.
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess does not wait for the end. The process should be gone before the user it
    // runs as is removed at the end of the test.
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(token);

    wchar_t again[] = L"/bin/true";
    // A null token must fail rather than start the program as the caller, which would be root
    // here.
    EXPECT_FALSE(CreateProcessAsUserW(nullptr, nullptr, again, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Interactive, MainWindowAndWindowStationOfAProgram) {
    CProcess msg(L"xmessage -title \"kv main window\" hello");
    ASSERT_TRUE(msg.Create(0, nullptr));
    HWND window = nullptr;
    // The window appears only after the program has connected to the display, so it is looked for
    // over about 5 seconds.
    for (int i = 0; i < 100 && !window; ++i) {
        window = msg.FindMainWindow();
        if (!window) Sleep(50);
    }
    ASSERT_NE(window, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    EXPECT_EQ(pid, msg.GetProcessId());
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"kv main window");
    EXPECT_STREQ(msg.GetWindowStationName().GetString(), L"WinSta0");
    EXPECT_TRUE(msg.IsWindowStationAccessible());

    // A program without windows has no main window.
    CProcess quiet((HelperPath() + L" sleep 30").c_str());
    ASSERT_TRUE(quiet.Create(0, nullptr));
    // The message window is still open on the same display, so a null result shows that the search
    // keeps to the object's own process.
    EXPECT_EQ(quiet.FindMainWindow(), nullptr);
    CProcess empty;
    EXPECT_EQ(empty.FindMainWindow(), nullptr);
    EXPECT_TRUE(empty.GetWindowStationName().IsEmpty());
    quiet.Terminate(1);
    msg.Terminate(1);
}

}  // namespace
