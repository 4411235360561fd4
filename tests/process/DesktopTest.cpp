// Windows of real programs on a private Xvfb display: found by their process,
// titles read, closed by the delete request; access grants for a user.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ProcessSupport.h"
#include "XvfbSupport.h"
#include "platform/desktop.h"

namespace {

BOOL Collect(HWND w, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
}

std::vector<HWND> WindowsOf(DWORD pid) {
    std::vector<HWND> found;
    for (int i = 0; i < 100 && found.empty(); ++i) {
        EnumThreadWindows(pid, Collect, reinterpret_cast<LPARAM>(&found));
        if (found.empty()) Sleep(50);
    }
    return found;
}

TEST_F(XvfbDisplay, AProgramsWindowIsFoundReadAndClosed) {
    Started msg;
    Start(msg, L"xmessage -title \"kv window test\" hello");
    ASSERT_TRUE(msg.ok) << msg.error;
    std::vector<HWND> windows = WindowsOf(msg.pi.dwProcessId);
    ASSERT_EQ(windows.size(), 1u);
    HWND w = windows[0];

    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), msg.pi.dwProcessId);
    EXPECT_EQ(pid, msg.pi.dwProcessId);
    wchar_t title[64];
    EXPECT_EQ(GetWindowTextW(w, title, 64), 14);
    EXPECT_STREQ(title, L"kv window test");
    EXPECT_EQ(GetWindowTextW(w, title, 5), 4);  // cut to the buffer
    EXPECT_STREQ(title, L"kv w");
    EXPECT_TRUE(IsWindow(w));
    LONG style = GetWindowLongW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_BORDER);
    EXPECT_FALSE(style & WS_POPUP);

    // The window is also among all top-level windows of the desktop.
    std::vector<HWND> all;
    ASSERT_TRUE(EnumDesktopWindows(GetThreadDesktop(msg.pi.dwThreadId), Collect, reinterpret_cast<LPARAM>(&all)));
    EXPECT_NE(std::find(all.begin(), all.end(), w), all.end());
    // A program's children are below its window.
    std::vector<HWND> children;
    EnumChildWindows(w, Collect, reinterpret_cast<LPARAM>(&children));
    EXPECT_FALSE(children.empty());
    for (HWND c : children) EXPECT_TRUE(GetWindowLongW(c, GWL_STYLE) & WS_CHILD);

    ULONG_PTR result = 1;
    ASSERT_TRUE(SendMessageTimeoutW(w, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 1000, &result));
    EXPECT_EQ(WaitForSingleObject(msg.pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(XvfbDisplay, NoWindowsForAProgramWithout) {
    Started quiet;
    Start(quiet, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(quiet.ok);
    std::vector<HWND> found;
    EXPECT_TRUE(EnumThreadWindows(quiet.pi.dwProcessId, Collect, reinterpret_cast<LPARAM>(&found)));
    EXPECT_TRUE(found.empty());
}

// Two programs of one user share the grant: the first to end keeps it for
// the other; the last withdraws it.
TEST_F(XvfbDisplay, AccessGrantsAreCountedPerUser) {
    EXPECT_FALSE(Listed("nobody"));
    ASSERT_TRUE(platform::GrantDesktopAccess("nobody"));
    ASSERT_TRUE(platform::GrantDesktopAccess("nobody"));
    EXPECT_TRUE(Listed("nobody"));
    ASSERT_TRUE(platform::RevokeDesktopAccess("nobody"));
    EXPECT_TRUE(Listed("nobody"));
    ASSERT_TRUE(platform::RevokeDesktopAccess("nobody"));
    EXPECT_FALSE(Listed("nobody"));
    EXPECT_FALSE(platform::RevokeDesktopAccess("nobody"));  // nothing left to withdraw
    EXPECT_FALSE(platform::GrantDesktopAccess("kv-no-such-user-xyz"));
}

}  // namespace

namespace {

// An entry that another program made stays when our last grant ends.
TEST_F(XvfbDisplay, AnEntryMadeElsewhereOutlivesOurGrants) {
    ChangeListedElsewhere("nobody", true);
    ASSERT_TRUE(platform::GrantDesktopAccess("nobody"));
    EXPECT_FALSE(platform::DesktopAccessGrantedHere("nobody"));
    ASSERT_TRUE(platform::RevokeDesktopAccess("nobody"));
    EXPECT_TRUE(Listed("nobody"));
    ChangeListedElsewhere("nobody", false);
    EXPECT_FALSE(Listed("nobody"));
}

}  // namespace
