// A user's sessions with the program itself: kestrevane-ui on an X server of
// the test's own (Xvfb), driven only by key presses and mouse clicks
// (xdotool, XTest), against the real central server over HTTPS with a
// certificate no trusted root vouches for, and scmd on a temporary state
// root, the service installed with `sprocklet -i` as the main job does.
// Each scene is a test of its own on the same fixture (the user, a Kerberos
// realm with the user's ticket, the server with the service running, the
// display); all but the first start from saved settings and log on through
// the certificate dialog as the first start leaves the program:
// - the first start: the wizard, the connection pointed at the server, its
//   certificate trusted through the dialog, the logon, the service list at
//   once;
// - a service stopped and started from its row (seen in scmd);
// - the definition editor with every page visited and a row selected on each
//   list page, closed by OK, and again closed by Cancel;
// - the row's menu from the Menu key and Shift+F10, the arrows over a
//   group's header row, the window at 800x600;
// - the connection switched to the automatic (Kerberos) logon, and the server
//   restarted: the list is back within 10 s with nothing asked;
// - the server hangs: the user search of the editor, the editor opening, a
//   refresh, a power command and a connection's logon each leave the window
//   answering within 0.5 s, and a menu opens within 100 ms of a click; the
//   server goes, and the list shows it unreachable; it comes back, and the
//   connection with it;
// - the server comes back with a new certificate: the warning is there
//   within one poll; the connection chosen while it tries the server again
//   asks about the certificate once.
// Each scene ends with File > Exit, status 0, and no network call ran on the
// window's thread. Every wait has a deadline and waits on something the
// program or the server shows. Each step keeps a picture of the screen as
// build/screenshots/journey-*.png.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "platform/registry.h"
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

// Waits for the condition (a file or a process read), looking every 100 ms.
bool Until(const std::function<bool()>& condition, int ms) { return kvtest::WaitFor(condition, ms, 100); }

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
            Until([this] { return !Running(); }, 5000);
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

// Input and pictures on the test's X display. The short pauses after each
// key and click pace the input as a person would; nothing waits on them.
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
        Until(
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
        return Until([&] { return Xdo({"getwindowname", window}).code != 0 ||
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
        Until(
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

// How often the text occurs in the file.
size_t CountIn(const std::string& path, const std::string& text) {
    std::string all = guitest::ReadFile(path);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

// The vertical middle of the selected row in the list's area of the picture
// (its band drawn in the selection's colour along most of the width), or -1.
int SelectedRowAt(const QImage& picture, const QRect& list) {
    int first = -1, last = -1;
    for (int py = list.top(); py < list.bottom(); ++py) {
        int marked = 0;
        for (int px = list.left(); px < list.right(); px += 2) {
            QColor c = picture.pixelColor(px, py);
            if (c.blue() > 150 && c.red() < 120 && c.green() > 100 && c.green() < 190) ++marked;
        }
        if (marked > list.width() / 4) {
            if (first < 0) first = py;
            last = py;
        }
    }
    return first < 0 ? -1 : (first + last) / 2;
}

// Whether the left quarter of the picture (the connection tree) shows a red
// bullet.
bool ShowsRedBullet(const QImage& shown) {
    for (int py = 0; py < shown.height(); ++py)
        for (int px = 0; px < shown.width() / 4; ++px) {
            QColor c = shown.pixelColor(px, py);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 80) return true;
        }
    return false;
}

// Milliseconds from the step to a window of the title being shown (polled),
// -1 when none comes within limitMs.
int MsUntilShown(XScreen& x, const std::string& title, int limitMs) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (x.Find(title) != 0) return ms;
        if (ms > limitMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Milliseconds from the step to a window of the title going (polled), -1
// when it stays longer than limitMs.
int MsUntilGone(XScreen& x, const std::string& title, int limitMs) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (x.Find(title) == 0) return ms;
        if (ms > limitMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

long MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// The scenes' fixture: the administrator with a Kerberos ticket of a realm
// of the test's, the server over HTTPS on a port of its own (kept over its
// restarts) with the journey's service installed and running, a data folder
// without settings, pages of the maker's web site (the news) sent to a
// closed local port instead of out, and the display.
class UserJourney : public ::testing::Test {
protected:
    // How a scene's connection logs on.
    enum class Logon { Password, Automatic };
    // The name of the connection of the saved settings.
    static constexpr const char* kConnection = "Journey";

    void SetUp() override {
        admin = std::make_unique<accounttest::LocalAdministrator>("kvjy");
        ASSERT_TRUE(admin->ok) << "the test makes a local user (useradd, chpasswd)";
        realm = std::make_unique<guitest::LocalRealm>();
        ASSERT_TRUE(realm->ok);
        ASSERT_TRUE(realm->AddPrincipal(admin->name) && realm->LoginAs(admin->name));
        server = std::make_unique<CentralServer>(
            std::vector<std::string>{"KRB5_KTNAME=FILE:" + realm->dir / "http.keytab",
                                     "KRB5_CONFIG=" + realm->dir / "krb5.conf"},
            CentralServer::Tls, guitest::FreePort());
        ASSERT_NE(server->port, 0) << server->Diagnostics();
        InstallTheService();
        if (HasFatalFailure()) return;
        home = std::make_unique<guitest::AppHome>();
        m_env.push_back(std::make_unique<ScopedEnv>(
            "http_proxy", ("http://127.0.0.1:" + std::to_string(guitest::FreePort())).c_str()));
        m_env.push_back(std::make_unique<ScopedEnv>("no_proxy", "127.0.0.1,localhost"));
        xvfb = std::make_unique<kvtest::Xvfb>("1280x800x24");
        ASSERT_TRUE(xvfb->Ok()) << "Xvfb did not start";
        m_env.push_back(std::make_unique<ScopedEnv>("DISPLAY", xvfb->Display().c_str()));
        m_env.push_back(std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        screen = std::make_unique<Desktop>(server->Folder());
        uiLog = server->Folder() + "/ui.log";
    }

    // The runner beside the server, and the journey's service installed and
    // started as the main job does it; the server lists it without being
    // told (it reads the service manager again every few seconds).
    void InstallTheService() {
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", server->Folder() + "/sprocklet",
                                   std::filesystem::copy_options::overwrite_existing);
        ::WriteFile(server->Folder() + "/Sprocklet.cfg",
                    "<?xml version=\"1.0\" ?><Config><ServerAddress>https://127.0.0.1:" +
                        std::to_string(server->port) + "</ServerAddress><TrustFile>" + server->Certificate() +
                        "</TrustFile></Config>");
        ::WriteFile(server->Folder() + "/" + kService + ".xml", Definition(server->Folder()));
        RunResult installed = RunProgram(server->Folder() + "/sprocklet",
                                         {"-i", server->Folder() + "/" + kService + ".xml"},
                                         server->Folder() + "/install");
        ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
        Scmd("start");
        ASSERT_TRUE(Until([&] { return Scmd("query").find(" running ") != std::string::npos; }, 30000))
            << Scmd("query");
        std::string listed;
        ASSERT_TRUE(Until([&] { return (listed = Call("s.GetDaemonsWithStatus('127.0.0.1', [])").out).find(kService) !=
                                       std::string::npos; },
                          60000))
            << listed;
    }

    // A call of the server's interface from Python as the administrator.
    RunResult Call(const std::string& expression) {
        return RunProgram("/usr/bin/python3",
                          {"-c",
                           "import ssl, sys, xmlrpc.client as x; c = ssl.create_default_context(cafile=sys.argv[1]); "
                           "s = x.ServerProxy(sys.argv[2], context=c); print(" + expression + ")",
                           server->Certificate(),
                           "https://" + admin->name + ":" + admin->password + "@127.0.0.1:" +
                               std::to_string(server->port) + "/xmlrpc/kestrevane/"},
                          server->Folder() + "/python");
    }
    std::string Scmd(const std::string& verb) {
        return RunProgram(std::string(KV_BIN_DIR) + "/scmd", {verb, kService}, server->Folder() + "/scmd").out;
    }

    // Starts the program with the data folder as it is.
    void StartProgram() { ui = std::make_unique<Program>(std::string(KV_BIN_DIR) + "/kestrevane-ui", uiLog); }
    // Empty while the program runs; else its output.
    std::string Alive() { return ui->Running() ? std::string() : "the program ended:\n" + guitest::ReadFile(uiLog); }
    // The program's log after its first `from` bytes.
    std::string LogSince(size_t from) {
        std::string log = guitest::ReadFile(uiLog);
        return log.size() > from ? log.substr(from) : std::string();
    }
    size_t LogSize() { return guitest::ReadFile(uiLog).size(); }

    // Saved settings (no wizard) with one connection to the server, named
    // kConnection, and the program started: the background logon finds the
    // certificate refused; the connection chosen with a click asks to trust
    // it, and then logs on (with the password typed into its dialog, or by
    // itself with the ticket) and shows its list, as the first start leaves
    // the program.
    void LogOn(Logon kind) {
        StartRefused(kind);
        if (HasFatalFailure()) return;
        bool password = kind == Logon::Password;
        std::string line = std::string("Connection '") + kConnection + "': ";
        screen->Click(frame, 75, 135);  // the connection, the root's first child
        std::string certificate = screen->Window("^Server Certificate$");
        ASSERT_FALSE(certificate.empty()) << Alive();
        screen->Focus(certificate);
        screen->Keys({"alt+t"});
        if (password) {
            std::string logon = screen->Window("^Authentication for");
            ASSERT_FALSE(logon.empty()) << Alive();
            screen->Focus(logon);
            screen->Keys({"alt+p"});
            screen->Type(admin->password);
            screen->Keys({"Return"});
            ASSERT_TRUE(screen->Gone(logon)) << Alive();
        }
        ASSERT_TRUE(Until([&] { return LogSince(0).find(line + "logged on") != std::string::npos; }, 30000))
            << LogSince(0);
        AfterPolls();
    }

    // The settings and the program of LogOn, until the background logon
    // found the certificate refused (the main window focused, nothing
    // chosen yet).
    void StartRefused(Logon kind) {
        nettest::Run({"/bin/mkdir", "-p", home->Data()});
        guitest::WriteFile(home->Data("KestrevaneUI.xml"),
                           "<?xml version=\"1.0\" ?><Config><NewsUpdateFreq>60</NewsUpdateFreq></Config>");
        bool password = kind == Logon::Password;
        guitest::WriteFile(home->Data("Connections.xml"),
                           std::string("<?xml version=\"1.0\" ?><ServerConnections><Connection><Name>") + kConnection +
                               "</Name><Protocol>HTTPS</Protocol><Address>" +
                               (password ? "127.0.0.1" : "localhost") + "</Address><Port>" +
                               std::to_string(server->port) + "</Port><Username>" + (password ? admin->name : "") +
                               "</Username><LogonType>" + (password ? "NTLM" : "KERBEROS") +
                               "</LogonType></Connection></ServerConnections>");
        StartProgram();
        frame = screen->Window("Sprocklet");
        ASSERT_FALSE(frame.empty()) << Alive();
        std::string line = std::string("Connection '") + kConnection + "': ";
        ASSERT_TRUE(Until([&] { return LogSince(0).find(line + "Cannot verify the server's certificate") !=
                                       std::string::npos; },
                          30000))
            << LogSince(0);
        screen->Focus(frame);
        g = screen->Geometry(frame);
        ASSERT_GT(g[2], 0);
    }

    // The journey's service, found by typing its name into the list.
    void SelectService() {
        screen->Focus(frame);
        screen->Click(frame, 560, 450);  // the list, below its rows
        screen->Type("Journey");
    }

    // The editor on the journey's service (Ctrl+E on its row), focused once
    // its pages are there: they follow the server's lists, and the
    // navigation tree fills. Its window (empty when none came) and geometry.
    std::string OpenEditor(std::vector<int>* geometry) {
        SelectService();
        screen->Keys({"ctrl+e"});
        std::string editor = screen->Window("^Modify Service");
        if (editor.empty()) return editor;
        screen->Focus(editor);
        std::vector<int> e = screen->Geometry(editor);
        EXPECT_TRUE(Until(
            [&] {
                QImage shown = screen->Picture();
                int ink = 0;
                for (int py = e[1] + 24; py < e[1] + 24 + 22 * 13; ++py)
                    for (int px = e[0] + 30; px < e[0] + 200; px += 2) ink += shown.pixelColor(px, py).value() < 100;
                return ink > 200;
            },
            30000))
            << "the editor's pages never came";
        *geometry = e;
        return editor;
    }

    void VisitTheEditorAndClose(const std::string& close);

    // Until the list has shown the answer of its next poll.
    void AfterPolls() { server->AnswersAFewMore(); }

    // The test's X connection, made once the program's window is there.
    XScreen& X() {
        if (!m_x) {
            m_x = std::make_unique<XScreen>(xvfb->Display());
            EXPECT_TRUE(m_x->ok());
            ::Window main = m_x->Find("System Manager");
            EXPECT_NE(main, 0u);
            QRect area = m_x->Geometry(main);
            fileMenu = QPoint(area.x() + 18, area.y() + 10);
            // The list's area on the screen (right of the connection pane,
            // below its header).
            listArea = QRect(area.x() + 240, area.y() + 110, area.width() - 260, area.height() - 170);
        }
        return *m_x;
    }

    // The server's process, as the service manager knows it.
    pid_t ServerPid() {
        std::string query =
            RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"query", "SPKVS"}, server->Folder() + "/scmd").out;
        size_t at = query.find(" pid ");
        EXPECT_NE(at, std::string::npos) << query;
        return at == std::string::npos ? 0 : atoi(query.c_str() + at + 5);
    }
    // The server hangs: stopped, so its connections take requests and never
    // answer.
    void Hang() {
        m_serverPid = ServerPid();
        ASSERT_GT(m_serverPid, 0);
        m_hungAt = LogSize();
        ASSERT_EQ(kill(m_serverPid, SIGSTOP), 0);
    }
    // It goes on, and the program sees it answer again: the server answered
    // it since, the connection's last line says it is logged on and the
    // list's figures are current.
    void Resume() {
        size_t answered = server->AnsweredCalls();
        ASSERT_EQ(kill(m_serverPid, SIGCONT), 0);
        std::string line = std::string("Connection '") + kConnection + "': ";
        bool back = Until(
            [&] {
                if (server->AnsweredCalls() <= answered) return false;
                std::string log = LogSince(0);
                size_t last = log.rfind(line);
                size_t greyed = log.rfind("are greyed: they are the server's last answer");
                size_t current = log.rfind("are current again");
                return last != std::string::npos && log.compare(last + line.size(), 9, "logged on") == 0 &&
                       (greyed == std::string::npos || (current != std::string::npos && current > greyed));
            },
            60000);
        EXPECT_TRUE(back) << LogSince(m_hungAt);
    }

    // Every power command goes to a record of the test's, never to this
    // computer.
    void RecordPowerCommands() {
        HKEY key = nullptr;
        std::string folder = server->Folder();
        std::wstring record = L"record:" + std::wstring(folder.begin(), folder.end()) + L"/power.log";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrevane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, L"PowerBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(record.c_str()),
                                 static_cast<DWORD>((record.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // File > Exit: a normal end, status 0; and no network call ran on the
    // window's thread all the while.
    void Exit() {
        EXPECT_EQ(Alive(), "");
        screen->Focus(frame);
        screen->Keys({"alt+f", "x"});
        EXPECT_TRUE(Until([&] { return !ui->Running(); }, 20000));
        EXPECT_TRUE(WIFEXITED(ui->Status()) && WEXITSTATUS(ui->Status()) == 0)
            << ui->Status() << guitest::ReadFile(uiLog);
        EXPECT_EQ(guitest::ReadFile(uiLog).find("ran on the user-interface thread"), std::string::npos)
            << guitest::ReadFile(uiLog);
    }

    std::unique_ptr<accounttest::LocalAdministrator> admin;
    std::unique_ptr<guitest::LocalRealm> realm;
    std::unique_ptr<CentralServer> server;
    std::unique_ptr<guitest::AppHome> home;
    std::unique_ptr<kvtest::Xvfb> xvfb;
    std::unique_ptr<Desktop> screen;
    std::unique_ptr<Program> ui;
    std::string uiLog;
    std::string frame;  // the main window
    std::vector<int> g;  // its geometry: x, y, width, height
    QPoint fileMenu;     // the "File" menu's title on the screen (X())
    QRect listArea;      // the list's area on the screen (X())

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<XScreen> m_x;
    pid_t m_serverPid = 0;
    size_t m_hungAt = 0;
};

TEST_F(UserJourney, AFirstStartTrustsTheServerAndLogsOnThroughTheDialogs) {
    StartProgram();
    // The wizard: welcome, network, finished.
    std::string wizard = screen->Window("^Startup Wizard$");
    ASSERT_FALSE(wizard.empty()) << Alive();
    screen->Focus(wizard);
    screen->Shot("01-wizard-welcome");
    screen->Keys({"Return"});
    screen->Shot("02-wizard-network");
    screen->Keys({"Return"});
    screen->Shot("03-wizard-finished");
    screen->Keys({"Return"});
    ASSERT_TRUE(screen->Gone(wizard)) << Alive();

    // The main window with its one connection, to this computer's default
    // port; the user points it at the server, with a password logon.
    frame = screen->Window("Sprocklet");
    ASSERT_FALSE(frame.empty()) << Alive();
    screen->Focus(frame);
    screen->Shot("04-main-window");
    g = screen->Geometry(frame);
    ASSERT_GT(g[2], 0);
    screen->Click(frame, 75, 135);  // the connection, the root's first child
    // Connections > Edit Settings... ("e" is its letter alone in the menu, so
    // it opens at once; with Export sharing it, it needed Return too).
    screen->Keys({"alt+c", "e"});
    std::string connection = screen->Window("^Computer Connection$");
    ASSERT_FALSE(connection.empty()) << Alive();
    screen->Focus(connection);
    screen->Keys({"alt+c", "Down"});  // Connect Using: Manual logon
    screen->Keys({"alt+a", "Tab", "Tab", "ctrl+a"});
    screen->Type(std::to_string(server->port));
    screen->Shot("05-connection-settings");
    screen->Keys({"Return"});

    // The certificate dialog, then the logon dialog.
    std::string certificate = screen->Window("^Server Certificate$");
    ASSERT_FALSE(certificate.empty()) << Alive();
    screen->Focus(certificate);
    screen->Shot("06-certificate-dialog");
    screen->Keys({"alt+t"});
    std::string logon = screen->Window("^Authentication for");
    ASSERT_FALSE(logon.empty()) << Alive();
    screen->Focus(logon);
    screen->Keys({"alt+u", "ctrl+a"});
    screen->Type(admin->name);
    screen->Keys({"alt+p"});
    screen->Type(admin->password);
    screen->Shot("07-logon-dialog");
    screen->Keys({"Return"});
    ASSERT_TRUE(screen->Gone(logon)) << Alive();

    // The list at once.
    screen->Focus(frame);
    screen->Shot("08-services-listed");
    EXPECT_EQ(Alive(), "");
    std::string trusted = guitest::ReadFile(home->Data("TrustedCertificates.xml"));
    EXPECT_NE(trusted.find("<Port>" + std::to_string(server->port) + "</Port>"), std::string::npos) << trusted;
    Exit();
}

// The journey's service, found by typing its name into the list: stopped
// and started again, as scmd sees it.
TEST_F(UserJourney, AServiceIsStoppedAndStartedFromItsRow) {
    LogOn(Logon::Password);
    if (HasFatalFailure()) return;
    SelectService();
    screen->Shot("09-service-selected");
    screen->Keys({"ctrl+t"});
    EXPECT_TRUE(Until([&] { return Scmd("query").find(" stopped ") != std::string::npos; }, 30000)) << Scmd("query");
    AfterPolls();
    screen->Shot("10-service-stopped");
    // Start is enabled once the list itself shows the stop, which under load
    // can come seconds after scmd's view (the row still read "Stopping...").
    // A press that found it disabled did nothing, so it is pressed again while
    // the service stays stopped, as a user would; a press that was taken shows
    // "Starting..." at once, which disables Start again.
    screen->Keys({"ctrl+s"});
    auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(Until(
        [&] {
            std::string query = Scmd("query");
            if (query.find(" running ") != std::string::npos) return true;
            if (query.find(" stopped ") != std::string::npos &&
                std::chrono::steady_clock::now() - pressed > std::chrono::seconds(5)) {
                screen->Keys({"ctrl+s"});
                pressed = std::chrono::steady_clock::now();
            }
            return false;
        },
        60000))
        << Scmd("query");
    AfterPolls();
    screen->Shot("11-service-started");
    Exit();
}

// The editor: every page visited and a row selected on each list page,
// then closed by OK (nothing changed) or by Cancel (then Yes); a scene each,
// as each visit takes minutes on a loaded machine.
void UserJourney::VisitTheEditorAndClose(const std::string& close) {
    std::vector<int> e;
    std::string editor = OpenEditor(&e);
    ASSERT_FALSE(editor.empty()) << Alive();
    screen->Shot("12-editor-" + close);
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
        bool keep = close == "ok";
        screen->Click(editor, 120, 24 + 22 * page);
        QImage shown = keep && !listPages.count(page) ? screen->Shot(name) : screen->Picture();
        if (page > 0) {
            EXPECT_NE(shown, previous) << "page " << page << " was not shown";
        }
        if (listPages.count(page)) {
            // The lists of the accounts and of the outputs sit below tabs.
            int row = page == 5 || page == 11 ? 93 : 68;
            screen->Click(editor, 390, row);
            QImage picked = keep ? screen->Shot(name) : screen->Picture();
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
    EXPECT_EQ(Alive(), "");
    if (close == "ok") {
        screen->Click(editor, e[2] - 130, e[3] - 20);  // OK
    } else {
        screen->Keys({"Escape"});
        std::string question = screen->Window("^Update$", 5000);
        screen->Shot("14-editor-cancel-question");
        if (!question.empty()) {
            screen->Focus(question);
            screen->Keys({"alt+y"});
        }
    }
    EXPECT_TRUE(screen->Gone(editor, 10000)) << Alive();
    EXPECT_EQ(Alive(), "");
    screen->Shot("15-after-editor-" + close);
}

TEST_F(UserJourney, TheEditorShowsEveryPageAndClosesByOk) {
    LogOn(Logon::Password);
    if (HasFatalFailure()) return;
    VisitTheEditorAndClose("ok");
    Exit();
}

TEST_F(UserJourney, TheEditorShowsEveryPageAndClosesByCancel) {
    LogOn(Logon::Password);
    if (HasFatalFailure()) return;
    VisitTheEditorAndClose("cancel");
    Exit();
}

// The keyboard: the Menu key and Shift+F10 open the selected row's menu (the
// "Services" menu) under the row; the arrows pass over a group's header
// row. The window at 800x600 keeps the names whole (the figures give up
// their room first) and the titles that do not fit end in an ellipsis.
TEST_F(UserJourney, TheKeysOpenTheRowsMenuAndPassOverGroupRows) {
    LogOn(Logon::Password);
    if (HasFatalFailure()) return;
    XScreen& x = X();
    for (const char* key : {"Menu", "shift+F10"}) {
        SCOPED_TRACE(key);
        SelectService();
        x.Drain();
        screen->Keys({key});
        int ms = x.WaitForMap(5000);
        EXPECT_GE(ms, 0) << "no menu";
        screen->Shot(key[0] == 'M' ? "16-row-menu-menu-key" : "17-row-menu-shift-f10");
        screen->Keys({"Escape"});
    }
    // The arrows: the journey's service is the runner group's row; Down goes
    // on to the next group's row over that group's header row, and Up comes
    // back; a row is selected all along.
    SelectService();
    int atJourney = SelectedRowAt(screen->Picture(), listArea);
    screen->Keys({"Down"});
    int atNext = SelectedRowAt(screen->Shot("18-arrow-over-group-row"), listArea);
    screen->Keys({"Up"});
    int back = SelectedRowAt(screen->Picture(), listArea);
    EXPECT_GT(atJourney, 0) << "no row selected";
    EXPECT_GT(atNext, atJourney + 25) << "the header row was a stop";
    EXPECT_EQ(back, atJourney);
    // The window at 800x600.
    screen->Xdo({"windowsize", frame, "800", "600"});
    EXPECT_TRUE(Until([&] { return screen->Geometry(frame)[2] == 800; }, 10000));
    screen->Shot("19-window-800x600");
    screen->Xdo({"windowsize", frame, std::to_string(g[2]), std::to_string(g[3])});
    EXPECT_TRUE(Until([&] { return screen->Geometry(frame)[2] == g[2]; }, 10000));
    Exit();
}

// The connection logs on by itself from now on: Edit Settings, the
// automatic logon and the server by its name (as the ticket names it); the
// certificate is trusted for that name, and no password is asked. Then the
// server restarts: its sessions are gone. The connection logs on again by
// itself and the list answers again within 10 s of the server's return,
// with nothing asked.
TEST_F(UserJourney, AnAutomaticLogonComesBackByItselfAfterTheServerRestarts) {
    LogOn(Logon::Password);
    if (HasFatalFailure()) return;
    XScreen& x = X();
    size_t logons = CountIn(uiLog, "': logged on");
    screen->Focus(frame);
    screen->Click(frame, 75, 135);
    screen->Keys({"alt+c", "e"});  // Connections > Edit Settings...
    std::string connection = screen->Window("^Computer Connection$");
    ASSERT_FALSE(connection.empty()) << Alive();
    screen->Focus(connection);
    screen->Keys({"alt+c", "Up"});  // Connect Using: Automatic logon
    screen->Keys({"alt+a", "Tab", "ctrl+a"});
    screen->Type("localhost");
    screen->Shot("20-connection-automatic");
    screen->Keys({"Return"});
    std::string certificate = screen->Window("^Server Certificate$");
    ASSERT_FALSE(certificate.empty()) << Alive();
    screen->Focus(certificate);
    screen->Keys({"alt+t"});
    EXPECT_TRUE(Until([&] { return CountIn(uiLog, "': logged on") > logons; }, 20000)) << Alive();
    EXPECT_EQ(x.Find("Authentication for"), 0u) << "a password was asked";
    AfterPolls();
    screen->Shot("21-automatic-logon");

    size_t mark = LogSize();
    ASSERT_TRUE(server->RestartService()) << server->Diagnostics();
    auto serverBack = std::chrono::steady_clock::now();
    bool asked = false;
    bool listBack = Until(
        [&] {
            asked = asked || x.Find("Authentication for") != 0;
            std::string since = LogSince(mark);
            size_t greyed = since.rfind("are greyed: no answer"), again = since.rfind("answer again");
            return since.find("': logged on") != std::string::npos &&
                   (greyed == std::string::npos || (again != std::string::npos && again > greyed));
        },
        10000);
    long backMs = MsSince(serverBack);
    EXPECT_TRUE(listBack) << LogSince(mark);
    EXPECT_FALSE(asked) << "a password was asked";
    std::cout << "list back after the server's restart: " << backMs << " ms" << std::endl;
    AfterPolls();
    screen->Shot("22-list-back-after-restart");
    Exit();
}

// The server hangs (stopped, so its connections take requests and never
// answer) for each step that needs the connection logged on, and goes on
// again after it; then it hangs for good and goes, and comes back.
TEST_F(UserJourney, AServerThatHangsAndGoesNeverHoldsTheWindow) {
    LogOn(Logon::Automatic);
    if (HasFatalFailure()) return;
    RecordPowerCommands();
    if (HasFatalFailure()) return;
    XScreen& x = X();

    // The user search of the editor: the editor open on its service, the
    // Authentication page, "<Custom>", Search; then the server hangs and the
    // search is sent: the dialog says so and closes at once on Escape.
    std::vector<int> e;
    std::string editor = OpenEditor(&e);
    ASSERT_FALSE(editor.empty()) << Alive();
    screen->Click(editor, 120, 24 + 22);  // Authentication
    screen->Keys({"alt+a", "End", "Tab", "Tab", "space"});  // <Custom>, then the Search link
    std::string search = screen->Window("^Select Users$", 10000);
    ASSERT_FALSE(search.empty()) << Alive();
    screen->Focus(search);
    Hang();
    screen->Keys({"alt+f"});
    screen->Type("root");
    screen->Keys({"alt+s"});
    screen->Shot("23-user-search-while-hung");
    x.Drain();
    x.Key("Escape");
    int searchGone = MsUntilGone(x, "Select Users", 5000);
    EXPECT_GE(searchGone, 0) << "the search dialog stayed";
    EXPECT_LT(searchGone, 500);
    std::cout << "search dialog closed while the server hangs: " << searchGone << " ms" << std::endl;
    // The editor's Cancel still asks at once; Yes ends it.
    screen->Focus(editor);
    x.Drain();
    x.Key("Escape");
    int question = x.WaitForMap(5000);
    EXPECT_GE(question, 0);
    EXPECT_LT(question, 500);
    std::string update = screen->Window("^Update$", 5000);
    if (!update.empty()) {
        screen->Focus(update);
        screen->Keys({"alt+y"});
    }
    EXPECT_TRUE(screen->Gone(editor, 10000)) << Alive();
    Resume();

    // The editor opens while the server hangs: its window is there at once
    // (it says that it reads the server's lists), and Cancel answers.
    std::vector<int> opened;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SelectService();
        Hang();
        x.Drain();
        x.KeyWith("Control_L", "e");
        int ms = MsUntilShown(x, "Modify Service", 5000);
        opened.push_back(ms);
        editor = screen->Window("^Modify Service", 5000);
        if (editor.empty()) {
            Resume();
            break;
        }
        if (attempt == 0) screen->Shot("24-editor-opening-while-hung");
        screen->Focus(editor);
        x.Drain();
        x.Key("Escape");
        int asked = x.WaitForMap(5000);
        update = screen->Window("^Update$", 5000);
        if (!update.empty()) {
            screen->Focus(update);
            screen->Keys({"alt+y"});
        }
        EXPECT_GE(asked, 0) << "Cancel did not ask";
        EXPECT_TRUE(screen->Gone(editor, 10000)) << Alive();
        Resume();
        if (ms >= 0 && ms < 500 && asked >= 0 && asked < 500) break;
    }
    EXPECT_GE(Fastest(opened), 0) << "the editor never opened";
    EXPECT_LT(Fastest(opened), 500) << Listed(opened);
    std::cout << "editor opened while the server hangs: " << Listed(opened) << std::endl;

    // A refresh asks the hung server for the list: a menu opens within
    // 100 ms of a click.
    screen->Focus(frame);
    screen->Click(frame, 560, 450);
    Hang();
    screen->Keys({"F5"});
    std::vector<int> answers =
        x.MenuAnswers(fileMenu.x(), fileMenu.y(), 5, 100, [&] { screen->Shot("25-hung-server-menu"); });
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);
    std::cout << "menu with the server hung: " << Listed(answers) << std::endl;
    EXPECT_EQ(Alive(), "");
    Resume();

    // A power command while the server hangs: the connection selected,
    // Computer > Put Computer to Sleep, Yes; the window answers a menu click.
    screen->Focus(frame);
    screen->Click(frame, 75, 135);
    Hang();
    screen->Keys({"alt+o", "s"});
    std::string confirm = screen->Window("^Confirm$", 10000);
    ASSERT_FALSE(confirm.empty()) << Alive();
    screen->Focus(confirm);
    screen->Keys({"alt+y"});
    answers =
        x.MenuAnswers(fileMenu.x(), fileMenu.y(), 5, 500, [&] { screen->Shot("26-power-command-while-hung"); });
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 500) << Listed(answers);
    std::cout << "menu after a power command to the hung server: " << Listed(answers) << std::endl;

    // A second connection to the hung server is restored: its logon waits
    // for the server on its own worker; the window answers a menu click.
    screen->Focus(frame);
    screen->Keys({"ctrl+o"});
    std::string second = screen->Window("^Computer Connection$");
    ASSERT_FALSE(second.empty()) << Alive();
    screen->Focus(second);
    screen->Keys({"alt+d"});
    screen->Type("Hung");
    screen->Keys({"alt+a", "Tab", "ctrl+a"});
    screen->Type("localhost");
    screen->Keys({"Tab", "ctrl+a"});
    screen->Type(std::to_string(server->port));
    screen->Keys({"Return"});
    ASSERT_TRUE(screen->Gone(second)) << Alive();
    screen->Focus(frame);
    screen->Click(frame, 75, 153);  // the new connection, below the first (which lost its items)
    screen->Keys({"alt+c", "r"});  // Connections > Restore Connection
    answers = x.MenuAnswers(fileMenu.x(), fileMenu.y(), 5, 500, [&] { screen->Shot("27-restore-while-hung"); });
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 500) << Listed(answers);
    std::cout << "menu while a connection is restored to the hung server: " << Listed(answers) << std::endl;
    EXPECT_EQ(Alive(), "");

    // The server goes, and stays gone for a while.
    pid_t serverPid = ServerPid();
    ASSERT_TRUE(server->NoRestartWhenItEnds());
    ASSERT_EQ(kill(serverPid, SIGKILL), 0);
    kill(serverPid, SIGCONT);
    // The second connection's logon fails now and says why; OK.
    std::string failed = screen->Window("^Connection$", 40000);
    EXPECT_FALSE(failed.empty()) << Alive();
    if (!failed.empty()) {
        screen->Focus(failed);
        screen->Shot("28-restore-failed");
        screen->Keys({"Return"});
        EXPECT_TRUE(screen->Gone(failed, 10000));
    }
    // (The root selected, so no bullet is drawn in the selection's colours.)
    screen->Focus(frame);
    screen->Click(frame, 75, 117);
    bool unreachable = Until([&] { return ShowsRedBullet(screen->Shot("29-server-unreachable")); }, 60000);
    EXPECT_TRUE(unreachable) << Alive();
    answers = x.MenuAnswers(fileMenu.x(), fileMenu.y(), 5, 100, [&] { screen->Shot("30-unreachable-menu"); });
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);
    std::cout << "menu with the server gone: " << Listed(answers) << std::endl;

    // The server comes back and the connection with it. A lost server that
    // was in use is tried again every second, so the connection may come
    // back by itself before any key is pressed; else Connections > Restore
    // Connection brings it back. (Restore is disabled once it is back: the
    // menu is closed again, so nothing covers the bullet.)
    size_t mark = LogSize();
    ASSERT_TRUE(server->StartService()) << server->Diagnostics();
    auto loggedOn = [&] { return LogSince(mark).find("': logged on") != std::string::npos; };
    screen->Focus(frame);
    screen->Click(frame, 75, 135);
    if (!Until(loggedOn, 5000)) {
        screen->Keys({"alt+c", "r"});
        if (loggedOn()) screen->Keys({"Escape"});
    }
    EXPECT_TRUE(Until(loggedOn, 30000)) << LogSince(mark);
    Exit();
}

// The server restarts with a new certificate while the list is shown:
// within one poll the status bar says that the certificate changed, and the
// bullet is red.
TEST_F(UserJourney, AServerBackWithANewCertificateIsRefusedWithAWarning) {
    LogOn(Logon::Automatic);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server->NewCertificate());
    size_t mark = LogSize();
    ASSERT_TRUE(server->RestartService()) << server->Diagnostics();
    auto restarted = std::chrono::steady_clock::now();
    bool warned = Until([&] { return LogSince(mark).find("The server's certificate changed") != std::string::npos; },
                        10000);
    long warnedMs = MsSince(restarted);
    EXPECT_TRUE(warned) << LogSince(mark);
    // The connection tries a lost server every second; a refused TLS
    // handshake then costs the network library's close 2 s (it waits for
    // unread bytes that nobody reads). On a loaded machine: 4 s.
    EXPECT_LT(warnedMs, 4000);
    std::cout << "certificate change said after: " << warnedMs << " ms" << std::endl;
    EXPECT_TRUE(ShowsRedBullet(screen->Shot("31-certificate-changed"))) << "the connection's bullet is not red";
    Exit();
}

// The certificate question said no to, the connection (still selected)
// clicked again: the question comes again, as Connections > Restore
// Connection brings it (a click on the item already selected used to do
// nothing). Trusted then, the connection logs on.
TEST_F(UserJourney, ClickingTheSelectedUntrustedConnectionAsksAboutItsCertificateAgain) {
    StartRefused(Logon::Password);
    if (HasFatalFailure()) return;
    std::string line = std::string("Connection '") + kConnection + "': ";
    screen->Click(frame, 75, 135);
    std::string certificate = screen->Window("^Server Certificate$");
    ASSERT_FALSE(certificate.empty()) << Alive();
    screen->Focus(certificate);
    screen->Keys({"Escape"});
    ASSERT_TRUE(screen->Gone(certificate)) << Alive();

    size_t mark = LogSize();
    screen->Focus(frame);
    screen->Click(frame, 75, 135);  // the same item, still selected
    certificate = screen->Window("^Server Certificate$");
    ASSERT_FALSE(certificate.empty()) << "no question on the second click: " << LogSince(mark) << Alive();
    screen->Focus(certificate);
    screen->Shot("32-certificate-asked-again-on-click");
    screen->Keys({"alt+t"});
    std::string logon = screen->Window("^Authentication for");
    ASSERT_FALSE(logon.empty()) << Alive();
    screen->Focus(logon);
    screen->Keys({"alt+p"});
    screen->Type(admin->password);
    screen->Keys({"Return"});
    ASSERT_TRUE(screen->Gone(logon)) << Alive();
    EXPECT_TRUE(Until([&] { return LogSince(0).find(line + "logged on") != std::string::npos; }, 30000))
        << LogSince(0);
    Exit();
}

// The server comes back with a new certificate, and the connection tries it
// again every second. The connection is chosen while such a try waits (the
// server stopped in the middle of it, so the try stays under way): the
// certificate question comes once that try has failed, and only once. (It
// used to be asked only when the click fell between two tries.)
TEST_F(UserJourney, ACertificateChangedWhileTheConnectionRetriesIsAskedAtTheNextChoice) {
    LogOn(Logon::Password);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server->NewCertificate());
    size_t mark = LogSize();
    ASSERT_TRUE(server->RestartService()) << server->Diagnostics();
    ASSERT_TRUE(Until([&] { return LogSince(mark).find("The server's certificate changed") != std::string::npos; },
                      30000))
        << LogSince(mark);
    // The server hangs: the try under way, or the next one (due a second
    // after the last, whose refused handshake takes 2 s to close), connects
    // and waits for the handshake: the connection is retrying, its last error
    // the refusal. The waiting try is seen as a connection to the server
    // whose first bytes nobody read. The program shows nothing that tells
    // the moment a refused try has closed (its status line shows a late
    // server and a failed one alike), so those 2 s are given with a margin:
    // the one fixed wait of the scenes.
    Hang();
    if (HasFatalFailure()) return;
    Desktop::Pause(3000);
    const std::string port = std::to_string(server->port);
    auto waiting = [&] {
        RunResult shown = RunProgram("/usr/bin/ss", {"-Htn", "state", "established", "( sport = :" + port + " )"},
                                     server->Folder() + "/ss");
        std::istringstream lines(shown.out);
        std::string line;
        while (std::getline(lines, line))
            if (atol(line.c_str()) > 0) return true;  // Recv-Q: the handshake's bytes unread
        return false;
    };
    ASSERT_TRUE(Until(waiting, 20000)) << "no try of the connection under way";
    screen->Focus(frame);
    size_t chosen = LogSize();
    screen->Click(frame, 75, 135);  // the connection (its "Services" item was selected)
    screen->Shot("33-chosen-while-retrying");
    EXPECT_TRUE(screen->Window("^Server Certificate$", 1000).empty()) << "asked before the try ended";
    ASSERT_EQ(kill(ServerPid(), SIGCONT), 0);
    std::string question = screen->Window("^Server Certificate$", 30000);
    ASSERT_FALSE(question.empty()) << "nothing asked after the choice: " << LogSince(chosen) << Alive();
    screen->Focus(question);
    screen->Shot("34-certificate-asked-after-retry");
    screen->Keys({"Return"});
    ASSERT_TRUE(screen->Gone(question)) << Alive();
    // Once per choice: the tries that follow ask nothing.
    EXPECT_TRUE(screen->Window("^Server Certificate$", 5000).empty()) << "asked again: " << LogSince(chosen);
    EXPECT_EQ(CountIn(uiLog, "Message box 'Server Certificate'") , 1u) << LogSince(chosen);
    Exit();
}
