// The tree control and the connection tree: items release their objects
// when they go, right clicks, label edits, icons by name, files dropped on
// the tree reaching the top-level window, and items too wide for the tree.
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/shell/TreeViewEx.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "tests/gui/widgets/WidgetTestSupport.h"

using widgettest::Shot;
using widgettest::Tracked;

namespace {

QIcon Bullet(const QColor& color) {
    QPixmap pixmap(16, 16);
    // A new QPixmap starts with undefined content, so it is made transparent first. The 10-pixel
    // circle drawn from 3 to 13 then leaves a margin of 3 pixels on each side of the 16.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(color.darker());
    p.drawEllipse(3, 3, 10, 10);
    return QIcon(pixmap);
}

// A tree that records its operations.
class RecordingTree : public CTreeViewEx {
public:
    // Clears while the object is still a RecordingTree. Once the base destructor runs, a virtual
    // call no longer reaches OnDeleteItem here, and the vector it fills is gone.
    ~RecordingTree() override { clear(); }
    bool OnContextMenu(QTreeWidgetItem* item) override {
        contextItems.push_back(item ? item->text(0) : "null");
        // Read inside the call, because the context item is expected to be null again once the
        // right click has been handled.
        contextDuringCall = GetContextItem();
        return handled;
    }
    void OnDeleteItem(QTreeWidgetItem* item) override {
        // The suffix "+object" shows that the item still had its object when the hook ran. The
        // reference lasts only for this call, so it does not delay the releases that the test
        // counts.
        Ref<Object> object = GetItemObject(item);
        deleted.push_back(item->text(0) + (object ? "+object" : ""));
    }
    bool OnLabelEdited(QTreeWidgetItem*, const QString& oldText, const QString& newText) override {
        edits.push_back(oldText + "->" + newText);
        // Every text but "refused" is accepted, so one test can go through both outcomes.
        return newText != "refused";
    }
    bool CanEditLabel(QTreeWidgetItem* item) override { return item->text(0) != "fixed"; }

    bool handled = true;
    std::vector<QString> contextItems, deleted, edits;
    QTreeWidgetItem* contextDuringCall = nullptr;
};

// A top-level window that takes dropped files.
class DropWindow : public QWidget {
public:
    DropWindow() { setAcceptDrops(true); }
    std::vector<QString> dropped;
    int enters = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        ++enters;
        // Qt delivers moves and the drop only to a target that accepted the enter, so each of the
        // three handlers accepts its event.
        event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        for (const QUrl& url : event->mimeData()->urls()) dropped.push_back(url.toLocalFile());
        event->acceptProposedAction();
    }
};

// Sends the event to the viewport, whose coordinates the point uses. sendEvent delivers at once,
// so what the tree recorded can be checked as soon as this returns.
void RightClick(CTreeViewEx& tree, QPoint viewportPoint) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, viewportPoint, tree.viewport()->mapToGlobal(viewportPoint));
    QApplication::sendEvent(tree.viewport(), &event);
}

}  // namespace

TEST(TreeView, ItemsReleaseTheirObjectsWhenTheyGo) {
    // Declared outside the block because each Tracked writes through this pointer when it is
    // destroyed, the last of them as the tree goes.
    int released = 0;
    {
        RecordingTree tree;
        CTreeItem* root = tree.InsertItem("Computers", "", "");
        CTreeItem* a = tree.InsertItem("alpha", "", "", root);
        CTreeItem* b = tree.InsertItem("beta", "", "", root);
        tree.SetItemObject(root, Ref<Object>(new Tracked(&released)));
        tree.SetItemObject(a, Ref<Object>(new Tracked(&released)));
        tree.SetItemObject(b, Ref<Object>(new Tracked(&released)));
        // Replacing an object releases the one before.
        tree.SetItemObject(b, Ref<Object>(new Tracked(&released)));
        EXPECT_EQ(released, 1);
        // An object the caller also holds stays alive until the caller lets go.
        Ref<Object> shared = tree.GetItemObject(a);
        // Both children go, but only beta's object is released (count 2). Alpha's lives on through
        // the shared reference until that is reset (count 3). Root keeps its own, which brings the
        // count to 4 at the end of the block.
        tree.DeleteChildItems(root, false);
        EXPECT_EQ(tree.deleted, (std::vector<QString>{"alpha+object", "beta+object"})) << "seen before release";
        EXPECT_EQ(released, 2);
        shared = Ref<Object>();
        EXPECT_EQ(released, 3);
        EXPECT_EQ(root->childCount(), 0);
        // This item has no object, so its removal with the tree adds nothing to the count.
        tree.InsertItem("gamma", "", "", root);
    }
    EXPECT_EQ(released, 4) << "the tree's end releases the rest";
}

TEST(TreeView, RightClicksOnItemsAskTheTreeAndTheEmptyAreaAsksNothing) {
    RecordingTree tree;
    tree.resize(200, 200);
    tree.show();
    CTreeItem* item = tree.InsertItem("server", "", "");
    // Lets the tree finish showing and laying out, so that the item's rectangle is the one on
    // screen.
    QApplication::processEvents();
    QPoint onItem = tree.visualItemRect(item).center();
    RightClick(tree, onItem);
    ASSERT_EQ(tree.contextItems.size(), 1u);
    EXPECT_EQ(tree.contextItems[0], "server");
    EXPECT_EQ(tree.contextDuringCall, item) << "the context item is known during the call";
    EXPECT_EQ(tree.GetContextItem(), nullptr) << "and cleared afterwards";
    RightClick(tree, QPoint(100, 180));  // below the only item
    EXPECT_EQ(tree.contextItems.size(), 1u);
}

TEST(TreeView, LabelEditsSeeTheOldAndTheNewText) {
    RecordingTree tree;
    // Makes F2 the key that opens the editor, which the key clicks below rely on.
    tree.setEditTriggers(QAbstractItemView::EditKeyPressed);
    tree.show();
    CTreeItem* item = tree.InsertItem("old name", "", "");
    CTreeItem* fixed = tree.InsertItem("fixed", "", "");
    tree.setCurrentItem(item);
    tree.setFocus();
    QApplication::processEvents();
    // The passes build on each other: the first turns "old name" into "new name", so the second
    // reports "new name" as the old text and leaves it in place when refused.
    for (const char* typed : {"new name", "refused"}) {
        QTest::keyClick(&tree, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        // Only a visible editor counts, since a closed one can remain a child of the tree until
        // its deferred deletion.
        for (QLineEdit* e : tree.findChildren<QLineEdit*>())
            if (e->isVisible()) editor = e;
        ASSERT_TRUE(editor);
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        // The view disposes of a closed editor with deleteLater. Sending those deletions now keeps
        // the old editor out of the next search.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(tree.edits, (std::vector<QString>{"old name->new name", "new name->refused"}));
    EXPECT_EQ(item->text(0), "new name") << "a refused text is not taken";
    tree.setCurrentItem(fixed);
    QTest::keyClick(&tree, Qt::Key_F2);
    QApplication::processEvents();
    for (QLineEdit* e : tree.findChildren<QLineEdit*>())
        EXPECT_FALSE(e->isVisible()) << "no editor for an item that may not be edited";
}

TEST(TreeView, IconsAreKeptByNameAndFilesDroppedReachTheWindow) {
    // The window owns the layout and the tree through Qt's parent links, so neither is deleted by
    // hand.
    DropWindow window;
    auto* layout = new QVBoxLayout(&window);
    auto* tree = new CConnectionsTree(&window);
    layout->addWidget(tree);
    tree->AddIcon("bullet-green", Bullet(Qt::darkGreen));
    tree->AddIcon("bullet-gray", Bullet(Qt::gray));
    // Indexes follow the order of adding, and asking again gives the same index. An empty name
    // means no icon and gives -1.
    EXPECT_EQ(tree->GetIconIndex("bullet-green"), 0);
    EXPECT_EQ(tree->GetIconIndex("bullet-gray"), 1);
    EXPECT_EQ(tree->GetIconIndex("bullet-green"), 0) << "loaded once";
    EXPECT_EQ(tree->GetIconIndex(""), -1);
    CTreeItem* root = tree->InsertItem("Computers", "bullet-gray", "");
    tree->InsertItem("Local Machine", "bullet-green", "", root);
    tree->InsertItem("Lab server", "bullet-gray", "", root);
    // A null predecessor puts the item last, at index 2. Backup names Workshop as its predecessor
    // and so lands at index 3.
    CTreeItem* first = tree->InsertItem("Workshop", "bullet-gray", "", root, nullptr);
    tree->InsertItem("Backup", "bullet-gray", "", root, first);
    tree->expandAll();
    window.resize(260, 180);
    window.show();
    ASSERT_TRUE(widgettest::WaitFor([&] { return window.isVisible(); }));
    Shot(&window, "connection-tree");

    std::vector<QTreeWidgetItem*> children;
    tree->GetConnectionItems(children);
    // Root itself is not among the four. The check stops the test here on a wrong count, before
    // the vector is indexed.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[2]->text(0), "Workshop");
    EXPECT_EQ(children[3]->text(0), "Backup");
    EXPECT_EQ(tree->FindChildItem(root, "Lab server"), children[1]);
    EXPECT_EQ(tree->FindChildItem(root, "lab server"), nullptr) << "exact text";

    QMimeData mime;
    // The path has 5 + 300 + 12 = 317 characters and must arrive whole, as the last comparison
    // shows.
    QString longPath = "/tmp/" + QString(300, 'p') + "/service.xml";
    mime.setUrls({QUrl::fromLocalFile(longPath)});
    QPoint at = tree->visualItemRect(children[0]).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Enter, move and drop go to the tree's viewport in the order of a real drag, yet only the
    // window records them. The checks therefore pass only if the tree lets them through, with the
    // enter arriving exactly once. The events point to the mime data without owning it, so it has
    // to outlive them.
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_EQ(window.enters, 1);
    EXPECT_EQ(window.dropped, std::vector<QString>{longPath});
}

TEST(ConnectionTree, AskTheFrameOnRightClicksAndLogOffDeletedConnections) {
    CConnectionsTree tree;
    tree.show();
    std::vector<QTreeWidgetItem*> asked;
    int answer = 0;
    // The answer is captured by reference, so changing it later changes what the same handler
    // returns: 0 makes OnContextMenu return true, 1 makes it return false.
    tree.contextMenuHandler = [&](QTreeWidgetItem* item) {
        asked.push_back(item);
        return answer;
    };
    CTreeItem* root = tree.InsertItem("Computers", "", "");
    Ref<ServerConnection> connection = new ServerConnection();
    connection->Address = L"127.0.0.1";
    connection->Port = 1;
    // The test holds its own reference, so the proxy can still be asked for its state after the
    // item and the item's reference are gone.
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection);
    // Set directly, without a logon, so that the Disconnected found after the deletion marks a
    // change.
    proxy->SetState(LoggedOn);
    CTreeItem* item = tree.InsertItem("Local Machine", "", "", root);
    tree.SetItemObject(item, Ref<Object>(proxy.Get()));
    tree.expandAll();
    QApplication::processEvents();
    EXPECT_TRUE(tree.OnContextMenu(item)) << "the frame answered 0: handled";
    answer = 1;
    EXPECT_FALSE(tree.OnContextMenu(item));
    // The handler was asked both times, whatever it answered.
    EXPECT_EQ(asked.size(), 2u);
    tree.DeleteChildItems(root, false);
    EXPECT_EQ(proxy->GetState(), Disconnected) << "the connection was logged off with its item";
    std::vector<QTreeWidgetItem*> none;
    tree.GetConnectionItems(none);
    EXPECT_TRUE(none.empty());
}

// A connection's name too long for a narrow tree ends in an ellipsis; the
// whole name is then the item's tooltip and its accessible description, and
// a name that fits has neither.
TEST(TreeView, AnItemTooWideEndsInAnEllipsisWithItsWholeTextAsTipAndDescription) {
    CConnectionsTree tree;
    QTreeWidgetItem* root = tree.InsertItem("Connections", QString(), QString());
    const QString longName = "The central server of the second floor's build machines";
    QTreeWidgetItem* shortItem = tree.InsertItem("Lab", QString(), QString(), root);
    QTreeWidgetItem* longItem = tree.InsertItem(longName, QString(), QString(), root);
    root->setExpanded(true);
    // The long name has 55 characters, so 160 pixels leave less than 3 for each, even before the
    // indentation. At 600 pixels there are more than 10 for each.
    tree.resize(160, 200);
    tree.show();
    QApplication::processEvents();
    EXPECT_FALSE(tree.IsItemCut(shortItem, 0));
    EXPECT_TRUE(tree.IsItemCut(longItem, 0));
    EXPECT_EQ(shortItem->data(0, Qt::ToolTipRole).toString(), "");
    EXPECT_EQ(longItem->data(0, Qt::ToolTipRole).toString(), longName);
    // The cell is found by the full name, so shortening the drawn text must not shorten the
    // accessible name. Qt owns the returned interface, and the test does not delete it.
    QAccessibleInterface* cell =
        widgettest::AccessibleNamed(QAccessible::queryAccessibleInterface(&tree), longName);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Description), longName);
    QAccessibleInterface* whole = widgettest::AccessibleNamed(QAccessible::queryAccessibleInterface(&tree), "Lab");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->text(QAccessible::Description), "");
    Shot(&tree, "tree-item-elided");
    // Wide enough: whole, no tooltip.
    tree.resize(600, 200);
    QApplication::processEvents();
    EXPECT_FALSE(tree.IsItemCut(longItem, 0));
    EXPECT_EQ(longItem->data(0, Qt::ToolTipRole).toString(), "");
}
