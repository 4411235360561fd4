// The service list end to end offscreen: the main frame logged on to the
// real central server on a temporary root, with its own service manager and
// real runner services that report to it. The list shows their states,
// process ids, CPU and memory, follows a stop made from outside, starts,
// pauses, resumes, restarts and stops them, deletes one, exports them to a
// zip archive (checked with unzip), imports the archive back, installs a
// dropped definition file and drags definition files out; and broken
// services say which of their programs do not run and why.
#include <QAbstractScrollArea>
#include <QMenuBar>
#include <QMimeData>
#include <QToolBar>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "gui/shell/DefinitionEditorSeam.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/ServiceListView.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/FrameRules.h"
#include "gui/shell/core/Strings.h"
#include "tests/support/BrokenServices.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/Users.h"

using namespace frametest;

namespace {

// A local administrator (admin group "sudo") with a password, for the test's
// life.
class ListAdministrator : public kvtest::TempAdmin {
public:
    ListAdministrator() : TempAdmin("sl", "Svc-L1st-Pass") {}
};

// A runner service that runs /bin/sleep, pausable, with a start account
// whose password must never be exported.
std::string Definition(const std::string& name) {
    return "<?xml version=\"1.0\" ?><Service><Settings><Name>" + name +
           "</Name><Type>Sprocklet</Type><DisplayName>Runner " + name +
           "</DisplayName><Description>Sleeps for the service list tests.</Description><AcceptPause>true"
           "</AcceptPause><AcceptStop>true</AcceptStop><StartMode>Manual</StartMode><DesktopInteract>false"
           "</DesktopInteract></Settings><Programs><Program Name=\"sleeper\"><Process><ProcessPath>/bin/sleep"
           "</ProcessPath><StartupPath>/tmp</StartupPath><StartupParameters>3600</StartupParameters><ConsoleApp>true"
           "</ConsoleApp></Process></Program></Programs></Service>";
}

// The central server with the runner beside it, reporting to it.
class ServerWithRunners : public CentralServer {
public:
    ServerWithRunners() {
        if (!port) return;
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", Folder() + "/sprocklet",
                                   std::filesystem::copy_options::overwrite_existing);
        ::WriteFile(Folder() + "/Sprocklet.cfg", "<?xml version=\"1.0\" ?><Config><ServerAddress>http://127.0.0.1:" +
                                                     std::to_string(port) + "</ServerAddress></Config>");
    }
    bool Install(const std::string& name) {
        ::WriteFile(Folder() + "/" + name + ".xml", Definition(name));
        return RunProgram(Folder() + "/sprocklet", {"-i", Folder() + "/" + name + ".xml"}, Folder() + "/run-" + name)
                   .code == 0;
    }
    RunResult Scmd(const std::vector<std::string>& args) {
        return RunProgram(std::string(KV_BIN_DIR) + "/scmd", args, Folder() + "/scmd-run");
    }
};

// File dialogs from a script, several files to open included.
class Chooser : public ScriptedChooser {
public:
    bool ChooseOpenFiles(QWidget*, const QString&, const QString& filter, QStringList* chosen) override {
        filters.push_back(filter.toStdString());
        if (open.empty()) return false;
        *chosen = open.front();
        open.pop_front();
        return true;
    }
    std::deque<QStringList> open;
    std::vector<std::string> filters;
};

constexpr int kStatus = 1, kProcessId = 4, kCpu = 5, kMemory = 6;

int RowOf(CServiceListView* view, const std::string& display) {
    for (int row = 0; row < view->GetItemCount(); ++row)
        if (Text(view->GetItemText(row, 0)) == display) return row;
    return -1;
}

std::string Cell(CServiceListView* view, const std::string& display, int column) {
    int row = RowOf(view, display);
    return row < 0 ? "<no row>" : Text(view->GetItemText(row, column));
}

// Every row as "display (group, status)", for a failure's message.
std::string Rows(CServiceListView* view) {
    std::string rows;
    for (int row = 0; row < view->GetItemCount(); ++row)
        rows += Text(view->GetItemText(row, 0)) + " (" + std::to_string(view->GetItemGroup(row)) + ", " +
                Text(view->GetItemText(row, kStatus)) + ")\n";
    return rows;
}

void Select(CServiceListView* view, std::initializer_list<const char*> displays) {
    view->clearSelection();
    for (const char* d : displays) {
        int row = RowOf(view, d);
        ASSERT_GE(row, 0) << d;
        view->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
}

bool Eventually(const std::function<bool()>& condition) { return WaitFor(condition, 60000); }

// The commands' remote calls run off the window's thread: until their
// results are in.
bool Settled(CServiceListView* view) { return Eventually([view] { return !view->IsBusy(); }); }

// Waits for a row, refreshing now and then: the list shows new services
// after a refresh.
bool ShowsSoon(CServiceListView* view, const std::string& display) {
    QElapsedTimer refreshed;
    refreshed.start();
    return Eventually([&] {
        if (RowOf(view, display) >= 0) return true;
        if (refreshed.elapsed() > 2000) {
            view->ProcessCommand(ID_SERVICE_REFRESH);
            refreshed.restart();
        }
        return false;
    });
}

}  // namespace

TEST(ServiceList, ShowsAndControlsRealRunnerServices) {
    ListAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    ServerWithRunners server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    for (const char* name : {"svc-a", "svc-b", "svc-c"}) ASSERT_TRUE(server.Install(name)) << name;
    // Alpha runs before the list first looks.
    ASSERT_EQ(server.Scmd({"start", "svc-a"}).code, 0);

    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    prompter.credentials = {{true, admin.name, admin.password}};
    Chooser chooser;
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
    CMainFrame frame(false);
    frame.resize(1100, 520);
    frame.show();
    QTreeWidgetItem* item = frame.RootItem()->child(0);
    frame.Tree()->setCurrentItem(item);
    frame.OnCommand(ID_CONNECTION_RESTORE);
    Ref<KestrevaneProxy> proxy = frame.ProxyOf(item);
    // The logon runs on the connection's worker.
    EXPECT_TRUE(WaitFor([&] { return !frame.IsConnectionBusy(proxy); }, 30000));
    ASSERT_TRUE(proxy->IsLoggedOn()) << server.Log();
    // The local connection's "Services" item is selected (once the command
    // that logged on is over): its list is shown, with its menus and tool
    // bar in the frame's.
    auto* view = frame.findChild<CServiceListView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(WaitFor([&] { return view->IsActive(); }));
    EXPECT_NE(frame.findChild<QToolBar*>("ServiceToolBar"), nullptr);
    std::vector<std::string> menus;
    for (QAction* a : frame.menuBar()->actions()) menus.push_back(a->text().remove('&').toStdString());
    EXPECT_NE(std::find(menus.begin(), menus.end(), "Services"), menus.end());

    // The server reads its list of services once a second: Refresh (F5)
    // until it lists the three installed before the logon as runner
    // services. A service is created before its definition is stored, so a
    // read between the two lists it as a plain service for a moment; the
    // list's polls bring new states, not new definitions, which Refresh
    // reads again.
    auto listedAsRunner = [&] {
        for (const char* display : {"Runner svc-a", "Runner svc-b", "Runner svc-c"}) {
            int row = RowOf(view, display);
            if (row < 0 || view->GetItemGroup(row) != 100) return false;
        }
        return true;
    };
    QElapsedTimer refreshed;
    refreshed.start();
    ASSERT_TRUE(Eventually([&] {
        if (!listedAsRunner() && refreshed.elapsed() > 500) {
            view->ProcessCommand(ID_SERVICE_REFRESH);
            refreshed.restart();
        }
        return listedAsRunner();
    })) << view->GetItemCount() << " " << view->MapSize() << "\n"
        << Rows(view) << server.Scmd({"list"}).out;
    // Every service with its state; the running one with pid, CPU and memory.
    ASSERT_TRUE(Eventually([&] { return Cell(view, "Runner svc-a", kStatus) == "Running" &&
                                        Cell(view, "Runner svc-a", kMemory).find(" KB") != std::string::npos; }))
        << Cell(view, "Runner svc-a", kStatus) << " " << Cell(view, "Runner svc-a", kMemory) << " rows "
        << view->GetItemCount() << " known " << view->MapSize() << " calls " << view->StatusCalls() << " account "
        << proxy->HasAccount() << server.Log();
    EXPECT_EQ(Cell(view, "Runner svc-c", kStatus), "Stopped");
    EXPECT_EQ(Cell(view, "Runner svc-c", kProcessId), "");
    std::string pidA = Cell(view, "Runner svc-a", kProcessId);
    EXPECT_GT(atoi(pidA.c_str()), 0) << pidA;
    // Its column is wide enough for a pid with a child's pid beside it, and
    // the start account's for the system account's name.
    std::string both = pidA.find('(') == std::string::npos ? pidA + " (" + pidA + ")" : pidA;
    for (auto [column, text] : {std::pair<int, std::string>{kProcessId, both}, {3, "root (Local System)"}})
        EXPECT_LE(view->fontMetrics().horizontalAdvance(QString::fromStdString(text)) + 12, view->columnWidth(column))
            << text;
    EXPECT_EQ(Cell(view, "Runner svc-a", kCpu).find_first_not_of("0123456789.% ()"), std::string::npos);
    EXPECT_TRUE(view->PollThreadRunning());
    // The central server's own service is listed too (own process group).
    int own = -1;
    for (int row = 0; row < view->GetItemCount(); ++row)
        if (view->GetRowService(row)->GetDaemon()->IsServerService()) own = row;
    ASSERT_GE(own, 0);
    EXPECT_EQ(view->GetItemGroup(own), 101);
    EXPECT_EQ(view->GetItemGroup(RowOf(view, "Runner svc-a")), 100);

    // Start and pause beta from the list.
    Select(view, {"Runner svc-b"});
    EXPECT_TRUE(view->Action(ID_SERVICE_START)->isEnabled());
    EXPECT_FALSE(view->Action(ID_SERVICE_STOP)->isEnabled());
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_START));
    ASSERT_TRUE(Eventually([&] { return Cell(view, "Runner svc-b", kStatus) == "Running"; }))
        << Cell(view, "Runner svc-b", kStatus);
    ASSERT_TRUE(Eventually([&] { return view->Action(ID_SERVICE_PAUSE)->isEnabled(); }));
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_PAUSE));
    ASSERT_TRUE(Eventually([&] { return Cell(view, "Runner svc-b", kStatus) == "Paused"; }))
        << Cell(view, "Runner svc-b", kStatus);
    EXPECT_NE(server.Scmd({"query", "svc-b"}).out.find(" paused "), std::string::npos)
        << server.Scmd({"query", "svc-b"}).out;
    // Running, paused and stopped services, for a person to look at.
    ASSERT_TRUE(Eventually([&] {
        return Cell(view, "Runner svc-a", kProcessId) != "" && Cell(view, "Runner svc-a", kMemory) != "0 KB";
    }));
    Shot(&frame, "service-list-states");

    // A stop from outside shows in the list.
    ASSERT_EQ(server.Scmd({"stop", "svc-a"}).code, 0);
    ASSERT_TRUE(Eventually([&] {
        return Cell(view, "Runner svc-a", kStatus) == "Stopped" && Cell(view, "Runner svc-a", kProcessId) == "";
    })) << Cell(view, "Runner svc-a", kStatus) << " " << Cell(view, "Runner svc-a", kProcessId);

    // Resume, restart (a new process) and stop beta from the list.
    Select(view, {"Runner svc-b"});
    ASSERT_TRUE(Eventually([&] { return view->Action(ID_SERVICE_RESUME)->isEnabled(); }));
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_RESUME));
    ASSERT_TRUE(Eventually([&] { return Cell(view, "Runner svc-b", kStatus) == "Running"; }));
    ASSERT_TRUE(Eventually([&] { return Cell(view, "Runner svc-b", kProcessId) != ""; }));
    std::string pidB = Cell(view, "Runner svc-b", kProcessId);
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_RESTART));
    ASSERT_TRUE(Eventually([&] {
        std::string pid = Cell(view, "Runner svc-b", kProcessId);
        return Cell(view, "Runner svc-b", kStatus) == "Running" && !pid.empty() && pid != pidB;
    })) << pidB << " " << Cell(view, "Runner svc-b", kProcessId);
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_STOP));
    ASSERT_TRUE(Eventually([&] { return Cell(view, "Runner svc-b", kStatus) == "Stopped"; }));
    EXPECT_NE(server.Scmd({"query", "svc-b"}).out.find(" stopped "), std::string::npos)
        << server.Scmd({"query", "svc-b"}).out;
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes.front().caption << ": " << prompter.boxes.front().text;

    // Export: a selection with the central server's own service writes the
    // two runner services; "all" writes the three.
    std::string selected = home.dir / "selected.zip", all = home.dir / "all.zip";
    chooser.answers = {selected};
    Select(view, {"Runner svc-a", "Runner svc-b"});
    view->SetItemState(own, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_EXPORT));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Successfully exported 2 services.");
    EXPECT_EQ(prompter.boxes[0].caption, "Export");
    EXPECT_NE(chooser.asked.back().find("/Export.zip|ZIP File (*.zip)|zip"), std::string::npos) << chooser.asked.back();
    RunResult listed = RunProgram("/usr/bin/unzip", {"-l", selected}, home.dir / "unzip1");
    EXPECT_NE(listed.out.find("svc-a.xml"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("svc-b.xml"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("2 files"), std::string::npos) << listed.out;
    chooser.answers = {all};
    ASSERT_TRUE(view->ProcessCommand(ID_ALL_EXPORT));
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[1].text, "Successfully exported 3 services.") << Rows(view) << server.Log();
    listed = RunProgram("/usr/bin/unzip", {"-l", all}, home.dir / "unzip2");
    EXPECT_EQ(listed.code, 0) << listed.err;
    for (const char* name : {"svc-a.xml", "svc-b.xml", "svc-c.xml"})
        EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;
    RunResult tested = RunProgram("/usr/bin/unzip", {"-t", all}, home.dir / "unzip3");
    EXPECT_EQ(tested.code, 0) << tested.out;
    EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
    bool opened = false;
    int skipped = 0;
    std::vector<std::string> entries = ReadArchive(all, kMaxArchiveEntryBytes, &opened, &skipped);
    ASSERT_EQ(entries.size(), 3u);
    std::string exportedC = entries[2];
    EXPECT_NE(exportedC.find("<Name>svc-c</Name>"), std::string::npos) << exportedC;

    // Delete gamma: asked once (the question names it), removed from the
    // server and the list.
    prompter.boxes.clear();
    prompter.answers = {IDYES};
    Select(view, {"Runner svc-c"});
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_DELETE));
    ASSERT_TRUE(Settled(view));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text,
              "Are you sure you want to delete the selected services?\n\nService to delete: Runner svc-c (svc-c)");
    EXPECT_EQ(RowOf(view, "Runner svc-c"), -1);
    EXPECT_NE(server.Scmd({"query", "svc-c"}).code, 0);

    // Import the archive back: alpha and beta exist (the server refuses
    // them), gamma is installed again with the same definition.
    prompter.boxes.clear();
    prompter.answers = {IDYES};
    chooser.open = {QStringList{QString::fromStdString(all)}};
    ASSERT_TRUE(view->ProcessCommand(ID_ALL_IMPORT));
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(chooser.filters.back(), "ZIP File;XML File (*.xml *.zip);;All Files (*)");
    ASSERT_GE(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].text,
              "Are you sure you want to install the following services:\n\nRunner svc-a\nRunner svc-b\nRunner svc-c\n");
    EXPECT_EQ(prompter.boxes[0].caption, "Import");
    EXPECT_EQ(prompter.boxes.back().text,
              "The following services failed to import:\n\nRunner svc-a\nRunner svc-b\n");
    ASSERT_TRUE(ShowsSoon(view, "Runner svc-c"));
    EXPECT_EQ(server.Scmd({"query", "svc-c"}).code, 0);
    Ref<Kestrevane::DaemonWithStatus> gamma = view->GetRowService(RowOf(view, "Runner svc-c"));
    EXPECT_EQ(ExportDefinitionText(gamma->GetDaemon().Get()), exportedC);

    // A definition file dropped on the list is installed after one question.
    std::string dropped = home.dir / "svc-d.xml";
    ::WriteFile(dropped, Definition("svc-d"));
    prompter.boxes.clear();
    prompter.answers = {IDYES};
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
        QPoint at = view->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    ASSERT_TRUE(ShowsSoon(view, "Runner svc-d")) << server.Log();
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].text, "Are you sure you want to install the following service:\n\nRunner svc-d\n");
    EXPECT_EQ(prompter.boxes[1].text, "Your service was successfully imported.");
    EXPECT_EQ(server.Scmd({"query", "svc-d"}).code, 0);

    // Dragging two services out: private files while the drag runs, a drop
    // of the list's own drag on itself refused, the success reported.
    prompter.boxes.clear();
    std::vector<std::string> dragged;
    bool ownDropRefused = false;
    CServiceListView::SetDragRunner([&](QWidget*, Ref<CIDataObject> data, Ref<CIDropSource>, DWORD effects) -> DWORD {
        FORMATETC format;
        format.cfFormat = CF_HDROP;
        STGMEDIUM medium;
        EXPECT_EQ(data->GetData(&format, &medium), ole::kOk);
        TStrings<wchar_t> paths = DragQueryFiles(medium);
        for (uint32_t i = 0; i < paths.GetCount(); ++i) dragged.push_back(Text(paths[i]));
        // The list's own drag over itself.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dragged[0]))});
        QPoint at = view->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        // Refused while dragging; the drop imports nothing (no question follows).
        ownDropRefused = !move.isAccepted();
        return effects & DROPEFFECT_COPY;
    });
    Select(view, {"Runner svc-a", "Runner svc-d"});
    view->SetItemState(own, LVIS_SELECTED, LVIS_SELECTED);
    view->OnBeginDrag();
    CServiceListView::SetDragRunner(nullptr);
    ASSERT_EQ(dragged.size(), 2u);
    EXPECT_TRUE(ownDropRefused);
    QApplication::processEvents();
    ASSERT_EQ(prompter.boxes.size(), 1u) << prompter.boxes.back().text;
    EXPECT_EQ(prompter.boxes[0].text, "Successfully exported 2 services.");
    std::string folder = std::filesystem::path(dragged[0]).parent_path();
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const std::string& path : dragged) {
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;  // kept for the target to copy
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(std::filesystem::path(dragged[0]).filename(), "svc-a.xml");
    EXPECT_NE(ReadFile(dragged[1]).find("<Name>svc-d</Name>"), std::string::npos);

    // Closing the connection destroys the list: its thread stops and the
    // drag's files go.
    prompter.answers = {IDYES};
    frame.Tree()->setCurrentItem(item);
    frame.OnCommand(ID_CONNECTION_CLOSE);
    EXPECT_EQ(item->childCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    CServiceListView::SetPollTimings(1000, 10);
}

namespace {

// The frame logged on to the server as the administrator, its list shown.
struct LoggedOnFrame {
    LoggedOnFrame(ServerWithRunners& server, ListAdministrator& admin) {
        prompter.credentials = {{true, admin.name, admin.password}};
        Ref<ServerConnection> local = new ServerConnection();
        local->Name = L"Local server";
        local->Protocol = L"HTTP";
        local->Address = L"127.0.0.1";
        local->Port = server.port;
        local->SetLogonType(2);
        local->SetUsername(Wide(admin.name));
        Ref<ServerConnections> list = new ServerConnections();
        list->Add(local);
        Config::Get()->SetConnections(list);
        framePtr = std::make_unique<CMainFrame>(false);
        framePtr->resize(1100, 520);
        framePtr->show();
        item = framePtr->RootItem()->child(0);
        framePtr->Tree()->setCurrentItem(item);
        framePtr->OnCommand(ID_CONNECTION_RESTORE);
        proxy = framePtr->ProxyOf(item);
        // The logon runs on the connection's worker.
        WaitFor([&] { return !framePtr->IsConnectionBusy(proxy); }, 30000);
        view = framePtr->findChild<CServiceListView*>();
    }
    // Refreshes until the list shows every display name.
    bool Shows(std::initializer_list<const char*> displays) {
        QElapsedTimer refreshed;
        refreshed.start();
        return Eventually([&] {
            bool all = true;
            for (const char* d : displays) all = all && RowOf(view, d) >= 0;
            if (!all && refreshed.elapsed() > 500) {
                view->ProcessCommand(ID_SERVICE_REFRESH);
                refreshed.restart();
            }
            return all;
        });
    }
    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    Chooser chooser;
    std::unique_ptr<CMainFrame> framePtr;
    QTreeWidgetItem* item = nullptr;
    Ref<KestrevaneProxy> proxy;
    CServiceListView* view = nullptr;
};

}  // namespace

TEST(ServiceList, FiltersCloneStartTypeTheEditorAndALostServer) {
    ListAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    ServerWithRunners server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    ASSERT_TRUE(server.Install("svc-x"));
    CServiceListView::SetPollTimings(100, 2000);
    LoggedOnFrame ui(server, admin);
    ASSERT_TRUE(ui.proxy->IsLoggedOn()) << server.Log();
    ASSERT_NE(ui.view, nullptr);
    CServiceListView* view = ui.view;
    ASSERT_TRUE(ui.Shows({"Runner svc-x"})) << view->GetItemCount();

    // The runner group off: its rows go with their entries, and on again
    // they stay away until the next refresh. A refresh while the group is
    // off keeps the services known without rows (the "all" commands act
    // on them), and switching it on shows them at once.
    EXPECT_TRUE(view->Action(ID_VIEW_SPROCKLET)->isChecked());
    ASSERT_TRUE(view->ProcessCommand(ID_VIEW_SPROCKLET));
    EXPECT_FALSE(view->Action(ID_VIEW_SPROCKLET)->isChecked());
    EXPECT_EQ(RowOf(view, "Runner svc-x"), -1);
    EXPECT_TRUE(view->GetRunnerServices().empty());
    ASSERT_TRUE(view->ProcessCommand(ID_VIEW_SPROCKLET));
    EXPECT_EQ(RowOf(view, "Runner svc-x"), -1);
    ASSERT_TRUE(view->ProcessCommand(ID_VIEW_SPROCKLET));
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_REFRESH));
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(RowOf(view, "Runner svc-x"), -1);
    ASSERT_EQ(view->GetRunnerServices().size(), 1u);
    EXPECT_EQ(Text(ServiceNameOf(view->GetRunnerServices()[0].Get())), "svc-x");
    ASSERT_TRUE(view->ProcessCommand(ID_VIEW_SPROCKLET));
    ASSERT_GE(RowOf(view, "Runner svc-x"), 0);
    EXPECT_EQ(view->GetItemGroup(RowOf(view, "Runner svc-x")), 100);
    // A row shown again gets its status from the next poll; a busy row gives
    // back the status it had before.
    ASSERT_TRUE(Eventually([&] { return Cell(view, "Runner svc-x", kStatus) == "Stopped"; }));

    // Start type: written to the server, shown in the row.
    Select(view, {"Runner svc-x"});
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_START_AUTOMATIC));
    // Under way, the row says so; then it shows the new start type.
    EXPECT_TRUE(view->IsServiceBusy(L"svc-x"));
    EXPECT_EQ(Cell(view, "Runner svc-x", kStatus), "Updating...");
    Shot(ui.framePtr.get(), "service-list-row-busy");
    ASSERT_TRUE(Settled(view));
    EXPECT_FALSE(view->IsServiceBusy(L"svc-x"));
    EXPECT_EQ(Cell(view, "Runner svc-x", 2), "Automatic");
    EXPECT_EQ(Cell(view, "Runner svc-x", kStatus), "Stopped");
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_REFRESH));
    ASSERT_TRUE(Settled(view));
    EXPECT_EQ(Cell(view, "Runner svc-x", 2), "Automatic");

    // Clone: installed as svc-x1, "Copy of Runner svc-x".
    Select(view, {"Runner svc-x"});
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_CLONE));
    ASSERT_TRUE(ui.Shows({"Copy of Runner svc-x"}));
    EXPECT_EQ(server.Scmd({"query", "svc-x1"}).code, 0);
    EXPECT_TRUE(ui.prompter.boxes.empty()) << ui.prompter.boxes.front().text;

    // The editor, through its seam: edit gives a changed copy, which the row
    // shows; clone/edit opens it on a new clone; create on nothing.
    struct Call {
        EditorMode mode;
        std::string name, display;
    };
    std::vector<Call> calls;
    SetDefinitionEditor([&](QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                            Ref<Sprocklet::Daemon> daemon, EditorMode mode) -> Ref<Sprocklet::Daemon> {
        EXPECT_EQ(parent, view);
        EXPECT_EQ(proxy.Get(), ui.proxy.Get());
        EXPECT_EQ(Text(host), "127.0.0.1");
        Ref<Sprocklet::Settings> settings =
            daemon && daemon->GetDefinition() ? daemon->GetDefinition()->GetSettings() : Ref<Sprocklet::Settings>();
        calls.push_back({mode, settings ? Text(settings->Name) : "", settings ? Text(settings->DisplayName) : ""});
        if (mode != EditorMode::Modify) return Ref<Sprocklet::Daemon>();
        Ref<Sprocklet::Daemon> copy = daemon->Clone();
        copy->GetDefinition()->GetSettings()->DisplayName = L"Edited svc-x";
        return copy;
    });
    Select(view, {"Runner svc-x"});
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_EDIT));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mode, EditorMode::Modify);
    EXPECT_EQ(calls[0].name, "svc-x");
    EXPECT_GE(RowOf(view, "Edited svc-x"), 0);
    Select(view, {"Edited svc-x"});
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_CLONE_EDIT));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].mode, EditorMode::Create);
    EXPECT_EQ(calls[1].name, "svc-x2");
    EXPECT_EQ(calls[1].display, "Copy of Edited svc-x");
    ASSERT_TRUE(view->ProcessCommand(ID_SERVICE_CREATE));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].mode, EditorMode::Create);
    EXPECT_EQ(calls[2].name, "");
    // The central server's own service: asked first; No opens nothing.
    int own = -1;
    for (int row = 0; row < view->GetItemCount(); ++row)
        if (view->GetRowService(row)->GetDaemon()->IsServerService()) own = row;
    ASSERT_GE(own, 0);
    ui.prompter.answers = {IDNO};
    view->clearSelection();
    view->SetItemState(own, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_FALSE(view->Action(ID_SERVICE_EDIT)->isEnabled());
    view->OnItemActivate(own);
    ASSERT_EQ(ui.prompter.boxes.size(), 1u);
    EXPECT_EQ(ui.prompter.boxes[0].caption, "Protected Service");
    EXPECT_EQ(calls.size(), 3u);
    SetDefinitionEditor(nullptr);

    // The "Services" item's menu: refresh (the default), export, import.
    std::vector<std::string> texts;
    OnNextPopup([&](QMenu* menu) {
        texts = MenuTexts(menu);
        EXPECT_EQ(menu->defaultAction() ? menu->defaultAction()->text().toStdString() : "", "&Refresh Services");
        menu->close();
    });
    EXPECT_EQ(ui.framePtr->OnConnectionContextMenu(ui.item->child(0)), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"&Refresh Services", "-", "&Export Services", "&Import Services"}));
    // A right click on a row: the menu bar's "Services" menu, about that
    // row (selected first, though the central server's row was): the
    // stopped service can be started, not stopped.
    texts.clear();
    bool startEnabled = false, stopEnabled = true;
    OnNextPopup([&](QMenu* menu) {
        texts = MenuTexts(menu);
        for (QAction* a : menu->actions()) {
            if (a->text() == "Start Service") startEnabled = a->isEnabled();
            if (a->text() == "Stop Service") stopEnabled = a->isEnabled();
        }
        Shot(menu, "service-list-row-menu");
        menu->close();
    });
    view->clearSelection();
    view->SetItemState(own, LVIS_SELECTED, LVIS_SELECTED);
    CListViewEx::Item clicked;
    clicked.row = RowOf(view, "Edited svc-x");
    view->OnItemRClick(clicked);
    EXPECT_TRUE(startEnabled);
    EXPECT_FALSE(stopEnabled);
    EXPECT_EQ(view->GetSelectedServices(false).size(), 1u);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Create Service");
    EXPECT_EQ(texts.back(), "Refresh");

    // Keys on the focused list: Ctrl+S with Start disabled (the central
    // server's own service) does nothing; on the stopped clone it starts it.
    QApplication::setActiveWindow(ui.framePtr.get());
    view->setFocus();
    ASSERT_TRUE(WaitFor([&] { return view->hasFocus(); }));
    view->clearSelection();
    view->SetItemState(own, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_FALSE(view->Action(ID_SERVICE_START)->isEnabled());
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(ui.prompter.boxes.size(), 1u) << ui.prompter.boxes.back().text;  // no fault of a start
    Select(view, {"Copy of Runner svc-x"});
    ASSERT_TRUE(view->Action(ID_SERVICE_START)->isEnabled());
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    // (The server's own view of a state follows within a second or so.)
    ASSERT_TRUE(Eventually([&] {
        return Cell(view, "Copy of Runner svc-x", kStatus) == "Running" &&
               Cell(view, "Copy of Runner svc-x", kProcessId) != "";
    })) << Cell(view, "Copy of Runner svc-x", kStatus);
    EXPECT_NE(server.Scmd({"query", "svc-x1"}).out.find(" running "), std::string::npos);
    Shot(ui.framePtr.get(), "service-list-clone-started");

    // The server goes away: the next poll fails and the list is disabled,
    // with every command.
    EXPECT_TRUE(view->IsListEnabled());
    ASSERT_EQ(server.Scmd({"stop", "SPKVS"}).code, 0);
    ASSERT_TRUE(Eventually([&] { return !view->IsListEnabled(); }));
    EXPECT_FALSE(view->isEnabled());
    for (unsigned id : {ID_SERVICE_REFRESH, ID_SERVICE_CREATE, ID_ALL_START, ID_SERVICE_START, ID_SERVICE_DELETE})
        EXPECT_FALSE(view->Action(id)->isEnabled()) << id;
    CServiceListView::SetPollTimings(1000, 10);
}

// A new administrator's broken services beside a healthy one
// (tests/support/BrokenServices.h): the healthy one says "Running" beside
// the running picture; each broken one says which of its programs do not run
// and why, beside the warning picture (the crash loop on a taken port as
// such, whatever it does at the moment); the Status cell's tip lists every
// program with its state. The frame's picture is kept as
// desktop-broken-services.png.
TEST(ServiceList, EachBrokenServiceSaysWhichProgramsDoNotRunAndWhy) {
    ListAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    ServerWithRunners server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    LoopbackListener taken;
    ASSERT_NE(taken.port, 0);
    std::vector<kvtest::BrokenService> services = kvtest::BrokenServices(taken.port);
    for (const kvtest::BrokenService& s : services) {
        std::string file = server.Folder() + "/" + s.name + ".xml";
        ::WriteFile(file, s.xml);
        ASSERT_EQ(RunProgram(server.Folder() + "/sprocklet", {"-i", file}, server.Folder() + "/run-" + s.name).code, 0);
        ASSERT_EQ(server.Scmd({"start", s.name}).code, 0) << s.name;
    }
    CServiceListView::SetPollTimings(100, 2000);
    LoggedOnFrame ui(server, admin);
    ASSERT_TRUE(ui.proxy->IsLoggedOn()) << server.Log();
    ASSERT_NE(ui.view, nullptr);
    CServiceListView* view = ui.view;
    ui.framePtr->resize(1500, 520);

    auto quoted = [](const std::string& text) { return std::regex_replace(text, std::regex("[.()]"), "\\$&"); };
    const std::string failed = "(Failed to start: |Restarting in \\d+ s after a failed start \\(restart \\d+\\): )";
    struct Want {
        const char* display;
        std::regex status;
        int image;
    };
    const std::vector<Want> wants = {
        {"Healthy web", std::regex("Running"), 1},
        {"Missing program",
         std::regex(failed + quoted("/usr/bin/pythn3: The system cannot find the file specified.")), 5},
        {"Missing folder", std::regex(failed + quoted("/nonexistent/kv-folder: The directory name is invalid.")), 5},
        {"Crash loop", std::regex("1 of 2 programs not running: server: Crash loop: \\d+ restarts, last exit 1"), 5},
        {"No programs", std::regex("No programs"), 5},
    };
    auto shown = [&] {
        for (const Want& w : wants) {
            int row = RowOf(view, w.display);
            if (row < 0 || !std::regex_match(Cell(view, w.display, kStatus), w.status)) return false;
            if (MakeServiceRowTexts(view->GetRowService(row).Get()).image != w.image) return false;
        }
        return true;
    };
    QElapsedTimer refreshed;
    refreshed.start();
    bool all = Eventually([&] {
        if (shown()) return true;
        if (refreshed.elapsed() > 2000) {
            view->ProcessCommand(ID_SERVICE_REFRESH);
            refreshed.restart();
        }
        return false;
    });
    ASSERT_TRUE(all) << Rows(view);

    // The Status cell's tip: every program, one a line, with its state.
    TString<wchar_t> tip = MakeServiceRowTexts(view->GetRowService(RowOf(view, "Crash loop")).Get()).programsTip;
    EXPECT_TRUE(std::regex_match(
        Text(tip), std::regex("web: Running for \\d+ (s|min \\d+ s)\nserver: Crash loop: \\d+ restarts, last exit 1")))
        << Text(tip);

    // The columns follow their new texts a moment after they change.
    EXPECT_TRUE(WaitFor([&] { return !view->ColumnsFitPending(); }));
    QApplication::processEvents();
    QDir().mkpath(KV_SHOT_DIR);
    EXPECT_TRUE(ui.framePtr->grab().save(QString(KV_SHOT_DIR) + "/desktop-broken-services.png"));
    for (const kvtest::BrokenService& s : services) server.Scmd({"stop", s.name});
    CServiceListView::SetPollTimings(1000, 10);
}

// The list's keys act wherever the focus is in the main window while the
// list is shown: F5 with the connection tree, the connection pane's close
// button or the list's tool bar focused lists a service installed outside.
// A text field of the window keeps the keys it needs for itself: Del deletes
// a character and Ctrl+Shift+Del and the Ctrl keys stay with the field,
// never deleting or stopping a service; F5 still refreshes from it. With
// the list hidden, its keys do nothing.
TEST(ServiceList, ItsKeysActWhereverTheFocusIsAndATextFieldKeepsItsOwn) {
    ListAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    ServerWithRunners server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    ASSERT_TRUE(server.Install("svc-k"));

    CServiceListView::SetPollTimings(100, 2000);
    LoggedOnFrame ui(server, admin);
    CMainFrame& frame = *ui.framePtr;
    guitest::ScriptedPrompter& prompter = ui.prompter;
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(ui.proxy->IsLoggedOn()) << server.Log();
    CServiceListView* view = ui.view;
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return view->IsActive(); }));
    ASSERT_TRUE(ShowsSoon(view, "Runner svc-k")) << Rows(view);

    // F5 pressed on the focused widget until the row is there (the server
    // reads the service manager once a second).
    auto pressUntilListed = [&](QWidget* focused, const std::string& display) {
        QElapsedTimer pressed;
        return Eventually([&] {
            if (RowOf(view, display) >= 0) return true;
            if (!pressed.isValid() || pressed.elapsed() > 2000) {
                QTest::keyClick(focused, Qt::Key_F5);
                pressed.restart();
            }
            return false;
        });
    };
    struct Place {
        const char* what;
        QWidget* widget;
    } places[] = {
        {"the connection tree", frame.Tree()},
        {"the connection pane's close button", frame.findChild<QWidget*>(QString::number(ID_PANE_CLOSE))},
        {"the list's tool bar", frame.findChild<QToolBar*>("ServiceToolBar")},
    };
    int n = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        ASSERT_NE(place.widget, nullptr);
        std::string name = "svc-k" + std::to_string(++n);
        ASSERT_TRUE(server.Install(name));
        place.widget->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), place.widget);
        EXPECT_TRUE(pressUntilListed(place.widget, "Runner " + name)) << Rows(view);
        ASSERT_TRUE(Settled(view));
    }
    Shot(&frame, "service-list-keys-from-the-tree");

    // A text field of the window (as a find field in a band would be),
    // focused while a row is selected.
    auto* band = new QToolBar("Find", &frame);
    auto* field = new QLineEdit(band);
    band->addWidget(field);
    frame.addToolBar(band);
    QApplication::processEvents();
    Select(view, {"Runner svc-k"});
    field->setText("abc");
    field->setFocus();
    field->setCursorPosition(0);
    ASSERT_EQ(QApplication::focusWidget(), field);
    std::map<unsigned, int> ran;
    for (unsigned id : {ID_SERVICE_DELETE, ID_ALL_DELETE, ID_SERVICE_STOP, ID_SERVICE_REFRESH})
        QObject::connect(view->Action(id), &QAction::triggered, view, [&ran, id] { ++ran[id]; });
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        unsigned command;
    } keys[] = {
        {Qt::Key_Delete, Qt::NoModifier, ID_SERVICE_DELETE},
        {Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier, ID_ALL_DELETE},
        {Qt::Key_T, Qt::ControlModifier, ID_SERVICE_STOP},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.command);
        QTest::keyClick(field, k.key, k.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(ran[k.command], 0) << "the list took the field's key";
    }
    EXPECT_EQ(field->text(), "bc") << "Del did not delete the character";
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(RowOf(view, "Runner svc-k") >= 0, true);
    Shot(&frame, "service-list-keys-in-a-field");
    // F5 is no key of a field: it refreshes.
    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_EQ(ran[ID_SERVICE_REFRESH], 1);
    ASSERT_TRUE(Settled(view));

    // Outside the field Del is the list's again: it asks whether to delete
    // the selected service, naming it, with No as the default (No keeps it).
    Select(view, {"Runner svc-k"});
    frame.Tree()->setFocus();
    prompter.answers = {IDNO};
    QTest::keyClick(frame.Tree(), Qt::Key_Delete);
    EXPECT_EQ(ran[ID_SERVICE_DELETE], 1);
    ASSERT_TRUE(WaitFor([&] { return !prompter.boxes.empty(); }));
    EXPECT_EQ(prompter.boxes.back().text,
              "Are you sure you want to delete the selected services?\n\nService to delete: Runner svc-k (svc-k)");
    EXPECT_EQ(DefaultAnswer(prompter.boxes.back().type), IDNO);
    EXPECT_GE(RowOf(view, "Runner svc-k"), 0);

    // The places of the main window that can take the focus (by a click or
    // Tab) while the list is shown: the tree, the list and the connection
    // pane's close button; the tool bars' buttons never take it. (The
    // test's own find field goes first.)
    delete band;
    QApplication::processEvents();
    std::set<std::string> focusable;
    for (QWidget* widget : frame.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->focusPolicy() == Qt::NoFocus) continue;
        // (a view's viewport hands its focus to the view)
        if (widget->focusProxy()) continue;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()))
            if (area->viewport() == widget) continue;
        std::string name = widget->objectName().toStdString();
        focusable.insert(name.empty() ? widget->metaObject()->className() : name);
    }
    EXPECT_EQ(focusable, (std::set<std::string>{"ConnectionTree", std::to_string(ID_PANE_CLOSE),
                                                view->objectName().toStdString()}));

    // The list hidden (the tree's root chosen): its keys do nothing.
    frame.Tree()->setCurrentItem(frame.RootItem());
    ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }));
    frame.Tree()->setFocus();
    QTest::keyClick(frame.Tree(), Qt::Key_F5);
    EXPECT_EQ(ran[ID_SERVICE_REFRESH], 1);
}
