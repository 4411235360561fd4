// GUI object counts of real programs on a private Xvfb display: the
// windows (USER objects) and the pixmaps, graphic contexts and fonts (GDI
// objects) that the program's connections hold, as the X server lists them.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ProcessSupport.h"
#include "XvfbSupport.h"
#include "platform/process.h"
#include "tests/support/ScopedEnv.h"

namespace {

std::wstring GuiObjectsCommand(int windows, int pixmaps, int gcs, int fonts) {
    std::string line = std::string("\"") + KV_BIN_DIR + "/gui_objects\" " + std::to_string(windows) + " " +
                       std::to_string(pixmaps) + " " + std::to_string(gcs) + " " + std::to_string(fonts);
    return std::wstring(line.begin(), line.end());
}

struct Counts {
    DWORD user, gdi;
    bool operator==(const Counts& o) const { return user == o.user && gdi == o.gdi; }
};

Counts Of(HANDLE process) {
    return {GetGuiResources(process, GR_USEROBJECTS), GetGuiResources(process, GR_GDIOBJECTS)};
}

std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "user " << c.user << " gdi " << c.gdi;
}

}  // namespace

TEST_F(XvfbDisplay, GuiObjectsAreTheXResourcesOfTheProgramsConnections) {
    // What a connection holds before the program makes anything (Xlib's
    // own), measured on a program that makes nothing.
    Started bare;
    Start(bare, GuiObjectsCommand(0, 0, 0, 0));
    ASSERT_TRUE(bare.ok) << bare.error;
    ASSERT_EQ(bare.ReadLine(), "ready");
    Counts base = Of(bare.pi.hProcess);

    struct Row {
        int windows, pixmaps, gcs, fonts;
    } rows[] = {{3, 2, 4, 1}, {1, 0, 0, 0}, {0, 5, 0, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.windows) + " " + std::to_string(r.pixmaps) + " " + std::to_string(r.gcs) + " " +
                     std::to_string(r.fonts));
        Started program;
        Start(program, GuiObjectsCommand(r.windows, r.pixmaps, r.gcs, r.fonts));
        ASSERT_TRUE(program.ok) << program.error;
        ASSERT_EQ(program.ReadLine(), "ready");
        Counts expected{base.user + r.windows, base.gdi + r.pixmaps + r.gcs + r.fonts};
        EXPECT_EQ(Of(program.pi.hProcess), expected);
        // Each program's own: the other one's stay as they were.
        EXPECT_EQ(Of(bare.pi.hProcess), base);
        // Freed and disconnected: nothing is left.
        kill(static_cast<pid_t>(program.pi.dwProcessId), SIGUSR1);
        ASSERT_EQ(program.ReadLine(), "freed");
        EXPECT_EQ(Of(program.pi.hProcess), (Counts{0, 0}));
    }

    // A real X program holds both kinds.
    Started msg;
    Start(msg, L"xmessage -title \"kv objects\" hello");
    ASSERT_TRUE(msg.ok) << msg.error;
    Counts shown{0, 0};
    // Its windows are made one after another: wait for more than the first.
    for (int i = 0; i < 200 && (shown.user <= 1 || shown.gdi == 0); ++i) {
        Sleep(50);
        shown = Of(msg.pi.hProcess);
    }
    EXPECT_GT(shown.user, 1u);  // its top-level window and its widgets' windows
    EXPECT_GT(shown.gdi, 0u);

    // A program without a connection to the display has none; other flags
    // are refused.
    Started plain;
    Start(plain, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(Of(plain.pi.hProcess), (Counts{0, 0}));
    SetLastError(0);
    EXPECT_EQ(GetGuiResources(bare.pi.hProcess, 7), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GuiResources, NoDisplayMeansNoObjects) {
    // The counts of a program on a display are only ever read from that
    // display: without one, every process has none.
    ScopedEnv display("DISPLAY", nullptr), setting("KESTREVANE_DISPLAY", nullptr);
    platform::CloseDesktopConnection();
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), 0u);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), 0u);
    // A handle that is no process's: 0, last error 6.
    SetLastError(0);
    EXPECT_EQ(GetGuiResources(nullptr, GR_USEROBJECTS), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
