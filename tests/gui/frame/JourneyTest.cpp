// A user's first session with the program itself: kestrevane-ui on an X
// server of the test's own (Xvfb), driven only by key presses and mouse
// clicks (xdotool, XTest), against the real central server over HTTPS with a
// certificate no trusted root vouches for, and scmd on a temporary state
// root, the service installed with `sprocklet -i` as the main job does.
// First start with the wizard, the connection pointed at the server, its
// certificate trusted through the dialog, the logon, the service list at
// once, a service stopped and started (seen in scmd), the definition editor
// with every page visited and a row selected on each list page, closed by OK
// and by Cancel; then the server hangs and goes, and the window still opens
// a menu within 100 ms of a click while the list shows the server
// unreachable; File > Exit ends it with status 0. Each step keeps a picture
// of the screen as build/screenshots/journey-*.png.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "tests/gui/editor/AccountTestSupport.h"
#include "tests/support/Xvfb.h"

// Xlib last: its macros would change the names of the headers above.
#include "XScreen.h"

using namespace frametest;

namespace {

const char* kService = "kvjourney";

// The runner's definition file of the journey's service: a program that
// sleeps, with a row on each list page of the editor (notification
// accounts, programs, environment, schedules, events, redirection, pop-up
// rules). The schedule is due all day, so the program runs; its output goes
// to a file of the test's folder.
std::string Definition(const std::string& folder) {
    return std::string(R"(<?xml version="1.0" ?><Service><Settings><Name>)") + kService +
           R"(</Name><Type>Sprocklet</Type><DisplayName>Journey Service</DisplayName>)"
           R"(<Description>The user journey's service</Description><AcceptPause>true</AcceptPause>)"
           R"(<AcceptStop>true</AcceptStop><StartMode>Manual</StartMode><DesktopInteract>false</DesktopInteract>)"
           R"(<Notifications><Accounts><EmailAccount Name="ops@example.test" SmtpServer="127.0.0.1:25" />)"
           R"(</Accounts></Notifications></Settings>)"
           R"(<Programs><Program Name="sleeper"><Process><ProcessPath>/bin/sleep</ProcessPath>)"
           R"(<StartupPath>/tmp</StartupPath><StartupParameters>3600</StartupParameters><ConsoleApp>true</ConsoleApp>)"
           R"(<Redirection><StandardOutput><File Path=")" + folder + R"(/journey-out.log" Append="true" />)"
           R"(</StandardOutput></Redirection></Process>)"
           R"(<Schedules><Daily Every="1" Description="All day" Enabled="true" StartTime="00:00:00")"
           R"( EndTime="00:00:00" Repetitions="-1" /></Schedules>)"
           R"(<Events><Crash Position="0"><Restart Delay="2000" Position="0" /></Crash></Events>)"
           R"(<Environment><Variable Name="MODE" Value="journey" /></Environment>)"
           R"(<Responses><Popup Title="^Save changes\?$" Content="" Response="#IDNO" /></Responses>)"
           R"(</Program></Programs></Service>)";
}

// The program under test, with its output kept in a file: started with the
// environment of the test (the display, the data folder) and stopped by its
// pid unless it ended itself.
class Program {
public:
    Program(const std::string& path, const std::string& log) {
        m_pid = fork();
        if (m_pid == 0) {
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        if (Running()) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 50 && Running(); ++i) usleep(100000);
            if (Running()) kill(m_pid, SIGKILL);
        }
        if (m_pid > 0 && !m_ended) waitpid(m_pid, &m_status, 0);
    }
    pid_t Pid() const { return m_pid; }
    // Whether it still runs; once ended, its status is kept.
    bool Running() {
        if (m_pid <= 0 || m_ended) return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return !m_ended;
    }
    int Status() const { return m_status; }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

// Input and pictures on the test's X display.
class Desktop {
public:
    explicit Desktop(std::string scratch) : m_scratch(std::move(scratch)) { QDir().mkpath(KV_SHOT_DIR); }

    RunResult Xdo(const std::vector<std::string>& args) {
        return RunProgram("/usr/bin/xdotool", args, m_scratch + "/xdotool");
    }
    // The first visible window whose title matches (a regular expression);
    // empty when none came within ms.
    std::string Window(const std::string& title, int ms = 20000) {
        std::string id;
        WaitFor(
            [&] {
                RunResult found = Xdo({"search", "--onlyvisible", "--name", title});
                std::istringstream lines(found.out);
                std::getline(lines, id);
                return !id.empty();
            },
            ms);
        return id;
    }
    bool Gone(const std::string& window, int ms = 20000) {
        return WaitFor([&] { return Xdo({"getwindowname", window}).code != 0 ||
                                    Xdo({"search", "--onlyvisible", "--name", ".*"}).out.find(window) ==
                                        std::string::npos; },
                       ms);
    }
    // The keyboard goes to the window, the pointer rests on it.
    void Focus(const std::string& window) {
        Xdo({"windowfocus", "--sync", window});
        Pause(150);
    }
    // Key presses ("alt+c", "Return", "Down") to the focused window.
    void Keys(std::initializer_list<std::string> keys) {
        for (const std::string& k : keys) {
            Xdo({"key", "--clearmodifiers", k});
            Pause(150);
        }
    }
    void Type(const std::string& text) {
        Xdo({"type", "--delay", "30", text});
        Pause(150);
    }
    // A click at a point of the window (pixels from its top left corner).
    void Click(const std::string& window, int x, int y, int count = 1) {
        Xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
        Pause(100);
        Xdo({"click", "--repeat", std::to_string(count), "--delay", "80", "1"});
        Pause(250);
    }
    // Window geometry: x, y, width, height.
    std::vector<int> Geometry(const std::string& window) {
        RunResult shown = Xdo({"getwindowgeometry", "--shell", window});
        std::vector<int> g(4, 0);
        std::istringstream lines(shown.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("X=", 0) == 0) g[0] = atoi(line.c_str() + 2);
            if (line.rfind("Y=", 0) == 0) g[1] = atoi(line.c_str() + 2);
            if (line.rfind("WIDTH=", 0) == 0) g[2] = atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) g[3] = atoi(line.c_str() + 7);
        }
        return g;
    }
    // The screen once it has settled (two equal pictures in a row), kept
    // as journey-<name>.png.
    QImage Shot(const std::string& name) { return Settled(std::string(KV_SHOT_DIR) + "/journey-" + name + ".png"); }
    // The same, not kept.
    QImage Picture() { return Settled(m_scratch + "/picture.png"); }
    QImage Settled(const std::string& path) {
        std::string last;
        WaitFor(
            [&] {
                RunResult grab = RunProgram(std::string(KV_BIN_DIR) + "/kv_screen_grab", {path}, m_scratch + "/grab");
                if (grab.code != 0) return false;
                std::string now = guitest::ReadFile(path);
                bool same = !last.empty() && now == last;
                last = now;
                return same;
            },
            10000);
        return QImage(QString::fromStdString(path));
    }
    static void Pause(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

private:
    std::string m_scratch;
};

}  // namespace

TEST(UserJourney, FirstStartTrustLogonServicesAndTheEditorWithoutACrash) {
    accounttest::LocalAdministrator admin("kvjy");
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    CentralServer server({}, CentralServer::Tls);
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    // The runner beside the server, and the journey's service installed.
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", server.Folder() + "/sprocklet",
                               std::filesystem::copy_options::overwrite_existing);
    ::WriteFile(server.Folder() + "/Sprocklet.cfg", "<?xml version=\"1.0\" ?><Config><ServerAddress>https://127.0.0.1:" +
                                                        std::to_string(server.port) + "</ServerAddress><TrustFile>" +
                                                        server.Certificate() + "</TrustFile></Config>");
    // The service installed and started as the main job does it.
    ::WriteFile(server.Folder() + "/" + kService + ".xml", Definition(server.Folder()));
    RunResult installed = RunProgram(server.Folder() + "/sprocklet", {"-i", server.Folder() + "/" + kService + ".xml"},
                                     server.Folder() + "/install");
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    auto call = [&](const std::string& expression) {
        return RunProgram("/usr/bin/python3",
                          {"-c",
                           "import ssl, sys, xmlrpc.client as x; c = ssl.create_default_context(cafile=sys.argv[1]); "
                           "s = x.ServerProxy(sys.argv[2], context=c); print(" + expression + ")",
                           server.Certificate(),
                           "https://" + admin.name + ":" + admin.password + "@127.0.0.1:" +
                               std::to_string(server.port) + "/xmlrpc/kestrevane/"},
                          server.Folder() + "/python");
    };
    auto scmd = [&](const std::string& verb) {
        return RunProgram(std::string(KV_BIN_DIR) + "/scmd", {verb, kService}, server.Folder() + "/scmd").out;
    };
    scmd("start");
    ASSERT_TRUE(WaitFor([&] { return scmd("query").find(" running ") != std::string::npos; }, 30000))
        << scmd("query");
    // The server lists it without being told: it reads the service manager
    // again every few seconds.
    std::string listed;
    ASSERT_TRUE(WaitFor([&] { return (listed = call("s.GetDaemonsWithStatus('127.0.0.1', [])").out).find(kService) !=
                                     std::string::npos; },
                        60000))
        << listed;

    // A first start: no settings. Pages of the maker's web site (the news)
    // go to a closed local port instead of out.
    guitest::AppHome home;
    ScopedEnv proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(guitest::FreePort())).c_str());
    ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
    kvtest::Xvfb xvfb("1280x800x24");
    ASSERT_TRUE(xvfb.Ok()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", xvfb.Display().c_str());
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    Desktop screen(server.Folder());
    std::string uiLog = server.Folder() + "/ui.log";
    Program ui(std::string(KV_BIN_DIR) + "/kestrevane-ui", uiLog);
    auto alive = [&] { return ui.Running() ? std::string() : "the program ended:\n" + guitest::ReadFile(uiLog); };

    // The wizard: welcome, network, finished.
    std::string wizard = screen.Window("^Startup Wizard$");
    ASSERT_FALSE(wizard.empty()) << alive();
    screen.Focus(wizard);
    screen.Shot("01-wizard-welcome");
    screen.Keys({"Return"});
    screen.Shot("02-wizard-network");
    screen.Keys({"Return"});
    screen.Shot("03-wizard-finished");
    screen.Keys({"Return"});
    ASSERT_TRUE(screen.Gone(wizard)) << alive();

    // The main window with its one connection, to this computer's default
    // port; the user points it at the server, with a password logon.
    std::string frame = screen.Window("Sprocklet");
    ASSERT_FALSE(frame.empty()) << alive();
    screen.Focus(frame);
    screen.Shot("04-main-window");
    std::vector<int> g = screen.Geometry(frame);
    ASSERT_GT(g[2], 0);
    screen.Click(frame, 75, 135);  // the connection, the root's first child
    screen.Keys({"alt+c", "e", "Return"});  // Connections > Edit Settings...
    std::string connection = screen.Window("^Computer Connection$");
    ASSERT_FALSE(connection.empty()) << alive();
    screen.Focus(connection);
    screen.Keys({"alt+c", "Down"});  // Connect Using: Manual logon
    screen.Keys({"alt+a", "Tab", "Tab", "ctrl+a"});
    screen.Type(std::to_string(server.port));
    screen.Shot("05-connection-settings");
    screen.Keys({"Return"});

    // The certificate dialog, then the logon dialog.
    std::string certificate = screen.Window("^Server Certificate$");
    ASSERT_FALSE(certificate.empty()) << alive();
    screen.Focus(certificate);
    screen.Shot("06-certificate-dialog");
    screen.Keys({"alt+t"});
    std::string logon = screen.Window("^Authentication for");
    ASSERT_FALSE(logon.empty()) << alive();
    screen.Focus(logon);
    screen.Keys({"alt+u", "ctrl+a"});
    screen.Type(admin.name);
    screen.Keys({"alt+p"});
    screen.Type(admin.password);
    screen.Shot("07-logon-dialog");
    screen.Keys({"Return"});
    ASSERT_TRUE(screen.Gone(logon)) << alive();

    // The list at once.
    screen.Focus(frame);
    screen.Shot("08-services-listed");
    EXPECT_EQ(alive(), "");
    std::string trusted = guitest::ReadFile(home.Data("TrustedCertificates.xml"));
    EXPECT_NE(trusted.find("<Port>" + std::to_string(server.port) + "</Port>"), std::string::npos) << trusted;

    // The journey's service, found by typing its name into the list: stopped
    // and started again, as scmd sees it.
    auto selectService = [&] {
        screen.Focus(frame);
        screen.Click(frame, 560, 450);  // the list, below its rows
        screen.Type("Journey");
    };
    selectService();
    screen.Shot("09-service-selected");
    screen.Keys({"ctrl+t"});
    EXPECT_TRUE(WaitFor([&] { return scmd("query").find(" stopped ") != std::string::npos; }, 30000))
        << scmd("query");
    screen.Pause(2500);  // the list's next poll
    screen.Shot("10-service-stopped");
    // Start is enabled once the list itself shows the stop, which under load
    // can come seconds after scmd's view (the row still read "Stopping...").
    // A press that found it disabled did nothing, so it is pressed again while
    // the service stays stopped, as a user would; a press that was taken shows
    // "Starting..." at once, which disables Start again.
    screen.Keys({"ctrl+s"});
    auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor(
        [&] {
            std::string query = scmd("query");
            if (query.find(" running ") != std::string::npos) return true;
            if (query.find(" stopped ") != std::string::npos &&
                std::chrono::steady_clock::now() - pressed > std::chrono::seconds(5)) {
                screen.Keys({"ctrl+s"});
                pressed = std::chrono::steady_clock::now();
            }
            return false;
        },
        60000))
        << scmd("query");
    screen.Pause(2500);
    screen.Shot("11-service-started");
    EXPECT_EQ(alive(), "");

    // The editor, twice: every page visited and a row selected on each list
    // page, then closed by OK (nothing changed) and by Cancel (then Yes).
    for (const char* close : {"ok", "cancel"}) {
        SCOPED_TRACE(close);
        selectService();
        screen.Keys({"ctrl+e"});
        std::string editor = screen.Window("^Modify Service");
        ASSERT_FALSE(editor.empty()) << alive();
        screen.Focus(editor);
        std::vector<int> e = screen.Geometry(editor);
        screen.Shot(std::string("12-editor-") + close);
        // The navigation tree's items, one line each from the top of the
        // window; on the list pages (accounts, programs, environment,
        // schedules, events, redirection, pop-ups) a click on the list's
        // first line. Each click must change the screen: a page that did
        // not show, or a row that was not selected, is a fault of the
        // journey.
        const std::set<int> listPages = {5, 6, 8, 9, 10, 11, 12};
        QImage previous;
        for (int page = 0; page < 13; ++page) {
            std::string name = "13-editor-page-" + std::string(page < 10 ? "0" : "") + std::to_string(page);
            bool keep = std::string(close) == "ok";
            screen.Click(editor, 120, 24 + 22 * page);
            QImage shown = keep && !listPages.count(page) ? screen.Shot(name) : screen.Picture();
            if (page > 0) {
                EXPECT_NE(shown, previous) << "page " << page << " was not shown";
            }
            if (listPages.count(page)) {
                // The lists of the accounts and of the outputs sit below tabs.
                int row = page == 5 || page == 11 ? 93 : 68;
                screen.Click(editor, 390, row);
                QImage picked = keep ? screen.Shot(name) : screen.Picture();
                // The selected row is drawn in the selection's colour along
                // the list's width (its texts aside).
                int marked = 0, across = 0;
                for (int px = e[0] + 305; px < e[0] + 830; ++px, ++across) {
                    QColor c = picked.pixelColor(px, e[1] + row);
                    if (c.blue() > 150 && c.red() < 120 && c.green() > 100 && c.green() < 190) ++marked;
                }
                EXPECT_GT(marked, across / 2) << "no row selected on page " << page;
                shown = picked;
            }
            previous = shown;
        }
        EXPECT_EQ(alive(), "");
        if (std::string(close) == "ok") {
            screen.Click(editor, e[2] - 130, e[3] - 20);  // OK
        } else {
            screen.Keys({"Escape"});
            std::string question = screen.Window("^Update$", 5000);
            screen.Shot("14-editor-cancel-question");
            if (!question.empty()) {
                screen.Focus(question);
                screen.Keys({"alt+y"});
            }
        }
        EXPECT_TRUE(screen.Gone(editor, 10000)) << alive();
        screen.Pause(1000);
        EXPECT_EQ(alive(), "");
        screen.Shot(std::string("15-after-editor-") + close);
    }

    // The server hangs (stopped, so its connections take requests and never
    // answer) and a refresh (F5) asks it for the list: the window answers a
    // click on its "File" menu within 100 ms. Then the server is gone: the
    // list shows it unreachable (greyed, its connection's bullet red), and
    // the window still answers at once.
    XScreen x(xvfb.Display());
    ASSERT_TRUE(x.ok());
    ::Window main = x.Find("System Manager");
    ASSERT_NE(main, 0u);
    QRect area = x.Geometry(main);
    QPoint fileMenu(area.x() + 18, area.y() + 10);
    std::string query = RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"query", "SPKVS"}, server.Folder() + "/scmd").out;
    size_t at = query.find(" pid ");
    ASSERT_NE(at, std::string::npos) << query;
    pid_t serverPid = atoi(query.c_str() + at + 5);
    ASSERT_GT(serverPid, 0) << query;
    ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
    screen.Focus(frame);
    screen.Click(frame, 560, 450);
    screen.Pause(1500);  // the list's next poll hangs now
    screen.Keys({"F5"});
    std::vector<int> answers =
        x.MenuAnswers(fileMenu.x(), fileMenu.y(), 5, 100, [&] { screen.Shot("16-hung-server-menu"); });
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);
    std::cout << "menu with the server hung: " << Listed(answers) << std::endl;
    EXPECT_EQ(alive(), "");

    ASSERT_EQ(kill(serverPid, SIGKILL), 0);
    kill(serverPid, SIGCONT);
    bool unreachable = WaitFor(
        [&] {
            QImage shown = screen.Shot("17-server-unreachable");
            // A red bullet in the connection tree at the left.
            for (int py = 0; py < shown.height(); ++py)
                for (int px = 0; px < shown.width() / 4; ++px) {
                    QColor c = shown.pixelColor(px, py);
                    if (c.red() > 180 && c.green() < 90 && c.blue() < 80) return true;
                }
            return false;
        },
        60000);
    EXPECT_TRUE(unreachable) << alive();
    answers = x.MenuAnswers(fileMenu.x(), fileMenu.y(), 5, 100, [&] { screen.Shot("18-unreachable-menu"); });
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);
    std::cout << "menu with the server gone: " << Listed(answers) << std::endl;

    // File > Exit: a normal end, status 0.
    screen.Focus(frame);
    screen.Keys({"alt+f", "x"});
    EXPECT_TRUE(WaitFor([&] { return !ui.Running(); }, 20000));
    EXPECT_TRUE(WIFEXITED(ui.Status()) && WEXITSTATUS(ui.Status()) == 0) << ui.Status() << guitest::ReadFile(uiLog);
}
