// The main frame offscreen: commands enabled by the target connection (and a
// disabled command's shortcut doing nothing), the view toggles, adding,
// editing, deleting and exporting connections, the logon dialog against the
// real central server, and the news and update windows fed by http.server.
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QMessageBox>
#include <QToolButton>
#include <iostream>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QToolTip>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "CentralServer.h"
#include <QPainter>
#include <QDir>

#include "FrameTestSupport.h"
#include "gui/shell/ConnectionDialogs.h"
#include "gui/shell/CertificateDlg.h"
#include "gui/shell/Icons.h"
#include "gui/shell/ListViewEx.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/ServiceListView.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/FrameRules.h"
#include "gui/shell/core/Strings.h"
#include "gui/shell/core/TrustedCertificates.h"
#include "tests/support/Users.h"

using namespace frametest;

namespace {

Ref<ServerConnection> Connection(const char* name, const char* address, int port, int logon = 3,
                                 const char* protocol = "HTTPS") {
    Ref<ServerConnection> c = new ServerConnection();
    c->Name = Wide(name);
    c->Protocol = Wide(protocol);
    c->Address = Wide(address);
    c->Port = port;
    c->SetLogonType(logon);
    return c;
}

// Replaces the settings' connection list.
void SetConnections(std::initializer_list<Ref<ServerConnection>> connections) {
    Ref<ServerConnections> list = new ServerConnections();
    for (const Ref<ServerConnection>& c : connections) list->Add(c);
    Config::Get()->SetConnections(list);
}

QTreeWidgetItem* Child(CMainFrame& frame, int index) { return frame.RootItem()->child(index); }

// The list in the frame's right pane when one is shown.
CListViewEx* ShownList(CMainFrame& frame) {
    QWidget* pane = frame.findChild<QWidget*>("RightPane");
    for (CListViewEx* list : pane->findChildren<CListViewEx*>())
        if (list->isVisible()) return list;
    return nullptr;
}

std::vector<std::string> EnabledCommands(CMainFrame& frame) {
    std::vector<std::string> on;
    for (unsigned id : {ID_CONNECTION_RESTORE, ID_CONNECTION_CLOSE, ID_CONNECTION_EDIT, ID_CONNECTION_DELETE,
                        ID_SESSION0_DESKTOP, ID_COMPUTER_WAKE, ID_COMPUTER_SLEEP, ID_COMPUTER_RESTART,
                        ID_COMPUTER_SHUTDOWN})
        if (frame.Action(id)->isEnabled()) on.push_back(Text(CommandToolTip(id)).substr(0, 12));
    return on;
}

// A port on loopback where nothing listens.
int ClosedPort() { return guitest::FreePort(); }

// The cells of the list that show less than their whole text, one
// "row, column: text" a line.
std::string CutCells(CListViewEx* list) {
    std::string cut;
    for (int row = 0; row < list->GetItemCount(); ++row)
        for (int column = 0; column < list->model()->columnCount(); ++column)
            if (list->IsCellCut(row, column))
                cut += std::to_string(row) + ", " + std::to_string(column) + ": " +
                       Text(list->GetItemText(row, column)) + "\n";
    return cut;
}

// The tooltip the list shows for the point of its viewport; empty for none.
std::string TipAt(CListViewEx* list, const QPoint& point) {
    QToolTip::hideText();
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 10000));
    QHelpEvent help(QEvent::ToolTip, point, list->viewport()->mapToGlobal(point));
    QApplication::sendEvent(list->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

// The user drags the right edge of the list's column by dx pixels.
void DragColumnEdge(CListViewEx* list, int column, int dx) {
    QHeaderView* header = list->header();
    QWidget* area = header->viewport();
    int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    int y = header->height() / 2;
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(edge, y));
    for (int step = 1; step <= 4; ++step) {
        QPointF at(edge + dx * step / 4, y);
        QMouseEvent move(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &move);
    }
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(edge + dx, y));
}

}  // namespace

TEST(MainFrame, CommandsFollowTheTargetAndADisabledShortcutDoesNothing) {
    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    SetConnections({Connection("This computer", "127.0.0.1", ClosedPort()),
                    Connection("Far away", "127.0.0.2", ClosedPort())});
    CMainFrame frame(false);
    frame.show();
    QApplication::setActiveWindow(&frame);
    ASSERT_EQ(frame.RootItem()->text(0), "Connections");
    ASSERT_EQ(frame.RootItem()->childCount(), 2);
    EXPECT_EQ(frame.Tree()->currentItem(), frame.RootItem());
    // The root: nothing. The services' desktop is never offered here: its
    // button stays, disabled, and says why.
    EXPECT_EQ(EnabledCommands(frame), std::vector<std::string>{});
    EXPECT_EQ(frame.ComputerToolBar()->widgetForAction(frame.Action(ID_SESSION0_DESKTOP))->toolTip(),
              "Not available: services here have no desktop session of their own");
    // Menus and tool bars share the actions.
    EXPECT_TRUE(frame.ConnectionToolBar()->actions().contains(frame.Action(ID_CONNECTION_OPEN)));
    EXPECT_TRUE(frame.ComputerToolBar()->actions().contains(frame.Action(ID_COMPUTER_WAKE)));
    EXPECT_EQ(frame.ConnectionToolBar()->actions().size(), 6);
    EXPECT_EQ(frame.ComputerToolBar()->actions().size(), 5);
    // A button's tool tip is its command's description.
    EXPECT_EQ(frame.ConnectionToolBar()->widgetForAction(frame.Action(ID_CONNECTION_OPEN))->toolTip(),
              "Adds a connection to a computer");
    Shot(&frame, "main-frame-two-connections");

    // The local connection, not logged on: edit, delete, restore.
    frame.Tree()->setCurrentItem(Child(frame, 0));
    EXPECT_EQ(EnabledCommands(frame), (std::vector<std::string>{"Connects and", "Changes the ", "Deletes the "}));
    // Ctrl+W (Wake) is disabled for the local connection: nothing happens.
    frame.Tree()->setFocus();
    QTest::keyClick(frame.Tree(), Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(prompter.boxes.empty());

    // The remote one: restore, edit, delete and wake; its shortcut works.
    frame.Tree()->setCurrentItem(Child(frame, 1));
    EXPECT_EQ(EnabledCommands(frame), (std::vector<std::string>{"Connects and", "Changes the ", "Deletes the ",
                                                                "Sends the wa"}));
    prompter.answers = {IDCANCEL};
    QTest::keyClick(frame.Tree(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return !prompter.boxes.empty(); }));
    EXPECT_EQ(prompter.boxes[0].text, "Please press OK to send the wakeup signal to the remote computer");
    EXPECT_EQ(prompter.boxes[0].caption, "Ready");

    // Its context menu (state NotConnected): Restore (default) and Edit.
    std::vector<std::string> texts;
    OnNextPopup([&](QMenu* menu) {
        texts = MenuTexts(menu);
        EXPECT_EQ(menu->defaultAction() ? menu->defaultAction()->text().toStdString() : "", "&Restore Connection");
        Shot(menu, "connection-context-menu");
        menu->close();
    });
    EXPECT_EQ(frame.OnConnectionContextMenu(Child(frame, 1)), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"&Restore Connection", "-", "&Edit Settings"}));
    // Connected (logon pending): only Edit; connecting or logged on: Close.
    struct Row {
        ConnectionStates state;
        std::vector<std::string> texts;
    } rows[] = {
        {Connected, {"&Edit Settings"}},
        {Connecting, {"&Close Connection", "-", "&Edit Settings"}},
        {Failed, {"&Restore Connection", "-", "&Edit Settings"}},
    };
    for (const Row& row : rows) {
        frame.ProxyOf(Child(frame, 1))->SetState(row.state);
        OnNextPopup([&](QMenu* menu) {
            texts = MenuTexts(menu);
            menu->close();
        });
        frame.OnConnectionContextMenu(Child(frame, 1));
        EXPECT_EQ(texts, row.texts) << row.state;
    }
    frame.ProxyOf(Child(frame, 1))->SetState(NotConnected);
    // Delete on the root does nothing.
    frame.Tree()->setCurrentItem(frame.RootItem());
    frame.OnCommand(ID_CONNECTION_DELETE);
    EXPECT_EQ(frame.RootItem()->childCount(), 2);
    EXPECT_EQ(prompter.boxes.size(), 1u);
}

TEST(MainFrame, ViewCommandsToggleTheNewsBarTheStatusBarAndTheConnectionPane) {
    guitest::AppHome home;
    CMainFrame frame(false);
    frame.show();
    frame.OnCommand(ID_VIEW_TOOLBAR);
    EXPECT_FALSE(frame.NewsToolBar()->isVisible());
    EXPECT_TRUE(frame.ConnectionToolBar()->isVisible());
    EXPECT_TRUE(frame.ComputerToolBar()->isVisible());
    EXPECT_FALSE(frame.Action(ID_VIEW_TOOLBAR)->isChecked());
    frame.OnCommand(ID_VIEW_TOOLBAR);
    EXPECT_TRUE(frame.NewsToolBar()->isVisible());
    frame.OnCommand(ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(frame.statusBar()->isVisible());
    EXPECT_FALSE(frame.Action(ID_VIEW_STATUS_BAR)->isChecked());
    frame.OnCommand(ID_VIEW_STATUS_BAR);
    EXPECT_TRUE(frame.statusBar()->isVisible());
    // Server List twice returns to the first layout.
    frame.OnCommand(ID_VIEW_SERVERLIST);
    EXPECT_FALSE(frame.ConnectionPane()->isVisible());
    EXPECT_FALSE(frame.Action(ID_VIEW_SERVERLIST)->isChecked());
    frame.OnCommand(ID_VIEW_SERVERLIST);
    EXPECT_TRUE(frame.ConnectionPane()->isVisible());
    EXPECT_TRUE(frame.Action(ID_VIEW_SERVERLIST)->isChecked());
    // A status text goes away after 5 s.
    frame.SetStatusText("Working");
    EXPECT_EQ(frame.StatusText(), "Working");
    EXPECT_TRUE(WaitFor([&] { return frame.StatusText().isEmpty(); }, 15000));
    // The pane's close button hides it and unchecks Server List.
    QTest::mouseClick(Control<QToolButton>(&frame, ID_PANE_CLOSE), Qt::LeftButton);
    EXPECT_FALSE(frame.ConnectionPane()->isVisible());
    EXPECT_FALSE(frame.Action(ID_VIEW_SERVERLIST)->isChecked());
}

TEST(MainFrame, ConnectionsAreAddedEditedAndDeletedByTheirItemAndExported) {
    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    ScriptedChooser chooser;
    int closed = ClosedPort();
    SetConnections({});
    CMainFrame frame(false);
    frame.show();

    // Two connections of the same name, through the dialog.
    for (const char* address : {"127.0.0.3", "127.0.0.4"}) {
        OnNextModal([&, address](QWidget* dialog) {
            Type(dialog, CConnectionDlg::IDC_NAME, "Twin");
            Type(dialog, CConnectionDlg::IDC_ADDRESS, address);
            Type(dialog, CConnectionDlg::IDC_PORT, QString::number(closed));
            Click(dialog, IDOK);
        });
        frame.OnCommand(ID_CONNECTION_OPEN);
    }
    ASSERT_EQ(frame.RootItem()->childCount(), 2);
    EXPECT_EQ(Child(frame, 1)->text(0), "Twin");
    Ref<ServerConnections> list = Config::Get()->GetConnections();
    ASSERT_EQ(list->GetCount(), 2u);
    std::string saved = guitest::ReadFile(home.Data("Connections.xml"));
    EXPECT_NE(saved.find("127.0.0.4"), std::string::npos) << saved;

    // Editing the second changes the second, whatever the first is called.
    frame.Tree()->setCurrentItem(Child(frame, 1));
    OnNextModal([](QWidget* dialog) {
        EXPECT_EQ(Control<QLineEdit>(dialog, CConnectionDlg::IDC_ADDRESS)->text(), "127.0.0.4");
        Type(dialog, CConnectionDlg::IDC_NAME, "Second");
        Type(dialog, CConnectionDlg::IDC_ADDRESS, "127.0.0.5");
        Click(dialog, IDOK);
    });
    prompter.answers = {IDOK};  // the connection error after the edit
    frame.OnCommand(ID_CONNECTION_EDIT);
    EXPECT_EQ(Child(frame, 0)->text(0), "Twin");
    EXPECT_EQ(Child(frame, 1)->text(0), "Second");
    EXPECT_EQ(Text((*list->ItemAt(0))->Address), "127.0.0.3");
    EXPECT_EQ(Text((*list->ItemAt(1))->Address), "127.0.0.5");
    EXPECT_EQ(Text(frame.ProxyOf(Child(frame, 1))->GetServerAddress()), "127.0.0.5");
    // The logon that follows runs on the connection's worker; its error comes after.
    ASSERT_TRUE(WaitFor([&] { return !prompter.boxes.empty(); }, 20000));
    EXPECT_EQ(prompter.boxes.back().caption, "Connection");
    saved = guitest::ReadFile(home.Data("Connections.xml"));
    EXPECT_NE(saved.find("127.0.0.5"), std::string::npos);
    EXPECT_EQ(saved.find("127.0.0.4"), std::string::npos);

    // Export: the saved list's document, at the chosen path.
    chooser.answers = {home.dir / "export.xml"};
    frame.OnCommand(ID_CONNECTION_EXPORT);
    ASSERT_EQ(chooser.asked.size(), 1u);
    EXPECT_EQ(chooser.asked[0], Text(GetDocumentsFolder()->ToString()) + "/Connections.xml|XML File (*.xml)|xml");
    EXPECT_EQ(guitest::ReadFile(home.dir / "export.xml"), saved);

    // Delete asks; No keeps it, Yes removes it from the tree and the list.
    frame.Tree()->setCurrentItem(Child(frame, 0));
    size_t before = prompter.boxes.size();
    prompter.answers = {IDNO};
    frame.OnCommand(ID_CONNECTION_DELETE);
    ASSERT_EQ(prompter.boxes.size(), before + 1);
    EXPECT_EQ(prompter.boxes.back().text,
              "Are you sure you want to delete this connection?\n\nConnection to delete: Twin (127.0.0.3 port " +
                  std::to_string(closed) + ")");
    // Yes destroys: No is the default button, Return alone keeps it.
    EXPECT_EQ(DefaultAnswer(prompter.boxes.back().type), IDNO);
    EXPECT_EQ(frame.RootItem()->childCount(), 2);
    prompter.answers = {IDYES};
    frame.Tree()->setCurrentItem(Child(frame, 0));
    frame.OnCommand(ID_CONNECTION_DELETE);
    ASSERT_EQ(frame.RootItem()->childCount(), 1);
    EXPECT_EQ(Child(frame, 0)->text(0), "Second");
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(Text((*list->ItemAt(0))->Name), "Second");
    EXPECT_EQ(guitest::ReadFile(home.Data("Connections.xml")).find("127.0.0.3"), std::string::npos);
    Shot(&frame, "main-frame-after-edit");

    // An empty list exports as the empty document.
    frame.Tree()->setCurrentItem(Child(frame, 0));
    prompter.answers = {IDYES};
    frame.OnCommand(ID_CONNECTION_DELETE);
    chooser.answers = {home.dir / "empty.xml"};
    frame.OnCommand(ID_CONNECTION_EXPORT);
    EXPECT_EQ(guitest::ReadFile(home.dir / "empty.xml"), guitest::ReadFile(home.Data("Connections.xml")));
    EXPECT_NE(guitest::ReadFile(home.dir / "empty.xml").find("ServerConnections"), std::string::npos);
}

TEST(MainFrame, TheLogonDialogReachesTheRealServerAndShowsItsAnswer) {
    CentralServer server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    guitest::AppHome home;
    QtPrompter prompter;
    SetPrompter(&prompter);
    Ref<ServerConnection> local = Connection("Local server", "127.0.0.1", server.port, 2, "HTTP");
    local->SetUsername(L"alice");
    SetConnections({local});
    CMainFrame frame(false);
    frame.show();
    QTreeWidgetItem* item = Child(frame, 0);
    frame.Tree()->setCurrentItem(item);

    // The real dialog: titled for the server, the user name given, the
    // focus on the password. Its answer goes to the server, which refuses
    // it; the refusal is shown in a box captioned "Logon", the dialog asks
    // again, and Cancel ends the logon.
    std::string title, user, refusal;
    bool passwordFocused = false;
    int dialogs = 0;
    PollFromEventLoop([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("kvHandled").toBool()) return false;
        modal->setProperty("kvHandled", true);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            refusal = box->windowTitle().toStdString() + ": " + box->text().toStdString();
            Shot(box, "logon-refused-box");
            box->accept();
            return false;
        }
        if (++dialogs == 1) {
            title = modal->windowTitle().toStdString();
            user = Control<QLineEdit>(modal, CAuthenticateDlg::IDC_USER)->text().toStdString();
            passwordFocused = WaitFor(
                [&] { return QApplication::focusWidget() == Control(modal, CAuthenticateDlg::IDC_PASSWORD); });
            Type(modal, CAuthenticateDlg::IDC_PASSWORD, "wrong-password");
            Shot(modal, "logon-dialog-real-server");
            Click(modal, IDOK);
            return false;
        }
        EXPECT_EQ(modal->windowTitle().toStdString(), title);
        Click(modal, IDCANCEL);
        return true;
    });
    frame.OnCommand(ID_CONNECTION_RESTORE);
    // The logon's network steps run on the connection's worker, its dialogs here.
    EXPECT_TRUE(WaitFor([&] { return !frame.IsConnectionBusy(frame.ProxyOf(item)); }, 30000));
    SetPrompter(nullptr);
    EXPECT_EQ(title, "Authentication for 127.0.0.1");
    EXPECT_EQ(user, "alice");
    EXPECT_TRUE(passwordFocused);
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(refusal.rfind("Logon: ", 0), 0u) << refusal;
    std::cout << "the server's refusal as shown: " << refusal << "\n";
    EXPECT_NE(server.AccessLog().find("POST /xmlrpc/kestrevane/"), std::string::npos) << server.AccessLog();
    // Not logged on: no "Services" item, Restore stays offered.
    Ref<KestrevaneProxy> proxy = frame.ProxyOf(item);
    EXPECT_FALSE(proxy->IsLoggedOn());
    EXPECT_EQ(item->childCount(), 0);
    EXPECT_EQ(item->data(0, Qt::UserRole + 1).toInt(), static_cast<int>(proxy->GetState()));
    frame.Tree()->setCurrentItem(frame.RootItem());
    frame.Tree()->setCurrentItem(item);
    EXPECT_TRUE(frame.Action(ID_CONNECTION_RESTORE)->isEnabled());
    Shot(&frame, "main-frame-logon-refused");
}

namespace {

// A local administrator (in the admin group "sudo") with a password, for
// the test's life.
class LocalAdministrator : public kvtest::TempAdmin {
public:
    LocalAdministrator() : TempAdmin("ui", "Ui-Adm1n-Pass") {}
};

}  // namespace

TEST(MainFrame, ALogonWithAnAdministratorsPasswordBringsTheConnectionUp) {
    LocalAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    CentralServer server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    guitest::AppHome home;
    QtPrompter prompter;
    SetPrompter(&prompter);
    Ref<ServerConnection> local = Connection("Local server", "127.0.0.1", server.port, 2, "HTTP");
    local->SetUsername(Wide(admin.name));
    SetConnections({local});
    CMainFrame frame(false);
    frame.show();
    QTreeWidgetItem* item = Child(frame, 0);
    frame.Tree()->setCurrentItem(item);

    std::vector<std::string> boxes;
    int dialogs = 0;
    PollFromEventLoop([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("kvHandled").toBool()) return false;
        modal->setProperty("kvHandled", true);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->accept();
            return false;
        }
        ++dialogs;
        Type(modal, CAuthenticateDlg::IDC_PASSWORD, QString::fromStdString(admin.password));
        Click(modal, IDOK);
        return true;
    });
    frame.OnCommand(ID_CONNECTION_RESTORE);
    EXPECT_TRUE(WaitFor([&] { return !frame.IsConnectionBusy(frame.ProxyOf(item)); }, 30000));
    SetPrompter(nullptr);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    Ref<KestrevaneProxy> proxy = frame.ProxyOf(item);
    ASSERT_TRUE(proxy->IsLoggedOn()) << server.Log();
    // Green, with its "Services" item; the commands of a logged-on local
    // connection.
    EXPECT_EQ(item->data(0, Qt::UserRole + 1).toInt(), static_cast<int>(LoggedOn));
    ASSERT_EQ(item->childCount(), 1);
    EXPECT_EQ(item->child(0)->text(0), "Services");
    // The local connection's "Services" item is selected and its list shown.
    EXPECT_TRUE(WaitFor([&] { return frame.Tree()->currentItem() == item->child(0); }));
    ASSERT_TRUE(WaitFor([&] { return ShownList(frame) && ShownList(frame)->GetItemCount() > 0; }, 10000));
    // The frame takes the 800 pixels of the screen, which leave the list
    // less room than its texts need: the columns follow their texts, and
    // the figures give up their room first: the names (the server service's
    // display name, "Running", "Automatic", "root (Local System)") are whole,
    // only figures are cut, the columns fill the list's width without a
    // sideways scroll bar, and a cut figure shows whole as its tooltip.
    EXPECT_LE(frame.width(), 800);
    auto* list = dynamic_cast<CServiceListView*>(ShownList(frame));
    ASSERT_NE(list, nullptr);
    std::string cut = "(not looked at)";
    auto onlyFiguresCut = [&] {
        cut = CutCells(list);
        for (size_t at = 0; at < cut.size(); at = cut.find('\n', at) + 1) {
            int column = atoi(cut.c_str() + cut.find(", ", at) + 2);
            if (column < 4) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor([&] { return !list->ColumnsFitPending() && onlyFiguresCut(); }, 10000))
        << "cut in a list " << list->viewport()->width() << " pixels wide:\n" << cut;
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "scrolls sideways";
    int widths = 0;
    for (int column = 0; column < list->model()->columnCount(); ++column) widths += list->columnWidth(column);
    EXPECT_EQ(widths, list->viewport()->width());
    for (int row = 0; row < list->GetItemCount(); ++row)
        for (int column = 0; column < list->model()->columnCount(); ++column) {
            if (!list->IsCellCut(row, column)) continue;
            EXPECT_EQ(TipAt(list, list->GetSubItemRect(row, column).center()), Text(list->GetItemText(row, column)));
        }
    Shot(&frame, "main-frame-logged-on");
    // The user widens the Start Name column by dragging its edge: the polls
    // that rewrite the rows every second leave it as the user made it.
    int fitted = list->columnWidth(3);
    DragColumnEdge(list, 3, 24);
    QApplication::processEvents();
    int dragged = list->columnWidth(3);
    EXPECT_EQ(dragged, fitted + 24);
    int cycles = list->PollCycles();
    EXPECT_TRUE(WaitFor([&] { return list->PollCycles() >= cycles + 3 && !list->ColumnsFitPending(); }, 20000))
        << list->PollCycles() - cycles << " poll cycles";
    EXPECT_EQ(list->columnWidth(3), dragged) << "the user's width was undone";
    widths = 0;
    for (int column = 0; column < list->model()->columnCount(); ++column) widths += list->columnWidth(column);
    EXPECT_EQ(widths, list->viewport()->width());
    frame.Tree()->setCurrentItem(item);
    EXPECT_TRUE(frame.Action(ID_CONNECTION_CLOSE)->isEnabled());
    EXPECT_FALSE(frame.Action(ID_CONNECTION_RESTORE)->isEnabled());
    EXPECT_FALSE(frame.Action(ID_COMPUTER_SHUTDOWN)->isEnabled());  // the local computer

    // Close Connection asks, logs off and removes the "Services" item.
    guitest::ScriptedPrompter scripted;
    scripted.answers = {IDYES};
    frame.OnCommand(ID_CONNECTION_CLOSE);
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text, "Are you sure you want to disconnect from the remote computer?");
    EXPECT_EQ(item->childCount(), 0);
    // The logoff runs on the connection's worker.
    EXPECT_TRUE(WaitFor([&] { return !frame.IsConnectionBusy(proxy); }, 30000));
    EXPECT_EQ(proxy->GetState(), Disconnected);
}

// A click on a connection that waits for its logon: once logged on, its
// "Services" item is the selected one and the list is shown at once (the
// click's own selection used to win, leaving the connection marked and the
// pane empty).
TEST(MainFrame, AClickThatLogsOnShowsTheServicesAtOnce) {
    LocalAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    CentralServer server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    guitest::AppHome home;
    QtPrompter prompter;
    SetPrompter(&prompter);
    Ref<ServerConnection> local = Connection("Local server", "127.0.0.1", server.port, 2, "HTTP");
    local->SetUsername(Wide(admin.name));
    SetConnections({local});
    CMainFrame frame(false);
    frame.resize(1000, 600);
    frame.show();
    QTreeWidgetItem* item = Child(frame, 0);
    Ref<KestrevaneProxy> proxy = frame.ProxyOf(item);
    // As the frame thread leaves a connection that needs a password.
    proxy->SetState(LogonRequired);
    // A fault of an earlier attempt is not left in the status bar while
    // this one asks for the password.
    frame.SetStatusText("No connection could be made because the target machine actively refused it.");
    int dialogs = 0;
    QString statusDuringLogon = "(no dialog)";
    PollFromEventLoop([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return false;
        ++dialogs;
        statusDuringLogon = frame.StatusText();
        Type(modal, CAuthenticateDlg::IDC_PASSWORD, QString::fromStdString(admin.password));
        Click(modal, IDOK);
        return true;
    });
    QTest::mouseClick(frame.Tree()->viewport(), Qt::LeftButton, {}, frame.Tree()->visualItemRect(item).center());
    EXPECT_TRUE(WaitFor([&] { return !frame.IsConnectionBusy(proxy); }, 30000));
    SetPrompter(nullptr);
    EXPECT_EQ(dialogs, 1);
    // The status bar says what goes on now, not the earlier attempt's fault.
    EXPECT_EQ(statusDuringLogon.toStdString(), "Logging on to the server...");
    ASSERT_TRUE(proxy->IsLoggedOn()) << server.Log();
    ASSERT_EQ(item->childCount(), 1);
    QTreeWidgetItem* services = item->child(0);
    ASSERT_TRUE(WaitFor([&] { return frame.Tree()->currentItem() == services; }));
    // The marked item is the current one, and its list is in the pane.
    EXPECT_EQ(frame.Tree()->selectedItems(), QList<QTreeWidgetItem*>{services});
    ASSERT_TRUE(WaitFor([&] { return ShownList(frame) && ShownList(frame)->GetItemCount() > 0; }, 10000));
    // In this 1000 pixel frame every text of the list is whole, the server
    // service's long display name too.
    std::string cut = "(not looked at)";
    EXPECT_TRUE(WaitFor([&] { return (cut = CutCells(ShownList(frame))).empty(); }, 10000))
        << "cut in a list " << ShownList(frame)->viewport()->width() << " pixels wide:\n" << cut;
    EXPECT_EQ(ShownList(frame)->horizontalScrollBar()->maximum(), 0) << "scrolls sideways";
    Shot(&frame, "main-frame-services-after-logon");
    // Away and back shows the same list.
    frame.Tree()->setCurrentItem(item);
    EXPECT_FALSE(ShownList(frame));
    QTest::mouseClick(frame.Tree()->viewport(), Qt::LeftButton, {}, frame.Tree()->visualItemRect(services).center());
    EXPECT_TRUE(ShownList(frame));
    // The server stops answering while "Services" is selected: the status
    // bar says since when, and stays so (no 5 s clearing) until it answers.
    proxy->SetState(Failed);
    frame.OnRefreshConnectionImage(proxy);
    std::string lost = frame.StatusText().toStdString();
    EXPECT_EQ(lost.rfind("Server unreachable since ", 0), 0u) << lost;
    EXPECT_EQ(lost.size() >= 33 ? lost[27] : ' ', ':') << lost;  // HH:MM:SS
    EXPECT_EQ(lost.find('\n'), std::string::npos) << "one line: " << lost;
    Shot(&frame, "main-frame-server-unreachable");
    frame.Tree()->setCurrentItem(item);
    frame.Tree()->setCurrentItem(services);
    EXPECT_EQ(frame.StatusText().toStdString(), lost) << "the same time, on coming back to the list";
    proxy->SetState(LoggedOn);
    frame.OnRefreshConnectionImage(proxy);
    EXPECT_EQ(frame.StatusText().toStdString(), "");
}

// The fingerprint openssl gives the certificate file ("AB:CD:...").
std::string FingerprintOf(const std::string& file) {
    nettest::Child print({"/usr/bin/openssl", "x509", "-in", file, "-noout", "-fingerprint", "-sha256"});
    std::string line = print.ReadLine();
    size_t at = line.find('=');
    return at == std::string::npos ? "" : line.substr(at + 1);
}

// An HTTPS server whose certificate no trusted root vouches for: the frame
// thread's logon fails without asking; selecting the connection shows the
// certificate dialog. Cancel trusts nothing and sends nothing more; "Trust
// this certificate" keeps its fingerprint for that server (0600) and the
// logon goes on to the list. The next run trusts it without a question.
TEST(MainFrame, AnUntrustedServerCertificateIsTrustedThroughItsDialog) {
    LocalAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    CentralServer server({}, CentralServer::Tls);
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    std::string fingerprint = FingerprintOf(server.Certificate());
    ASSERT_EQ(fingerprint.size(), 95u);
    guitest::AppHome home;
    QtPrompter prompter;
    SetPrompter(&prompter);
    Ref<ServerConnection> local = Connection("Local server", "127.0.0.1", server.port, 2, "HTTPS");
    local->SetUsername(Wide(admin.name));
    SetConnections({local});
    std::string trustFile = home.Data("TrustedCertificates.xml");
    for (bool trust : {false, true}) {
        SCOPED_TRACE(trust ? "trusted" : "cancelled");
        CMainFrame frame(false);
        frame.resize(1000, 600);
        frame.show();
        QTreeWidgetItem* item = Child(frame, 0);
        Ref<KestrevaneProxy> proxy = frame.ProxyOf(item);
        // The frame thread's logon: refused, and nobody asked.
        EXPECT_FALSE(proxy->EnsureLoggedOn(true));
        EXPECT_EQ(proxy->GetState(), Failed);
        ASSERT_TRUE(TrustedCertificates::IsRefusedCertificate(proxy->GetLastError()));
        std::map<int, std::string> shown;
        int credentials = 0;
        PollFromEventLoop([&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal->property("kvHandled").toBool()) return false;
            modal->setProperty("kvHandled", true);
            if (dynamic_cast<CCertificateDlg*>(modal)) {
                for (int id : {CCertificateDlg::IDC_CERT_SERVER, CCertificateDlg::IDC_CERT_SUBJECT,
                               CCertificateDlg::IDC_CERT_VALID_FROM, CCertificateDlg::IDC_CERT_VALID_UNTIL,
                               CCertificateDlg::IDC_CERT_SHA256, CCertificateDlg::IDC_CERT_TEXT})
                    shown[id] = Control<QLabel>(modal, id)->text().toStdString();
                // Enter trusts nothing: no button is the default.
                QTest::keyClick(modal, Qt::Key_Return);
                EXPECT_TRUE(modal->isVisible());
                Shot(modal, "certificate-dialog");
                Click(modal, trust ? CCertificateDlg::IDC_TRUST : IDCANCEL);
                return !trust;
            }
            ++credentials;
            Type(modal, CAuthenticateDlg::IDC_PASSWORD, QString::fromStdString(admin.password));
            Click(modal, IDOK);
            return true;
        });
        frame.Tree()->setCurrentItem(item);
        EXPECT_TRUE(WaitFor([&] { return !frame.IsConnectionBusy(proxy); }, 30000));
        ASSERT_EQ(shown.size(), 6u);
        EXPECT_EQ(shown[CCertificateDlg::IDC_CERT_SERVER], "127.0.0.1:" + std::to_string(server.port));
        EXPECT_EQ(shown[CCertificateDlg::IDC_CERT_SUBJECT], "CN=localhost,O=Kestrevane test");
        EXPECT_NE(shown[CCertificateDlg::IDC_CERT_VALID_UNTIL].find(" UTC"), std::string::npos);
        std::string sha256 = shown[CCertificateDlg::IDC_CERT_SHA256];
        sha256.erase(std::remove(sha256.begin(), sha256.end(), '\n'), sha256.end());
        EXPECT_EQ(sha256, fingerprint);
        EXPECT_NE(shown[CCertificateDlg::IDC_CERT_TEXT].find("self-signed certificate"), std::string::npos)
            << shown[CCertificateDlg::IDC_CERT_TEXT];
        if (!trust) {
            // Nothing kept, no password asked for, the reason in the status bar.
            EXPECT_EQ(credentials, 0);
            EXPECT_FALSE(proxy->IsLoggedOn());
            EXPECT_FALSE(std::filesystem::exists(trustFile));
            EXPECT_NE(frame.findChild<QLabel*>("StatusText")->text().toStdString().find("Cannot verify"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(credentials, 1);
        ASSERT_TRUE(proxy->IsLoggedOn()) << server.Log();
        ASSERT_TRUE(WaitFor([&] { return ShownList(frame) && ShownList(frame)->GetItemCount() > 0; }, 10000));
        // The list's columns are fitted to its texts shortly after they
        // come: the shot shows the list as it then stays, every text whole.
        std::string cut = "(not looked at)";
        EXPECT_TRUE(WaitFor([&] { return (cut = CutCells(ShownList(frame))).empty(); }, 10000))
            << "cut in a list " << ShownList(frame)->viewport()->width() << " pixels wide:\n" << cut;
        Shot(&frame, "main-frame-after-certificate-trusted");
        struct stat st {};
        ASSERT_EQ(stat(trustFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string kept = guitest::ReadFile(trustFile);
        EXPECT_NE(kept.find(fingerprint), std::string::npos) << kept;
        EXPECT_NE(kept.find("<Port>" + std::to_string(server.port) + "</Port>"), std::string::npos) << kept;
    }
    SetPrompter(nullptr);
    // The next run reads the list and passes the server without a question.
    TrustedCertificates::TEST_Reset();
    guitest::ScriptedPrompter scripted;
    Ref<KestrevaneProxy> again = new KestrevaneProxy(local);
    EXPECT_TRUE(again->Connect()) << Text(again->GetLastError() ? again->GetLastError()->GetName() : TString<wchar_t>());
    EXPECT_TRUE(scripted.boxes.empty());
}

// A connection whose server now presents another certificate than the one
// trusted for it: a warning says so, nothing else is offered, nothing sent,
// and the trusted fingerprint stays.
TEST(MainFrame, AChangedServerCertificateIsRefusedWithAWarning) {
    CentralServer server({}, CentralServer::Tls);
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    guitest::AppHome home;
    std::string earlier = "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";
    Net::CertificateFacts facts;
    facts.sha256 = earlier.c_str();
    facts.subject = "CN=localhost";
    ASSERT_TRUE(TrustedCertificates::Trust(L"127.0.0.1", server.port, facts));
    TrustedCertificates::TEST_Reset();
    std::string before = guitest::ReadFile(home.Data("TrustedCertificates.xml"));
    QtPrompter prompter;
    SetPrompter(&prompter);
    Ref<ServerConnection> local = Connection("Local server", "127.0.0.1", server.port, 2, "HTTPS");
    SetConnections({local});
    CMainFrame frame(false);
    frame.show();
    QTreeWidgetItem* item = Child(frame, 0);
    std::vector<std::string> modals;
    PollFromEventLoop([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return false;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            modals.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            Shot(box, "certificate-changed-warning");
        } else {
            modals.push_back(modal->windowTitle().toStdString());
        }
        modal->close();
        return true;
    });
    frame.Tree()->setCurrentItem(item);
    frame.OnCommand(ID_CONNECTION_RESTORE);
    EXPECT_TRUE(WaitFor([&] { return !frame.IsConnectionBusy(frame.ProxyOf(item)); }, 30000));
    SetPrompter(nullptr);
    ASSERT_EQ(modals.size(), 1u);
    EXPECT_EQ(modals[0].rfind("Server Certificate: The server '127.0.0.1:" + std::to_string(server.port) +
                                  "' presented another certificate than the one trusted for it",
                              0),
              0u)
        << modals[0];
    EXPECT_NE(modals[0].find(earlier), std::string::npos);
    EXPECT_NE(modals[0].find(FingerprintOf(server.Certificate())), std::string::npos);
    EXPECT_FALSE(frame.ProxyOf(item)->IsLoggedOn());
    EXPECT_EQ(server.AccessLog().find("POST"), std::string::npos);
    EXPECT_EQ(guitest::ReadFile(home.Data("TrustedCertificates.xml")), before);
}

TEST(MainFrame, NewsBalloonMenuAndUpdateCheckFromALocalWebSite) {
    guitest::AppHome home;
    guitest::WebSite site;
    guitest::RecordingOpener opener;
    Config::Get()->WebSite = Wide(site.Url());
    std::string items;
    for (int i = 1; i <= 3; ++i)
        items += "<item><title>News " + std::to_string(i) + "</title><link>" + site.Url("/n" + std::to_string(i)) +
                 "</link><guid>g" + std::to_string(i) + "</guid><pubDate>Mon, " + std::to_string(i) +
                 " Jun 2026 10:00:00 GMT</pubDate></item>";
    site.Put("news/feed.xml", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Kestrevane News</title>"
                              "<link>" + site.Url("/news/") + "</link>" + items + "</channel></rss>");
    SetConnections({});
    CMainFrame frame(false);
    frame.show();

    // The first tick fetches and the balloon counts the unread items.
    frame.RunNewsTick();
    ASSERT_TRUE(WaitFor([&] { return frame.Balloon()->isVisible(); }));
    EXPECT_EQ(frame.Balloon()->Title(), "RSS News Feed");
    EXPECT_EQ(frame.Balloon()->Text(), "You have 3 unread news items");
    EXPECT_TRUE(guitest::Exists(home.Data("News.xml")));
    {
        // The balloon is a window of its own: drawn over the frame's picture
        // where the screen shows it.
        QApplication::processEvents();
        QPixmap picture = frame.grab();
        QPainter painter(&picture);
        QPoint at = frame.Balloon()->mapToGlobal(QPoint(0, 0)) - frame.mapToGlobal(QPoint(0, 0));
        EXPECT_TRUE(picture.rect().intersects(QRect(at, frame.Balloon()->size()))) << at.x() << "," << at.y();
        painter.drawPixmap(at, frame.Balloon()->grab());
        painter.end();
        QDir().mkpath(KV_SHOT_DIR);
        EXPECT_TRUE(picture.save(QString(KV_SHOT_DIR) + "/main-frame-news-balloon.png"));
    }
    Shot(frame.Balloon(), "news-balloon");

    // The menu lists the items; choosing one opens it and marks it read.
    std::vector<std::string> texts;
    OnNextPopup([&](QMenu* menu) {
        texts = MenuTexts(menu);
        Shot(menu, "news-menu");
        Choose(menu, "News 2\t02-Jun-2026");
    });
    frame.OnCommand(ID_NEWS_MENU);
    ASSERT_GE(texts.size(), 9u);
    EXPECT_EQ(texts[2], "News 1\t01-Jun-2026");
    EXPECT_EQ(texts[texts.size() - 4], "&Update Now...");
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], site.Url("/n2"));
    OnNextPopup([&](QMenu* menu) {
        texts = MenuTexts(menu);
        menu->close();
    });
    frame.OnCommand(ID_NEWS_MENU);
    EXPECT_EQ(texts[3], "[x] News 2\t02-Jun-2026");

    // The update check through the real message boxes.
    QtPrompter prompter;
    SetPrompter(&prompter);
    site.Put("services/checkVersion.php", "99.0.1," + site.Url("/downloads/new"));
    std::string shown;
    OnNextModal([&](QWidget* box) {
        shown = static_cast<QMessageBox*>(box)->text().toStdString();
        Shot(box, "update-available");
        QTest::mouseClick(static_cast<QMessageBox*>(box)->button(QMessageBox::Yes), Qt::LeftButton);
    });
    // The check downloads on a worker: its box comes once the answer is in.
    frame.OnCommand(ID_HELP_UPDATES);
    ASSERT_TRUE(WaitFor([&] { return opener.opened.back() == site.Url("/downloads/new"); }, 10000));
    EXPECT_EQ(shown, "Version 99.0 build 1 is available.\n\nWould you like to go to the download page?");
    site.Put("services/checkVersion.php", "0.0.1," + site.Url("/downloads/old"));
    shown.clear();
    OnNextModal([&](QWidget* box) {
        shown = static_cast<QMessageBox*>(box)->text().toStdString();
        Shot(box, "update-latest");
        static_cast<QMessageBox*>(box)->accept();
    });
    frame.OnCommand(ID_HELP_UPDATES);
    ASSERT_TRUE(WaitFor([&] { return !shown.empty() && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_EQ(shown, "You appear to be running the latest version.");
    SetPrompter(nullptr);
}

// The lines of the site's list of requests it never answered that hold text.
int HungRequests(guitest::WebSite& site, const std::string& text) {
    WebPage page = FetchWebPage(Wide(site.Url("/hangs")), Ref<Net::Address>());
    std::string lines = page.body.GetString();
    int count = 0;
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++count;
    return count;
}

// How long the event loop was away for the user's step: a timer posted just
// before it fires only once the window's thread is back in its loop.
qint64 LoopAwayMs(const std::function<void()>& step) {
    QElapsedTimer clock;
    clock.start();
    auto fired = std::make_shared<qint64>(-1);
    QTimer::singleShot(0, [clock, fired] { *fired = clock.elapsed(); });
    step();
    EXPECT_TRUE(WaitFor([&] { return *fired >= 0; }, 60000));
    return *fired;
}

// The site accepts the connection and never answers: the news button (no
// feed held) and Help > Check for Updates, clicked as the user does, leave the
// window at once; the status line says what runs, a second click starts no
// second download, and the error boxes come after the site's time-out.
// Closing the window while a download hangs does not wait for it.
TEST(MainFrame, AHangingWebSiteNeverHoldsTheWindow) {
    guitest::AppHome home;
    guitest::WebSite site;
    guitest::RecordingOpener opener;
    QtPrompter prompter;
    SetPrompter(&prompter);
    struct ShortTimeout {
        ShortTimeout() { SetWebPageTimeout(2); }
        ~ShortTimeout() { SetWebPageTimeout(30); }
    } timeout;
    Config::Get()->WebSite = Wide(site.Url("/hang"));
    SetConnections({});
    auto frame = std::make_unique<CMainFrame>(false);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QWidget* news = frame->NewsToolBar()->widgetForAction(frame->Action(ID_NEWS_MENU));
    ASSERT_NE(news, nullptr);

    std::vector<std::string> boxes;
    QElapsedTimer clock;
    std::vector<qint64> boxAt;
    auto record = [&](QWidget* box) {
        boxAt.push_back(clock.elapsed());
        boxes.push_back(static_cast<QMessageBox*>(box)->text().toStdString());
        // Drawn without running the event loop: the other outcome may come
        // meanwhile and open its box inside this one.
        if (boxes.size() == 1) box->grab().save(QString(KV_SHOT_DIR) + "/hanging-site-error-box.png");
        static_cast<QMessageBox*>(box)->done(QMessageBox::No);
    };
    OnModals({record, record});
    clock.start();

    EXPECT_LT(LoopAwayMs([&] { QTest::mouseClick(news, Qt::LeftButton); }), 200);
    EXPECT_EQ(frame->StatusText(), "Fetching the news...");
    // The Help menu, opened with the mouse; its entry chosen with the keyboard.
    QMenuBar* bar = frame->menuBar();
    QAction* help = bar->actions().last();
    ASSERT_EQ(help->text(), "&Help");
    auto checkForUpdates = [&] {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help).center());
        ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
        Choose(qobject_cast<QMenu*>(QApplication::activePopupWidget()), "&Check for Updates");
    };
    EXPECT_LT(LoopAwayMs(checkForUpdates), 200);
    EXPECT_EQ(frame->StatusText(), "Fetching the news... Checking for updates...");
    Shot(frame.get(), "main-frame-hanging-site");

    // Both requests reach the site once, whatever the user clicks meanwhile.
    EXPECT_LT(LoopAwayMs([&] { QTest::mouseClick(news, Qt::LeftButton); }), 200);
    EXPECT_LT(LoopAwayMs(checkForUpdates), 200);
    ASSERT_TRUE(WaitFor([&] { return HungRequests(site, "/hang/news/feed.xml") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return HungRequests(site, "/hang/services/checkVersion.php") == 1; }));
    EXPECT_TRUE(boxes.empty()) << "no outcome before the time-out";

    // The outcomes after the time-out: the boxes the system has for them.
    ASSERT_TRUE(WaitFor([&] { return boxes.size() == 2 && !QApplication::activeModalWidget(); }, 20000))
        << boxes.size() << " " << (boxes.empty() ? "" : boxes[0]) << " " << frame->StatusText().toStdString();
    for (qint64 at : boxAt) EXPECT_GE(at, 900) << "a box before the site's time-out";
    std::sort(boxes.begin(), boxes.end());
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "There appears to be an error updating the from the news source.\n"
                         "Perhaps you are behind a proxy server or the network is down?",
                         "There was an error checking the version, would you like to go to the download page instead?"}));
    EXPECT_EQ(HungRequests(site, "/hang/news/feed.xml"), 1);
    EXPECT_EQ(HungRequests(site, "/hang/services/checkVersion.php"), 1);
    EXPECT_EQ(frame->StatusText(), "");
    EXPECT_FALSE(frame->Balloon()->isVisible());

    // Closed while a download hangs: the window goes at once and the
    // download's outcome with it.
    SetWebPageTimeout(5);
    QTest::mouseClick(news, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return HungRequests(site, "/hang/news/feed.xml") == 2; }));
    QElapsedTimer closing;
    closing.start();
    frame->close();
    frame.reset();
    // Well under the download's 5 s: a window the download held would go
    // only with its time-out (a loaded machine at nice 10 took 1.1 s).
    EXPECT_LT(closing.elapsed(), 4000);
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    SetPrompter(nullptr);
}

TEST(MainFrame, DisabledButtonsAreGreyAndMostlyTransparent) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(255, 255, 255, 255));
    QImage disabled = DisabledImage(image);
    EXPECT_EQ(qAlpha(disabled.pixel(0, 0)), 0);
    EXPECT_EQ(disabled.pixel(1, 0), qRgba(255, 255, 255, 63));
    QImage colour(1, 1, QImage::Format_ARGB32);
    colour.setPixel(0, 0, qRgba(200, 40, 100, 128));
    EXPECT_EQ(DisabledImage(colour).pixel(0, 0), qRgba(120, 120, 120, 32));
}

TEST(MainFrame, APanelsMenuMergesIntoTheMenuBarAndResetRestoresIt) {
    guitest::AppHome home;
    CMainFrame frame(false);
    auto titles = [&] {
        std::vector<std::string> t;
        for (QAction* a : frame.menuBar()->actions()) t.push_back(a->text().toStdString());
        return t;
    };
    std::vector<std::string> first = titles();
    EXPECT_EQ(first, (std::vector<std::string>{"&File", "&Connections", "C&omputer", "&View", "&Help"}));
    QMenu panel;
    QMenu* view = panel.addMenu("View");
    QAction* refresh = view->addAction("&Refresh");
    QMenu* service = panel.addMenu("&Service");
    service->addAction("&Start");
    ASSERT_TRUE(frame.MergeMenu(&panel));
    // "View" joins "&View" after a separator; "&Service" lands before "&Help".
    EXPECT_EQ(titles(), (std::vector<std::string>{"&File", "&Connections", "C&omputer", "&View", "&Service", "&Help"}));
    QList<QAction*> viewItems = frame.menuBar()->actions()[3]->menu()->actions();
    ASSERT_GE(viewItems.size(), 2);
    EXPECT_TRUE(viewItems[viewItems.size() - 2]->isSeparator());
    EXPECT_EQ(viewItems.last(), refresh);
    frame.ResetMenu();
    EXPECT_EQ(titles(), first);
    EXPECT_FALSE(frame.RemoveBand("NoSuchBand"));
    EXPECT_FALSE(frame.RemoveBand("ConnectionToolBar"));
}
