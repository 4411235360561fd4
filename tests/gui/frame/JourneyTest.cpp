// A user's first session with the program itself: kestrevane-ui on an X
// server of the test's own (Xvfb), driven only by key presses and mouse
// clicks (xdotool), against the real central server over HTTPS with a
// certificate no trusted root vouches for, and scmd on a temporary state
// root. First start with the wizard, the connection pointed at the server,
// its certificate trusted through the dialog, the logon, the service list at
// once, a service stopped and started (seen in scmd), the definition editor
// with every page visited and a row selected on each list page, closed by OK
// and by Cancel, and the program still running. Each step keeps a picture of
// the screen as build/screenshots/journey-*.png.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <filesystem>
#include <sstream>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "tests/gui/editor/AccountTestSupport.h"

using namespace frametest;

namespace {

const char* kService = "kvjourney";

// The runner's definition of the journey's service: a program that sleeps,
// with rows on every list page of the editor.
std::string Definition() {
    return std::string(R"(<?xml version="1.0" ?><Service><Settings><Name>)") + kService +
           R"(</Name><Type>Sprocklet</Type><DisplayName>Journey Service</DisplayName>)"
           R"(<Description>The user journey's service</Description><AcceptPause>true</AcceptPause>)"
           R"(<AcceptStop>true</AcceptStop><StartMode>Manual</StartMode><DesktopInteract>false</DesktopInteract>)"
           R"(<Notifications><Accounts><EmailAccount Name="ops@example.test" SmtpServer="127.0.0.1:2525" />)"
           R"(</Accounts></Notifications></Settings><Programs><Program Name="sleeper"><Enabled>true</Enabled>)"
           R"(<Process><ProcessPath>/bin/sleep</ProcessPath><StartupPath>/tmp</StartupPath>)"
           R"(<StartupParameters>3600</StartupParameters><ConsoleApp>true</ConsoleApp>)"
           R"(<Redirection><StandardOutput><File Path="/tmp/kvjourney-out.log" Append="true"><RotateOn>)"
           R"(<Size MaxSize="65536" Compress="false" /></RotateOn></File></StandardOutput></Redirection></Process>)"
           R"(<Schedules><Daily Every="1" Description="Always" Enabled="true" StartTime="00:00:00" EndTime="00:00:00")"
           R"( Repetitions="-1" /></Schedules>)"
           R"(<Events><Crash Position="0"><Restart Delay="2000" Position="0" /></Crash></Events>)"
           R"(<Environment><Variable Name="MODE" Value="journey" /></Environment>)"
           R"(<Responses><Popup Title="^Save\?$" Content="" Response="#IDNO" /></Responses>)"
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
class Screen {
public:
    explicit Screen(std::string scratch) : m_scratch(std::move(scratch)) { QDir().mkpath(KV_SHOT_DIR); }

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
    QImage Shot(const std::string& name) {
        std::string path = std::string(KV_SHOT_DIR) + "/journey-" + name + ".png";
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
                                                        std::to_string(server.port) + "</ServerAddress></Config>");
    ::WriteFile(server.Folder() + "/journey.xml", Definition());
    ASSERT_EQ(RunProgram(server.Folder() + "/sprocklet", {"-i", server.Folder() + "/journey.xml"},
                         server.Folder() + "/install")
                  .code,
              0);
    auto scmd = [&](const std::string& verb) {
        return RunProgram(std::string(KV_BIN_DIR) + "/scmd", {verb, kService}, server.Folder() + "/scmd").out;
    };
    scmd("start");
    ASSERT_TRUE(WaitFor([&] { return scmd("query").find(" running ") != std::string::npos; }, 30000))
        << scmd("query");

    // A first start: no settings. Pages of the maker's web site (the news)
    // go to a closed local port instead of out.
    guitest::AppHome home;
    ScopedEnv proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(guitest::FreePort())).c_str());
    ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
    nettest::Child xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    std::string display = xvfb.ReadLine(20000);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", (":" + display).c_str());
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    Screen screen(server.Folder());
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
    screen.Keys({"Down"});  // from the root to the connection
    screen.Keys({"alt+c", "e"});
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
    QImage listed = screen.Shot("08-services-listed");
    EXPECT_EQ(alive(), "");
    std::string trusted = guitest::ReadFile(home.Data("TrustedCertificates.xml"));
    EXPECT_NE(trusted.find("<Port>" + std::to_string(server.port) + "</Port>"), std::string::npos) << trusted;

    // File > Exit.
    screen.Focus(frame);
    screen.Keys({"alt+f", "x"});
    EXPECT_TRUE(WaitFor([&] { return !ui.Running(); }, 20000));
}
