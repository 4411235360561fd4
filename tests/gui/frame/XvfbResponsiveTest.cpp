// The program on an X server of the test's own (Xvfb), logged on to the real
// central server and driven with input events (XTest), while the server
// hangs (stopped with SIGSTOP, so its connections take requests and never
// answer):
// - a command on the list leaves the window answering a click within 100 ms
//   (the fastest of a few clicks: a loaded machine delays single answers, a
//   window that waits on the server answers none at once); the server then
//   goes, the list shows it unreachable, and File > Exit ends the program
//   with status 0;
// - the connection's bullet turns red and the status line says since when
//   the server has not answered within a few seconds, whether the list is
//   shown (its poll finds it, and its figures are greyed) or not (the
//   keep-alive finds it); it stays so while the server hangs
//   and the connection is tried again, and turns back once the server
//   answers (SIGCONT).
// The screens are kept in build/screenshots/.
#include <QDir>
#include <QImage>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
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

// Whether the picture shows a red connection bullet (the server refused,
// unreachable or not answering) in the connection tree at the left.
bool ShowsRedBullet(const std::string& name) {
    QImage image(QString::fromStdString(std::string(KV_SHOT_DIR) + "/" + name + ".png"));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 4; ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 80) return true;
        }
    return false;
}

// The program logged on with a password to the real central server (plain
// HTTP, with a runner service installed), on an X server of its own, its
// output in a log; everything stops with the object.
class LoggedOnProgram {
public:
    static constexpr const char* kConnection = "Local server";

    // Starts the program and logs on with the keys; "" once the connection
    // is logged on, else what went wrong.
    std::string Start() {
        if (!admin.ok) return "the test makes a local user (useradd, chpasswd)";
        if (server.port == 0) return "no server: " + server.Diagnostics();
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", server.Folder() + "/sprocklet",
                                   std::filesystem::copy_options::overwrite_existing);
        ::WriteFile(server.Folder() + "/Sprocklet.cfg",
                    "<?xml version=\"1.0\" ?><Config><ServerAddress>http://127.0.0.1:" +
                        std::to_string(server.port) + "</ServerAddress></Config>");
        ::WriteFile(server.Folder() + "/svc-r.xml", Definition("svc-r"));
        if (RunProgram(server.Folder() + "/sprocklet", {"-i", server.Folder() + "/svc-r.xml"},
                       server.Folder() + "/run-install")
                .code != 0)
            return "the service was not installed";
        nettest::Run({"/bin/mkdir", "-p", home.Data()});
        guitest::WriteFile(home.Data("KestrevaneUI.xml"),
                           "<?xml version=\"1.0\" ?><Config><NewsUpdateFreq>60</NewsUpdateFreq><WebSite>"
                           "http://127.0.0.1:" + std::to_string(guitest::FreePort()) + "</WebSite></Config>");
        guitest::WriteFile(home.Data("Connections.xml"),
                           "<?xml version=\"1.0\" ?><ServerConnections><Connection><Name>" + std::string(kConnection) +
                               "</Name><Protocol>HTTP</Protocol><Address>127.0.0.1</Address><Port>" +
                               std::to_string(server.port) + "</Port><Description>The central server of this test"
                               "</Description><Username>" + admin.name +
                               "</Username><LogonType>NTLM</LogonType></Connection></ServerConnections>");
        if (!xvfb.Ok()) return "Xvfb did not start";
        m_display = std::make_unique<ScopedEnv>("DISPLAY", xvfb.Display().c_str());
        m_platform = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "xcb");
        x = std::make_unique<XScreen>(xvfb.Display());
        if (!x->ok()) return "no connection to the X server";
        uiLog = home.dir / "ui.log";
        ui = std::make_unique<nettest::Child>(std::vector<std::string>{
            "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", std::string(KV_BIN_DIR) + "/kestrevane-ui", uiLog});
        if (!WaitFor([&] { return (frame = x->Find("System Manager")) != 0; }, 30000))
            return "no window: " + guitest::ReadFile(uiLog);
        area = x->Geometry(frame);
        // The frame thread connects in the background: a logon is needed
        // (the item turns orange). Then the connection item is chosen with
        // the keys, which asks for the password.
        if (!kvtest::WaitFor([&] { return Said("': Not logged on"); }, 30000, 100))
            return "the connection was not tried: " + guitest::ReadFile(uiLog);
        x->Move(area.x() + 60, area.y() + area.height() / 2);
        x->Focus(frame);
        x->Drain();
        x->Click(area.x() + 60, area.y() + area.height() - 60);  // the tree's empty space: its focus
        x->Key("Home");
        x->Key("Down");
        Window logon = 0;
        if (!WaitFor([&] { return (logon = x->Find("Authentication for")) != 0; }, 20000))
            return "no logon dialog: " + guitest::ReadFile(uiLog);
        x->Focus(logon);
        QRect dialog = x->Geometry(logon);
        x->Move(dialog.center().x(), dialog.center().y());
        x->Type(admin.password);
        x->Key("Return");
        if (!kvtest::WaitFor([&] { return x->Find("Authentication for") == 0 && Said("': logged on"); }, 30000, 100))
            return "not logged on: " + guitest::ReadFile(uiLog);
        x->Focus(frame);
        x->Move(area.x() + 60, area.y() + area.height() / 2);
        return "";
    }

    // Chooses the connection's "Services" item (its list) or the tree's
    // root (no list, and no bullet drawn in the selection's colours) with
    // the keys, from the tree's top.
    void Choose(bool list) {
        x->Focus(frame);
        x->Key("Home");
        if (!list) return;
        x->Key("Down");
        x->Key("Down");
    }
    // Whether the program's log says the text (after its first `from` bytes).
    bool Said(const std::string& text, size_t from = 0) const {
        std::string log = guitest::ReadFile(uiLog);
        return log.size() > from && log.find(text, from) != std::string::npos;
    }
    size_t LogSize() const { return guitest::ReadFile(uiLog).size(); }
    // The central server's process, as the service manager knows it; 0 when
    // it is not known.
    pid_t ServerPid() const {
        RunResult query = RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"query", "SPKVS"}, home.dir / "scmd-query");
        size_t at = query.out.find(" pid ");
        return at == std::string::npos ? 0 : atoi(query.out.c_str() + at + 5);
    }

    Administrator admin;
    CentralServer server;
    guitest::AppHome home;
    kvtest::Xvfb xvfb{"1280x800x24"};
    std::unique_ptr<XScreen> x;
    std::unique_ptr<nettest::Child> ui;
    Window frame = 0;
    QRect area;
    std::string uiLog;

private:
    std::unique_ptr<ScopedEnv> m_display;
    std::unique_ptr<ScopedEnv> m_platform;
};

}  // namespace

TEST(DesktopUnderXvfb, AServerThatHangsOrGoesNeverFreezesTheWindow) {
    LoggedOnProgram program;
    ASSERT_EQ(program.Start(), "");
    XScreen& x = *program.x;
    QRect area = program.area;
    program.Choose(true);
    EXPECT_TRUE(program.server.AnswersAFewMore());
    ASSERT_TRUE(Grab("xvfb-list-shown", program.home.dir.Path()));

    // A click on the list (its focus and maybe a row), then the server hangs
    // and F5 asks it for the list again: the window goes on answering. A
    // click on the "File" menu opens it within 100 ms.
    QRect list(area.x() + area.width() / 3, area.y() + 120, area.width() * 2 / 3 - 20, area.height() - 180);
    x.Click(list.center().x(), list.y() + 60);
    pid_t serverPid = program.ServerPid();
    ASSERT_GT(serverPid, 0);
    ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
    // The poll thread's next call hangs: the list says so.
    EXPECT_TRUE(kvtest::WaitFor(
        [&] { return program.Said("are greyed: they are the server's last answer"); }, 20000, 100))
        << guitest::ReadFile(program.uiLog);
    x.Key("F5");
    std::vector<int> answers = x.MenuAnswers(area.x() + 18, area.y() + 10, 5, 100, [&] {
        EXPECT_TRUE(Grab("xvfb-hung-server-menu", program.home.dir.Path()));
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
            if (!Grab("xvfb-server-unreachable", program.home.dir.Path())) return false;
            return ShowsRedBullet("xvfb-server-unreachable");
        },
        60000);
    EXPECT_TRUE(red) << guitest::ReadFile(program.uiLog);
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
            return waitid(P_PID, program.ui->Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == program.ui->Pid();
        },
        20000);
    ASSERT_TRUE(ended) << guitest::ReadFile(program.uiLog);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0) << guitest::ReadFile(program.uiLog);
}

// The connection's line in the log is what the status bar shows while the
// connection or its list is selected. A hung server used to look logged on
// (green, live-looking figures) until the poll's call gave up after 30 s,
// then red for a moment, then "Connecting to the server..." for as long as
// it hung.
TEST(DesktopUnderXvfb, AServerThatStopsAnsweringShowsSoWithinSecondsUntilItAnswersAgain) {
    LoggedOnProgram program;
    ASSERT_EQ(program.Start(), "");
    const std::string line = "Connection '" + std::string(LoggedOnProgram::kConnection) + "': ";
    struct Row {
        const char* what;
        bool list;     // the list shown (else the tree's root selected)
        int holdSeconds;  // how long the server hangs at least
    } rows[] = {
        // Past the poll's and the keep-alive's own time-out (30 s) and the
        // attempts to connect again that follow it.
        {"the list shown", true, 45},
        {"the list hidden", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string name = row.list ? "list" : "tree";
        program.Choose(row.list);
        // (The list filled and polling.)
        if (row.list) {
            EXPECT_TRUE(program.server.AnswersAFewMore());
        }
        pid_t serverPid = program.ServerPid();
        ASSERT_GT(serverPid, 0);
        size_t mark = program.LogSize();
        ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
        auto stopped = std::chrono::steady_clock::now();
        auto seconds = [](std::chrono::steady_clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0;
        };
        bool said =
            kvtest::WaitFor([&] { return program.Said(line + "Server not answering since ", mark); }, 15000, 100);
        std::cout << row.what << ": not answering said after " << seconds(std::chrono::steady_clock::now() - stopped)
                  << " s" << std::endl;
        EXPECT_TRUE(said) << guitest::ReadFile(program.uiLog).substr(mark);
        std::string shot = "xvfb-not-answering-" + name;
        EXPECT_TRUE(WaitFor([&] { return Grab(shot, program.home.dir.Path()) && ShowsRedBullet(shot); }, 10000));
        if (row.list) {
            EXPECT_TRUE(program.Said("are greyed: they are the server's last answer", mark))
                << guitest::ReadFile(program.uiLog).substr(mark);
        }
        // While it hangs, the line says nothing else (the same line, the
        // bullet red) however often the connection is tried again.
        if (row.holdSeconds > 0) {
            auto until = stopped + std::chrono::seconds(row.holdSeconds);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::string since = guitest::ReadFile(program.uiLog).substr(mark);
            size_t first = since.find(line);
            EXPECT_EQ(since.find(line, first + 1), std::string::npos) << since;
            std::string held = "xvfb-not-answering-" + name + "-held";
            EXPECT_TRUE(Grab(held, program.home.dir.Path()) && ShowsRedBullet(held));
        }

        // It answers again: logged on, the bullet no longer red, the
        // figures current.
        mark = program.LogSize();
        ASSERT_EQ(kill(serverPid, SIGCONT), 0);
        auto resumed = std::chrono::steady_clock::now();
        bool back = kvtest::WaitFor([&] { return program.Said(line + "logged on", mark); }, 30000, 100);
        std::cout << row.what << ": logged on again after " << seconds(std::chrono::steady_clock::now() - resumed)
                  << " s" << std::endl;
        EXPECT_TRUE(back) << guitest::ReadFile(program.uiLog).substr(mark);
        std::string again = "xvfb-answering-again-" + name;
        EXPECT_TRUE(WaitFor([&] { return Grab(again, program.home.dir.Path()) && !ShowsRedBullet(again); }, 20000));
        if (row.list) {
            EXPECT_TRUE(kvtest::WaitFor([&] { return program.Said("are current again", mark); }, 20000, 100))
                << guitest::ReadFile(program.uiLog).substr(mark);
        }
    }
}
