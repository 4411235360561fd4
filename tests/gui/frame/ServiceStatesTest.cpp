// The desktop list of a new administrator's broken services beside a healthy
// one (tests/support/BrokenServices.h), offscreen, logged on to the real
// central server on a temporary root whose runners report to it: the healthy
// one says "Running" beside the running picture; each broken one says which
// of its programs do not run and why, beside the warning picture; the Status
// cell's tip lists every program with its state. The frame's picture is
// kept as desktop-broken-services.png.
#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/ServiceListView.h"
#include "gui/shell/core/ServiceRows.h"
#include "gui/shell/core/Strings.h"
#include "tests/support/BrokenServices.h"
#include "tests/support/Users.h"

using namespace frametest;

namespace {

class StatesAdministrator : public kvtest::TempAdmin {
public:
    StatesAdministrator() : TempAdmin("ss", "Svc-St4tes-Pass") {}
};

// Column 0 holds the display name that RowOf compares; the status text sits in the column after
// it.
constexpr int kStatus = 1;

// Compares whole display names and returns the first match from the top, or -1 when the list has
// no such row yet.
int RowOf(CServiceListView* view, const std::string& display) {
    for (int row = 0; row < view->GetItemCount(); ++row)
        if (Text(view->GetItemText(row, 0)) == display) return row;
    return -1;
}

// Looks the row up by name on each call, so a row that moved between two calls is still found. A
// missing row gives "<no row>" instead of reading at index -1.
std::string Cell(CServiceListView* view, const std::string& display, int column) {
    int row = RowOf(view, display);
    return row < 0 ? "<no row>" : Text(view->GetItemText(row, column));
}

}  // namespace

TEST(ServiceList, EachBrokenServiceSaysWhichProgramsDoNotRunAndWhy) {
    StatesAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    CentralServer server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    // Without overwrite_existing, copy_file throws when the target already exists.
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", server.Folder() + "/sprocklet",
                               std::filesystem::copy_options::overwrite_existing);
    ::WriteFile(server.Folder() + "/Sprocklet.cfg", "<?xml version=\"1.0\" ?><Config><ServerAddress>http://127.0.0.1:" +
                                                        std::to_string(server.port) + "</ServerAddress></Config>");
    // The port the crash loop's program finds taken.
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port stays 0 and bind lets the system pick a free port; getsockname below
    // then reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Holds the port for the rest of the test. The destructor also runs when a later ASSERT
    // returns early.
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeTaken{taken};
    // The port is stored in network byte order. On a little-endian machine port 40000 (0x9C40)
    // would read as 16540 (0x409C) without ntohs.
    std::vector<kvtest::BrokenService> services = kvtest::BrokenServices(ntohs(address.sin_port));
    for (const kvtest::BrokenService& s : services) {
        std::string file = server.Folder() + "/" + s.name + ".xml";
        ::WriteFile(file, s.xml);
        // Each service is installed from its own file before it is started by name, and both
        // programs must exit with 0 before the next service is handled.
        ASSERT_EQ(RunProgram(server.Folder() + "/sprocklet", {"-i", file}, server.Folder() + "/run-" + s.name).code, 0);
        ASSERT_EQ(RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"start", s.name}, server.Folder() + "/scmd-run").code,
                  0);
    }

    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    prompter.credentials = {{true, admin.name, admin.password}};
    // A static setting, shared by the whole class, so it is made before the frame creates its
    // list; the end of the test sets other values again.
    CServiceListView::SetPollTimings(100, 2000);
    Ref<ServerConnection> local = new ServerConnection();
    local->Name = L"Local server";
    local->Protocol = L"HTTP";
    local->Address = L"127.0.0.1";
    local->Port = server.port;
    local->SetLogonType(2);
    local->SetUsername(Wide(admin.name));
    {
        Ref<ServerConnections> list = new ServerConnections();
        list->Add(local);
        Config::Get()->SetConnections(list);
    }
    // The connection list is in Config before the frame is built, and it holds a single entry, so
    // the root's first child is taken as that server.
    CMainFrame frame(false);
    frame.resize(1500, 520);
    frame.show();
    QTreeWidgetItem* item = frame.RootItem()->child(0);
    // The command carries no item of its own, so the tree's current item is set first.
    frame.Tree()->setCurrentItem(item);
    frame.OnCommand(ID_CONNECTION_RESTORE);
    // Checked without a wait: the logon has to be complete when OnCommand returns.
    ASSERT_TRUE(frame.ProxyOf(item)->IsLoggedOn()) << server.Log();
    auto* view = frame.findChild<CServiceListView*>();
    ASSERT_NE(view, nullptr);

    // Plain texts, not patterns: the table below puts a backslash before each dot or bracket, so
    // "specified." becomes "specified\." and matches only a real dot.
    const std::string pythn3 = "/usr/bin/pythn3: The system cannot find the file specified.";
    const std::string folder = "/nonexistent/kv-folder: The directory name is invalid.";
    struct Want {
        const char* display;
        std::regex status;
        int image;
    };
    // Seconds and restart counts vary, hence patterns, and regex_match must cover the whole cell.
    // A failed start may be seen as "Failed to start: ..." or, between tries, as "Restarting in 4
    // s after a failed start (restart 2): ...", so both forms are accepted.
    const std::vector<Want> wants = {
        {"Healthy web", std::regex("Running"), 1},
        {"Missing program", std::regex("(Failed to start: |Restarting in \\d+ s after a failed start \\(restart \\d+\\): )" +
                                       std::regex_replace(pythn3, std::regex("[.()]"), "\\$&")),
         5},
        {"Missing folder", std::regex("(Failed to start: |Restarting in \\d+ s after a failed start \\(restart \\d+\\): )" +
                                      std::regex_replace(folder, std::regex("[.()]"), "\\$&")),
         5},
        {"Crash loop",
         std::regex("1 of 2 programs not running: server: Restarting in \\d+ s after exit 1 \\(restart \\d+\\)"), 5},
        {"No programs", std::regex("No programs"), 5},
    };
    // True only when all rows match in the same pass; the first missing row or differing text ends
    // it.
    auto shown = [&] {
        for (const Want& w : wants) {
            int row = RowOf(view, w.display);
            if (row < 0 || !std::regex_match(Cell(view, w.display, kStatus), w.status)) return false;
            if (view->GetRowService(row)) {
                ServiceRowTexts texts = MakeServiceRowTexts(view->GetRowService(row).Get());
                if (texts.image != w.image) return false;
            }
        }
        return true;
    };
    // Spaces the refresh commands: the condition may be tried often, but a refresh is sent only
    // once more than 2000 ms have passed since the last one.
    QElapsedTimer refreshed;
    refreshed.start();
    bool all = WaitFor(
        [&] {
            if (shown()) return true;
            if (refreshed.elapsed() > 2000) {
                view->ProcessCommand(ID_SERVICE_REFRESH);
                refreshed.restart();
            }
            return false;
        },
        90000);
    // Collected for the failure message, so a timeout shows what each row said at the end.
    std::string rows;
    for (int row = 0; row < view->GetItemCount(); ++row)
        rows += Text(view->GetItemText(row, 0)) + ": " + Text(view->GetItemText(row, kStatus)) + "\n";
    ASSERT_TRUE(all) << rows;

    // The Status cell's tip: every program, one a line, with its state.
    int loop = RowOf(view, "Crash loop");
    // The row exists here, since the wait above succeeded only after finding every wanted name.
    TString<wchar_t> tip = MakeServiceRowTexts(view->GetRowService(loop).Get()).programsTip;
    EXPECT_TRUE(std::regex_match(Text(tip), std::regex("web: Running for \\d+ s\nserver: Restarting in \\d+ s after exit 1 "
                                                       "\\(restart \\d+\\)")))
        << Text(tip);

    // The columns follow their new texts a moment after they change.
    EXPECT_TRUE(WaitFor([&] { return !view->ColumnsFitPending(); }));
    // Handles events still queued, such as repaints, before the frame is grabbed.
    QApplication::processEvents();
    // Saving a picture does not create missing folders, so the path is made first.
    QDir().mkpath(KV_SHOT_DIR);
    EXPECT_TRUE(frame.grab().save(QString(KV_SHOT_DIR) + "/desktop-broken-services.png"));
    // Cleanup only: the exit codes are not looked at and do not decide the test.
    for (const kvtest::BrokenService& s : services)
        RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"stop", s.name}, server.Folder() + "/scmd-run");
    CServiceListView::SetPollTimings(1000, 10);
}
