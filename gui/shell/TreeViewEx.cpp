/*
 * Turns Qt's tree signals, edits and item destruction into virtual calls that a derived tree
 * answers, and ties one counted object to each item. InsertItem makes items that remember their
 * tree; when one is destroyed it calls OnDeleteItem while its object is still attached, then
 * releases the object. The connection tree uses that moment to destroy a panel's window or to pass
 * on a proxy. Icons sit in a vector found through a name map, and their indexes stay fixed once
 * given.
 */
#include "gui/shell/TreeViewEx.h"

#include "gui/shell/ViewPanel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QStyledItemDelegate>

#include "gui/shell/core/KestrevaneProxy.h"

// A cross-cast between sibling bases: it finds the drag-and-drop side of a widget that derives
// from both, and gives null for a null or other widget.
DragDropBase* DragDropOf(QWidget* window) { return dynamic_cast<DragDropBase*>(window); }

// ---- items ----

CTreeItem::~CTreeItem() {
    // The order matters: OnDeleteItem may still fetch the object through GetItemObject. The
    // QPointer is null once the tree is gone, and then only the release is left.
    if (m_tree) m_tree->OnDeleteItem(this);
    object = Ref<Object>();
}

QVariant CTreeItem::data(int column, int role) const {
    if (role != Qt::ToolTipRole && role != Qt::AccessibleDescriptionRole) return QTreeWidgetItem::data(column, role);
    QVariant own = QTreeWidgetItem::data(column, role);
    // A tooltip or description set on the item itself wins; the full text stands in only while the
    // column shows it cut.
    if (own.isValid() || !m_tree || !m_tree->IsItemCut(this, column)) return own;
    return text(column);
}

// ---- label editing ----

// Hands the old and the new text of an edited label to the tree.
class TreeLabelDelegate : public QStyledItemDelegate {
public:
    explicit TreeLabelDelegate(CTreeViewEx* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        if (!line || !item) return QStyledItemDelegate::setModelData(editor, model, index);
        // The new text is limited to 256 UTF-16 units before the tree sees it. OnLabelEdited runs
        // while the item still has its old text, and a refusal leaves that text in place.
        QString oldText = item->text(0), newText = line->text().left(256);
        if (m_tree->OnLabelEdited(item, oldText, newText)) item->setText(0, newText);
    }

private:
    CTreeViewEx* m_tree;
};

// ---- tree ----

CTreeViewEx::CTreeViewEx(QWidget* parent) : QTreeWidget(parent), CWindowEx(this, false) {
    setHeaderHidden(true);
    setColumnCount(1);
    setItemDelegate(new TreeLabelDelegate(this));
    // Dropped files are not the tree's: Qt hands a drop the tree does not
    // take on to its parents, up to the top-level window.
    setAcceptDrops(false);
    // The signal gives current before previous, while OnSelChanged takes previous first, so the
    // lambda swaps them.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { OnSelChanged(previous, current); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanding(item); });
}

CTreeViewEx::~CTreeViewEx() { clear(); }

bool CTreeViewEx::IsItemCut(const QTreeWidgetItem* item, int column) const {
    if (!item || item->treeWidget() != this || isColumnHidden(column)) return false;
    QModelIndex index = indexFromItem(item, column);
    if (!index.isValid()) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Compares the width the delegate wants, icon included, with the width the item has: 180
    // wanted in 120 is cut, 120 in 120 is not.
    return itemDelegateForIndex(index)->sizeHint(option, index).width() > visualRect(index).width();
}

int CTreeViewEx::GetIconIndex(const QString& name) {
    if (name.isEmpty()) return -1;
    auto found = m_iconIndex.find(name);
    if (found != m_iconIndex.end()) return found->second;
    QIcon icon;
    for (const char* suffix : {".svg", ".png"}) {
        QString path = QStringLiteral(":/icons/") + name + QLatin1String(suffix);
        if (QFile::exists(path)) {
            icon = QIcon(path);
            break;
        }
    }
    if (icon.isNull()) icon = QIcon::fromTheme(name);
    // A name with no icon anywhere is stored too, as a null icon, so later calls do not search
    // again.
    AddIcon(name, icon);
    return m_iconIndex[name];
}

void CTreeViewEx::AddIcon(const QString& name, const QIcon& icon) {
    auto found = m_iconIndex.find(name);
    if (found != m_iconIndex.end()) {
        // Replacing in place keeps the index valid; items already inserted keep the QIcon they
        // were given.
        m_icons[static_cast<size_t>(found->second)] = icon;
        return;
    }
    m_iconIndex[name] = static_cast<int>(m_icons.size());
    m_icons.push_back(icon);
}

QIcon CTreeViewEx::IconAt(int index) const {
    // The -1 that GetIconIndex gives for an empty name ends here as a null icon, so InsertItem
    // needs no check of its own.
    if (index < 0 || static_cast<size_t>(index) >= m_icons.size()) return QIcon();
    return m_icons[static_cast<size_t>(index)];
}

CTreeItem* CTreeViewEx::InsertItem(const QString& text, const QString& image, const QString& selectedImage,
                                   QTreeWidgetItem* parent, QTreeWidgetItem* after) {
    auto* item = new CTreeItem(this);
    item->setText(0, text);
    // Whether a label is edited is the tree's edit triggers and CanEditLabel.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    QIcon icon = IconAt(GetIconIndex(image));
    QIcon selected = IconAt(GetIconIndex(selectedImage));
    if (!selected.isNull()) {
        // The pixmaps go into a local copy of the normal icon, so the table's entry does not gain
        // this item's selected image.
        for (const QSize& size : selected.availableSizes())
            icon.addPixmap(selected.pixmap(size), QIcon::Selected);
    }
    item->setIcon(0, icon);
    if (parent) {
        // With after at index 2 the item goes to 3. An after that is not a child of parent gives
        // -1 + 1 = 0, the first place.
        int at = after ? parent->indexOfChild(after) + 1 : parent->childCount();
        parent->insertChild(at, item);
    } else {
        int at = after ? indexOfTopLevelItem(after) + 1 : topLevelItemCount();
        insertTopLevelItem(at, item);
    }
    return item;
}

QTreeWidgetItem* CTreeViewEx::FindChildItem(QTreeWidgetItem* parent, const QString& text) const {
    int n = parent ? parent->childCount() : topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* child = parent ? parent->child(i) : topLevelItem(i);
        if (child->text(0) == text) return child;
    }
    return nullptr;
}

void CTreeViewEx::DeleteChildItems(QTreeWidgetItem* item, bool andItem) {
    if (!item) return;
    // takeChildren detaches the whole list before the first delete, so the loop does not walk a
    // list that shrinks under it. Detached items still reach the tree through their own pointer.
    for (QTreeWidgetItem* child : item->takeChildren()) delete child;
    if (andItem) delete item;
}

void CTreeViewEx::SetItemObject(QTreeWidgetItem* item, Ref<Object> object) {
    if (auto* own = dynamic_cast<CTreeItem*>(item)) own->object = object;
}

Ref<Object> CTreeViewEx::GetItemObject(QTreeWidgetItem* item) const {
    auto* own = dynamic_cast<CTreeItem*>(item);
    return own ? own->object : Ref<Object>();
}

bool CTreeViewEx::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    QTreeWidgetItem* item = itemFromIndex(index);
    // CanEditLabel is asked only when the trigger is among the enabled ones; other calls go
    // straight to the base, which also uses this path to pass on ordinary events.
    if (item && trigger != NoEditTriggers && (editTriggers() & trigger) && !CanEditLabel(item)) return false;
    return QTreeWidget::edit(index, trigger, event);
}

void CTreeViewEx::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(event->globalPos()));
    if (!item) {
        event->ignore();
        return;
    }
    m_contextItem = item;
    bool handled = OnContextMenu(item);
    m_contextItem = nullptr;
    if (handled)
        event->accept();
    else
        event->ignore();
}

// ---- connection tree ----

CConnectionsTree::CConnectionsTree(QWidget* parent) : CTreeViewEx(parent) {
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
}

// Clearing must happen here: in the base destructor OnDeleteItem would resolve to the empty base
// version and the handlers would already be gone, so no proxy would be logged off.
CConnectionsTree::~CConnectionsTree() { clear(); }

bool CConnectionsTree::OnContextMenu(QTreeWidgetItem* item) {
    // The handler's result is inverted: 0 becomes true, any other value or no handler becomes
    // false, and the event is then ignored and offered to the parent widget.
    return contextMenuHandler && contextMenuHandler(item) == 0;
}

void CConnectionsTree::OnDeleteItem(QTreeWidgetItem* item) {
    Ref<Object> object = GetItemObject(item);
    // A view panel's window goes with its item.
    if (object && Object::NameEquals(object->GetClassName(), "AutoPtr<T>")) {
        Ref<ViewPanelPtr> panel = Ref<ViewPanelPtr>::CastFrom(object);
        if (panel && panel->Get()) panel->Get()->Destroy();
        return;
    }
    Ref<KestrevaneProxy> proxy = Ref<KestrevaneProxy>::CastFrom(object);
    if (!proxy) return;
    if (connectionGoneHandler)
        connectionGoneHandler(proxy);
    else
        proxy->Logoff();
}

void CConnectionsTree::GetConnectionItems(std::vector<QTreeWidgetItem*>& out) const {
    QTreeWidgetItem* first = topLevelItem(0);
    if (!first) return;
    // Only direct children are added, after whatever out already holds. The tree keeps ownership,
    // so the pointers last only as long as the items.
    for (int i = 0; i < first->childCount(); ++i) out.push_back(first->child(i));
}
