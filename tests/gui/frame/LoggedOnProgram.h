// The desktop program on an X server of the test's own (Xvfb), logged on
// with a password, through the keys, to the real central server (plain
// HTTP, with a runner service installed, and more when asked); its output in
// a log, and the screen kept as PNG files in build/screenshots/. Everything stops with the
// object. Include it after every other header: it brings Xlib (XScreen.h).
#pragma once

#include <QDir>
#include <QImage>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "tests/support/Users.h"
#include "tests/support/Xvfb.h"

// Xlib last: its macros would change the names of the headers above.
#include "XScreen.h"

namespace frametest {

// A local administrator (admin group "sudo") for the test's life.
class Administrator : public kvtest::TempAdmin {
public:
    Administrator() : TempAdmin("xr", "Xvfb-R3sp-Pass") {}
};

// A runner service that sleeps, for a row to start.
inline std::string Definition(const std::string& name) {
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
inline bool Grab(const std::string& name, const std::filesystem::path& work) {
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
inline bool ShowsRedBullet(const std::string& name) {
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
        for (const auto& [name, definition] : moreServices) {
            ::WriteFile(server.Folder() + "/" + name + ".xml", definition);
            RunResult installed = RunProgram(server.Folder() + "/sprocklet", {"-i", server.Folder() + "/" + name + ".xml"},
                                             server.Folder() + "/run-install-" + name);
            if (installed.code != 0) return name + " was not installed: " + installed.out + installed.err;
            RunResult started =
                RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"start", name}, server.Folder() + "/run-start-" + name);
            if (started.code != 0) return name + " did not start: " + started.out + started.err;
        }
        nettest::Run({"/bin/mkdir", "-p", home.Data()});
        guitest::WriteFile(home.Data("KestrevaneUI.xml"),
                           "<?xml version=\"1.0\" ?><Config><NewsUpdateFreq>60</NewsUpdateFreq><WebSite>"
                           "http://127.0.0.1:" + std::to_string(guitest::FreePort()) + "</WebSite></Config>");
        guitest::WriteFile(home.Data("Connections.xml"),
                           "<?xml version=\"1.0\" ?><ServerConnections><Connection><Name>" + std::string(kConnection) +
                               "</Name><Protocol>HTTP</Protocol><Address>127.0.0.1</Address><Port>" +
                               std::to_string(server.port) + "</Port><Description>The central server of this test"
                               "</Description><Username>" + admin.name +
                               "</Username><LogonType>NTLM</LogonType></Connection>" + moreConnections +
                               "</ServerConnections>");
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

    // Further <Connection> records of the saved settings, after the
    // server's (set before Start).
    std::string moreConnections;
    // Further services, by name and definition, installed beside the runner
    // service and started (set before Start).
    std::vector<std::pair<std::string, std::string>> moreServices;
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

}  // namespace frametest
