// The program on an X server of the test's own (Xvfb), logged on to the real
// central server and driven with input events (XTest): while the server
// hangs (stopped with SIGSTOP, so its connections take requests and never
// answer) and then is gone, a command on the list leaves the window
// answering a click within 100 ms (the fastest of a few clicks: a loaded
// machine delays single answers, a window that waits on the server answers
// none at once), and the list shows the server
// unreachable. File > Exit then ends the program with status 0. The screens
// are kept in build/screenshots/.
#include <QDir>
#include <QImage>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "tests/support/Users.h"
#include "tests/support/Xvfb.h"

// Xlib last: its macros would change the names of the headers above.
#include "XScreen.h"

using namespace frametest;

namespace {

// A local administrator (admin group "sudo") for the test's life.
class Administrator : public kvtest::TempAdmin {
public:
    Administrator() : TempAdmin("xr", "Xvfb-R3sp-Pass") {}
};

// A runner service that sleeps, for a row to start.
std::string Definition(const std::string& name) {
    return "<?xml version=\"1.0\" ?><Service><Settings><Name>" + name +
           "</Name><Type>Sprocklet</Type><DisplayName>Runner " + name +
           "</DisplayName><Description>Sleeps for the desktop test.</Description><AcceptPause>true</AcceptPause>"
           "<AcceptStop>true</AcceptStop><StartMode>Manual</StartMode><DesktopInteract>false</DesktopInteract>"
           "</Settings><Programs><Program Name=\"sleeper\"><Process><ProcessPath>/bin/sleep</ProcessPath>"
           "<StartupPath>/tmp</StartupPath><StartupParameters>3600</StartupParameters><ConsoleApp>true</ConsoleApp>"
           "</Process></Program></Programs></Service>";
}

// The screen as a PNG file, once two grabs in a row are equal (or the
// last grab when they never are); false when no grab worked.
bool Grab(const std::string& name, const std::filesystem::path& work) {
    std::string shot = std::string(KV_SHOT_DIR) + "/" + name + ".png";
    QDir().mkpath(KV_SHOT_DIR);
    std::string last;
    bool settled = WaitFor(
        [&] {
            RunResult grab = RunProgram(std::string(KV_BIN_DIR) + "/kv_screen_grab", {shot}, work / "grab");
            if (grab.code != 0) return false;
            std::string now = guitest::ReadFile(shot);
            bool same = !last.empty() && now == last;
            last = now;
            return same;
        },
        20000);
    // The list's figures change every second: on a loaded machine two grabs
    // in a row may never be equal, and the last picture is kept then.
    return settled || !last.empty();
}

// Whether the picture shows a red connection bullet (the server refused or
// unreachable) in the connection tree at the left.
bool ShowsRedBullet(const std::string& name) {
    QImage image(QString::fromStdString(std::string(KV_SHOT_DIR) + "/" + name + ".png"));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 4; ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 80) return true;
        }
    return false;
}

}  // namespace

TEST(DesktopUnderXvfb, AServerThatHangsOrGoesNeverFreezesTheWindow) {
    Administrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    CentralServer server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", server.Folder() + "/sprocklet",
                               std::filesystem::copy_options::overwrite_existing);
    ::WriteFile(server.Folder() + "/Sprocklet.cfg", "<?xml version=\"1.0\" ?><Config><ServerAddress>http://127.0.0.1:" +
                                                        std::to_string(server.port) + "</ServerAddress></Config>");
    ::WriteFile(server.Folder() + "/svc-r.xml", Definition("svc-r"));
    ASSERT_EQ(RunProgram(server.Folder() + "/sprocklet", {"-i", server.Folder() + "/svc-r.xml"},
                         server.Folder() + "/run-install")
                  .code,
              0);

    guitest::AppHome home;
    nettest::Run({"/bin/mkdir", "-p", home.Data()});
    guitest::WriteFile(home.Data("KestrevaneUI.xml"),
                       "<?xml version=\"1.0\" ?><Config><NewsUpdateFreq>60</NewsUpdateFreq><WebSite>http://127.0.0.1:" +
                           std::to_string(guitest::FreePort()) + "</WebSite></Config>");
    guitest::WriteFile(home.Data("Connections.xml"),
                       "<?xml version=\"1.0\" ?><ServerConnections><Connection><Name>Local server</Name>"
                       "<Protocol>HTTP</Protocol><Address>127.0.0.1</Address><Port>" +
                           std::to_string(server.port) + "</Port><Description>The central server of this test"
                           "</Description><Username>" + admin.name +
                           "</Username><LogonType>NTLM</LogonType></Connection></ServerConnections>");

    kvtest::Xvfb xvfb("1280x800x24");
    ASSERT_TRUE(xvfb.Ok()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", xvfb.Display().c_str());
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    XScreen x(xvfb.Display());
    ASSERT_TRUE(x.ok());
    std::string uiLog = home.dir / "ui.log";
    nettest::Child ui({"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", std::string(KV_BIN_DIR) + "/kestrevane-ui", uiLog});

    Window frame = 0;
    ASSERT_TRUE(WaitFor([&] { return (frame = x.Find("System Manager")) != 0; }, 30000)) << guitest::ReadFile(uiLog);
    QRect area = x.Geometry(frame);
    // The frame thread connects in the background (the item turns orange:
    // a logon is needed). Then the connection item is chosen with the keys,
    // which asks for the password.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    x.Move(area.x() + 60, area.y() + area.height() / 2);
    x.Focus(frame);
    x.Drain();
    x.Click(area.x() + 60, area.y() + area.height() - 60);  // the tree's empty space: its focus
    x.Key("Home");
    x.Key("Down");
    Window logon = 0;
    ASSERT_TRUE(WaitFor([&] { return (logon = x.Find("Authentication for")) != 0; }, 20000))
        << guitest::ReadFile(uiLog);
    x.Focus(logon);
    QRect dialog = x.Geometry(logon);
    x.Move(dialog.center().x(), dialog.center().y());
    x.Type(admin.password);
    x.Key("Return");
    ASSERT_TRUE(WaitFor([&] { return x.Find("Authentication for") == 0; }, 20000));
    // The connection's "Services" item, below it: the list of the services
    // (chosen from the connection's item, whichever item is current now).
    x.Focus(frame);
    x.Move(area.x() + 60, area.y() + area.height() / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.Key("Home");
    x.Key("Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.Key("Down");
    ASSERT_TRUE(Grab("xvfb-list-shown", home.dir.Path()));

    // A click on the list (its focus and maybe a row), then the server hangs
    // and F5 asks it for the list again: the window goes on answering. A
    // click on the "File" menu opens it within 100 ms.
    QRect list(area.x() + area.width() / 3, area.y() + 120, area.width() * 2 / 3 - 20, area.height() - 180);
    x.Click(list.center().x(), list.y() + 60);
    RunResult query = RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"query", "SPKVS"}, home.dir / "scmd-query");
    size_t at = query.out.find(" pid ");
    ASSERT_NE(at, std::string::npos) << query.out;
    pid_t serverPid = atoi(query.out.c_str() + at + 5);
    ASSERT_GT(serverPid, 0) << query.out;
    ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the poll thread's next call now hangs
    x.Key("F5");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<int> answers = x.MenuAnswers(area.x() + 18, area.y() + 10, 5, 100, [&] {
        EXPECT_TRUE(Grab("xvfb-hung-server-menu", home.dir.Path()));
    });
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);

    // The server goes: the list is greyed and the connection's bullet is red
    // (unreachable), and the window still answers at once.
    ASSERT_EQ(kill(serverPid, SIGKILL), 0);
    kill(serverPid, SIGCONT);
    bool red = WaitFor(
        [&] {
            if (!Grab("xvfb-server-unreachable", home.dir.Path())) return false;
            return ShowsRedBullet("xvfb-server-unreachable");
        },
        60000);
    EXPECT_TRUE(red) << guitest::ReadFile(uiLog);
    answers = x.MenuAnswers(area.x() + 18, area.y() + 10, 5, 100, [] {});
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);

    // File > Exit (the menu's last entry): a normal end, status 0.
    x.Drain();
    x.Click(area.x() + 18, area.y() + 10);
    ASSERT_GE(x.WaitForMap(5000), 0);
    x.Key("Up");
    x.Key("Return");
    siginfo_t info{};
    bool ended = WaitFor(
        [&] {
            info = siginfo_t{};
            // (Not reaped here: the child's owner does that.)
            return waitid(P_PID, ui.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == ui.Pid();
        },
        20000);
    ASSERT_TRUE(ended) << guitest::ReadFile(uiLog);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0) << guitest::ReadFile(uiLog);
}
