// What a screen reader and the keyboard find in the main window, offscreen,
// with the real service list's panel on a connection (nothing listens at
// its port):
// - every item of every menu keeps a name a screen reader can read (a valid
//   accessible whose parent is the menu it is in) however often the list is
//   left and shown again; the menus used to be made anew at each change and
//   most items lost their names;
// - every top-level menu has an Alt key and no menu (the bar included) uses
//   one letter twice, whatever is selected, the context menus included;
// - the status line and a command's tip in a 640 pixel window end in an
//   ellipsis with the whole text as tooltip and accessible description;
// - in a narrow window the connection pane gives up its width (down to a
//   fifth of the window) where the list would have less than its room, and
//   takes its own width again as the window widens, the width the user
//   dragged it to included;
// - the list shown and left again quickly leaves no tool bar of its own.
#include <QAccessible>
#include <QMenuBar>
#include <QStatusBar>
#include <QSplitter>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>

#include <map>
#include <memory>

#include "FrameTestSupport.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/ServiceListView.h"
#include "gui/shell/SmallControls.h"

using namespace frametest;

namespace {

// The frame with one connection and its "Services" item with the service
// list's panel, as a logon leaves them.
class FrameWithList {
public:
    FrameWithList() {
        Ref<ServerConnection> lab = new ServerConnection();
        lab->Name = L"Lab";
        lab->Protocol = L"HTTP";
        lab->Address = L"127.0.0.1";
        lab->Port = guitest::FreePort();
        Ref<ServerConnections> list = new ServerConnections();
        list->Add(lab);
        Config::Get()->SetConnections(list);
        frame = std::make_unique<CMainFrame>(false);
        frame->resize(1000, 600);
        frame->show();
        connection = frame->RootItem()->child(0);
        frame->CreateViewPanel(connection, frame->ProxyOf(connection));
        services = connection->child(0);
    }
    ~FrameWithList() {
        frame->close();
        frame.reset();
    }
    void Select(QTreeWidgetItem* item) {
        frame->Tree()->setCurrentItem(item);
        QApplication::processEvents();
    }
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (QAction* a : frame->menuBar()->actions()) titles.push_back(a->text().remove('&').toStdString());
        return titles;
    }

    guitest::AppHome home;
    std::unique_ptr<CMainFrame> frame;
    QTreeWidgetItem* connection = nullptr;
    QTreeWidgetItem* services = nullptr;
};

// The items below a menu bar's or a menu's accessible that a screen reader
// cannot read, one "path: why" a line: an accessible that is no longer
// valid, one without a name, one whose parent is not the menu it is in.
// Separators are left out; *count counts the items read.
std::string Unreadable(QAccessibleInterface* menu, const std::string& path, int* count) {
    std::string out;
    for (int i = 0; i < menu->childCount(); ++i) {
        QAccessibleInterface* item = menu->child(i);
        auto* action = item ? qobject_cast<QAction*>(item->object()) : nullptr;
        if (action && action->isSeparator()) continue;
        std::string at = path + "/" + (action ? action->text().remove('&').toStdString() : "?");
        ++*count;
        if (!item || !item->isValid() || item->text(QAccessible::Name).isEmpty()) {
            out += at + ": no name\n";
            continue;
        }
        QAccessibleInterface* parent = item->parent();
        if (!parent || parent->object() != menu->object()) out += at + ": not in its menu\n";
        if (item->childCount() > 0)
            if (QAccessibleInterface* sub = item->child(0)) out += Unreadable(sub, at, count);
    }
    return out;
}

// The letter after the text's '&' ("&&" is an ampersand), or a null one.
QChar Mnemonic(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return QChar();
}

// The letters used twice among the actions (of one bar or menu), and below
// in every sub-menu: "path: letter" a line.
std::string RepeatedLetters(const QList<QAction*>& actions, const std::string& path) {
    std::string out;
    std::map<QChar, std::string> used;
    for (QAction* a : actions) {
        if (a->isSeparator() || !a->isVisible()) continue;
        std::string name = a->text().remove('&').toStdString();
        QChar letter = Mnemonic(a->text());
        if (!letter.isNull()) {
            auto [it, fresh] = used.emplace(letter, name);
            if (!fresh) out += path + ": '" + QString(letter).toStdString() + "' for " + it->second + " and " + name + "\n";
        }
        if (a->menu()) out += RepeatedLetters(a->menu()->actions(), path + "/" + name);
    }
    return out;
}

}  // namespace

TEST(MenusForAScreenReader, EveryItemKeepsItsNameHoweverOftenTheListIsLeftAndShownAgain) {
    FrameWithList f;
    const std::vector<std::string> frameMenus = {"File", "Connections", "Computer", "View", "Help"};
    const std::vector<std::string> withList = {"File", "Connections", "Computer", "View", "Services", "Help"};
    struct Step {
        const char* what;
        bool list;
    } steps[] = {
        {"the list shown", true},     {"the root selected", false}, {"the list again", true},
        {"the connection", false},    {"the list a third time", true}, {"the root again", false},
    };
    std::map<bool, int> counts;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        f.Select(step.list ? f.services : f.frame->RootItem());
        // The copies of the panel's menus made for the bar are deleted only
        // later: let that happen before reading.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(f.Titles(), step.list ? withList : frameMenus);
        int count = 0;
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(f.frame->menuBar());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(Unreadable(bar, "", &count), "");
        // The same items each time the same panel is shown.
        if (counts.count(step.list)) {
            EXPECT_EQ(count, counts[step.list]);
        }
        counts[step.list] = count;
    }
    EXPECT_GT(counts[true], counts[false] + 15) << "the list's commands are in the bar";
}

TEST(MenusForAScreenReader, EveryMenuHasItsAltKeyAndNoLetterTwice) {
    FrameWithList f;
    struct State {
        const char* what;
        QTreeWidgetItem* item;
    } states[] = {
        {"the root", f.frame->RootItem()},
        {"the connection", f.connection},
        {"the list", f.services},
        {"the root after the list", f.frame->RootItem()},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.what);
        f.Select(state.item);
        QList<QAction*> top = f.frame->menuBar()->actions();
        for (QAction* menu : top) EXPECT_FALSE(Mnemonic(menu->text()).isNull()) << menu->text().toStdString();
        EXPECT_EQ(RepeatedLetters(top, "bar"), "");
    }
    // The context menus of the connection and of its "Services" item.
    f.Select(f.services);
    for (QTreeWidgetItem* item : {f.connection, f.services}) {
        std::string repeated = "(no menu)";
        OnNextPopup([&](QMenu* menu) {
            repeated = RepeatedLetters(menu->actions(), menu->objectName().toStdString());
            menu->close();
        });
        f.frame->OnConnectionContextMenu(item);
        EXPECT_EQ(repeated, "");
    }
}

TEST(StatusLineInANarrowWindow, EndsInAnEllipsisWithTheWholeTextAsTipAndDescription) {
    FrameWithList f;
    f.Select(f.frame->RootItem());
    auto* line = f.frame->findChild<CElidedLabel*>("StatusText");
    ASSERT_NE(line, nullptr);
    const QString fault =
        "No connection could be made because the target machine actively refused it: check the server's address "
        "and port (is its service running, and does the firewall between let that port through?)";
    struct Row {
        const char* what;
        int width;
        bool elided;
    } rows[] = {
        {"640 pixels", 640, true},
        {"800 pixels", 800, true},
        {"wide enough", 1400, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        f.frame->resize(row.width, 480);
        f.frame->SetStatusText(fault);
        QApplication::processEvents();
        EXPECT_EQ(f.frame->width(), row.width) << "the status line widened the window";
        EXPECT_EQ(f.frame->StatusText(), fault);
        EXPECT_EQ(line->IsElided(), row.elided) << line->ShownText().toStdString();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(line);
        EXPECT_EQ(face->text(QAccessible::Name), fault);
        EXPECT_EQ(face->text(QAccessible::Description), row.elided ? fault : QString());
        EXPECT_EQ(line->toolTip(), row.elided ? fault : QString());
        if (row.elided) {
            EXPECT_TRUE(line->ShownText().endsWith(QChar(0x2026)));
        }
        if (row.width == 640) Shot(f.frame.get(), "main-frame-640-status-line");
    }
    // A command's tip, as the pointer rests on its menu item.
    f.frame->resize(640, 480);
    QApplication::processEvents();
    const QString tip = "Opens the issue tracker in the browser to request a feature of the program, with the "
                        "version and the computer's system filled in";
    QStatusTipEvent rest(tip);
    QApplication::sendEvent(f.frame.get(), &rest);
    QString shown = f.frame->statusBar()->currentMessage();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(f.frame->statusBar()->fontMetrics().horizontalAdvance(shown), f.frame->statusBar()->width());
    EXPECT_EQ(f.frame->statusBar()->toolTip(), tip);
    EXPECT_EQ(f.frame->statusBar()->accessibleDescription(), tip);
    QStatusTipEvent gone{QString()};
    QApplication::sendEvent(f.frame.get(), &gone);
    EXPECT_EQ(f.frame->statusBar()->currentMessage(), "");
    EXPECT_EQ(f.frame->statusBar()->toolTip(), "");
}


// The list shown, left, shown and left again before the window's loop runs
// (keys pressed in quick succession): no tool bar of the list is left in the
// window. A band removed is deleted only a moment later, and the next
// removal used to find that one again and leave the new band shown.
TEST(PanelSwitches, AQuickSwitchLeavesNoToolBarOfTheHiddenList) {
    FrameWithList f;
    f.Select(f.frame->RootItem());
    for (QTreeWidgetItem* item : {f.services, f.frame->RootItem(), f.services, f.frame->RootItem()})
        f.frame->Tree()->setCurrentItem(item);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    int bands = 0;
    for (QToolBar* bar : f.frame->findChildren<QToolBar*>())
        bands += bar->isVisible() && bar != f.frame->NewsToolBar() && bar != f.frame->ConnectionToolBar() &&
                 bar != f.frame->ComputerToolBar();
    EXPECT_EQ(bands, 0) << "a tool bar of the hidden list is shown";
    // And once shown again, the list's one band.
    f.Select(f.services);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.frame->findChildren<QToolBar*>("ServiceToolBar").size(), 1);
}

// The connection pane in a narrowing and widening window: its own width
// while the list beside it keeps 640 pixels, less in a narrower window, down
// to a fifth of it, and back to its own as the window widens; a width the
// user drags it to is its own from then on.
TEST(ConnectionPane, TakesAFifthOfANarrowWindowAndItsOwnWidthAsTheWindowWidens) {
    FrameWithList f;
    auto* splitter = f.frame->findChild<QSplitter*>("Splitter");
    ASSERT_NE(splitter, nullptr);
    auto paneAt = [&](int width) {
        f.frame->resize(width, 600);
        QApplication::processEvents();
        return f.frame->ConnectionPane()->width();
    };
    // A fifth of what the pane and the list share.
    auto fifth = [&] {
        QList<int> sizes = splitter->sizes();
        return (sizes[0] + sizes[1]) / 5;
    };
    // What the panels leave it beyond their 640 pixels.
    auto beyondPanels = [&] {
        QList<int> sizes = splitter->sizes();
        return sizes[0] + sizes[1] - 640;
    };
    struct Row {
        int window;
        int pane;  // 0: a fifth; -1: what the panels leave
    } rows[] = {{1400, 220}, {800, 0}, {640, 0}, {1024, 220}, {850, -1}, {1400, 220}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        int pane = paneAt(row.window);
        EXPECT_EQ(pane, row.pane > 0 ? row.pane : row.pane < 0 ? beyondPanels() : fifth());
    }
    Shot(f.frame.get(), "main-frame-1400-pane");
    // The user drags the pane's edge 60 pixels to the right.
    QWidget* handle = splitter->handle(1);
    QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(60, 0)), handle->mapToGlobal(QPointF(grip + QPoint(60, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(60, 0));
    EXPECT_EQ(f.frame->ConnectionPane()->width(), 280);
    // The user's width wherever the window holds it (it used to be a fifth
    // of any window narrower than five times that width: 255 pixels at
    // 1280); less only where the panels would be left less than their room.
    struct Dragged {
        int window;
        int pane;  // 0: a fifth; -1: what the panels leave
    } dragged[] = {{800, 0}, {1280, 280}, {900, -1}, {1000, 280}, {640, 0}, {1600, 280}};
    for (const Dragged& row : dragged) {
        SCOPED_TRACE(row.window);
        int pane = paneAt(row.window);
        EXPECT_EQ(pane, row.pane > 0 ? row.pane : row.pane < 0 ? beyondPanels() : fifth());
    }
}
