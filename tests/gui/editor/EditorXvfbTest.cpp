// The editor on an X server of the test's own (Xvfb), over a real connection
// to the central server: a runner service installed on the server is opened
// in the editor and the screen is kept as build/screenshots/
// xvfb-editor.png for a person to look at.
#include <QDir>
#include <QImage>

#include "EditorTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Xvfb.h"

namespace {

using namespace editortest;

TEST(EditorUnderXvfb, TheEditorShowsAServiceOfTheRealServer) {
    LoggedOnServer server;
    ASSERT_TRUE(server.admin.ok) << "the test makes a local user (useradd, chpasswd)";
    ASSERT_TRUE(server.Ok()) << server.Diagnostics();
    ASSERT_EQ(server.proxy->InstallDaemon(Wide("127.0.0.1"), RichDaemon("kved-preview")), 0) << server.Diagnostics();

    kvtest::Xvfb xvfb("960x600x24");
    ASSERT_TRUE(xvfb.Ok()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", xvfb.Display().c_str());
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    nettest::Child editor({std::string(KV_BIN_DIR) + "/kv_editor_preview", std::to_string(server.server.port),
                           server.admin.name, server.admin.password, "kved-preview"});
    ASSERT_EQ(editor.ReadLine(30000), "shown") << server.Diagnostics();

    // The screen settles: two equal grabs in a row.
    std::string shot = std::string(KV_SHOT_DIR) + "/xvfb-editor.png";
    QDir().mkpath(KV_SHOT_DIR);
    std::string last;
    bool stable = WaitFor(
        [&] {
            RunResult grab = RunProgram(std::string(KV_BIN_DIR) + "/kv_screen_grab", {shot}, server.server.Folder() + "/grab");
            if (grab.code != 0) return false;
            std::string now = guitest::ReadFile(shot);
            bool same = !last.empty() && now == last;
            last = now;
            return same;
        },
        20000);
    EXPECT_TRUE(stable);
    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 960);
    // Not a blank screen: the editor is there.
    EXPECT_NE(image.pixel(40, 40), image.pixel(950, 590));
}

}  // namespace
