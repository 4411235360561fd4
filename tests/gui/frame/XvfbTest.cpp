// The program itself on an X server of the test's own (Xvfb): it starts
// with saved settings (no wizard), connects to the real central server in
// the background, and its screen is kept as build/screenshots/
// xvfb-main-window.png for a person to look at.
#include <QDir>
#include <QImage>
#include <sstream>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "tests/support/Xvfb.h"

using namespace frametest;

namespace {

// Whether a TCP connection to the port on loopback is established
// (/proc/net/tcp: remote address 0100007F:<port in hex>, state 01).
bool EstablishedTo(int port) {
    char remote[32];
    snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::istringstream lines(guitest::ReadFile("/proc/net/tcp"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote && state == "01") return true;
    }
    return false;
}

}  // namespace

TEST(DesktopUnderXvfb, TheProgramShowsItsConnectionToTheLocalServer) {
    CentralServer server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    guitest::AppHome home;
    // Settings and one connection to the server; the web site is a closed
    // local port, so the news check fails at once instead of going out.
    nettest::Run({"/bin/mkdir", "-p", home.Data()});
    guitest::WriteFile(home.Data("KestrevaneUI.xml"),
                       "<?xml version=\"1.0\" ?><Config><NewsUpdateFreq>60</NewsUpdateFreq><WebSite>http://127.0.0.1:" +
                           std::to_string(guitest::FreePort()) + "</WebSite></Config>");
    guitest::WriteFile(home.Data("Connections.xml"),
                       "<?xml version=\"1.0\" ?><ServerConnections><Connection><Name>Local server</Name>"
                       "<Protocol>HTTP</Protocol><Address>127.0.0.1</Address><Port>" +
                           std::to_string(server.port) +
                           "</Port><Description>The central server of this test</Description>"
                           "<Username>alice</Username><LogonType>NTLM</LogonType></Connection></ServerConnections>");

    kvtest::Xvfb xvfb("1024x680x24");
    ASSERT_TRUE(xvfb.Ok()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", xvfb.Display().c_str());
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    nettest::Child ui({std::string(KV_BIN_DIR) + "/kestrevane-ui"});

    // The frame thread's first pass connects to the server within seconds
    // (a manual logon then waits for the user: the item turns orange).
    ASSERT_TRUE(WaitFor([&] { return EstablishedTo(server.port); }, 30000)) << server.Diagnostics();
    // Then the screen settles (the bullet shows the answer): two equal
    // grabs in a row.
    std::string shot = std::string(KV_SHOT_DIR) + "/xvfb-main-window.png";
    QDir().mkpath(KV_SHOT_DIR);
    std::string last;
    bool stable = WaitFor(
        [&] {
            RunResult grab = RunProgram(std::string(KV_BIN_DIR) + "/kv_screen_grab", {shot}, home.dir / "grab");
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
    EXPECT_EQ(image.width(), 1024);
    // Not a blank screen: the window is there, centred, with the screen's
    // empty corner around it.
    EXPECT_NE(image.pixel(512, 340), image.pixel(2, 2));
}
