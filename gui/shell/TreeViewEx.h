// CTreeViewEx: the application's tree control (the connection tree, the
// editor's navigation tree). A QTreeWidget whose notifications go to
// overridable operations (selection change, context menu, expansion, label
// editing, item deletion), with a table of icons by name and one counted
// object per item released when the item goes. Files dropped on the tree go
// on to the top-level window (the tree takes no drops itself). CConnectionsTree is the main frame's connection tree.
//
// User-interface thread only.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <vector>

#include "gui/shell/DragDropBase.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/KestrevaneProxy.h"

class CTreeViewEx;

// A tree item with its object; deleting the item (with its parent, by
// DeleteChildItems or with the tree) tells the tree, then releases the object.
// A text too wide for the tree ends in an ellipsis; the whole text is then
// the item's tooltip and its accessible description.
class CTreeItem : public QTreeWidgetItem {
public:
    explicit CTreeItem(CTreeViewEx* tree) : m_tree(tree) {}
    ~CTreeItem() override;
    QVariant data(int column, int role) const override;
    Ref<Object> object;

private:
    QPointer<CTreeViewEx> m_tree;
};

class CTreeViewEx : public QTreeWidget, public DragDropBase, public CWindowEx {
public:
    explicit CTreeViewEx(QWidget* parent = nullptr);
    // Deletes every item while the tree's operations can still be reached; a
    // derived tree whose OnDeleteItem matters clears in its own destructor.
    ~CTreeViewEx() override;

    // The index of the named icon in the tree's icon table, loaded on first
    // use (":/icons/<name>.svg", ".png", else the icon theme's); -1 for an
    // empty name.
    int GetIconIndex(const QString& name);
    // Puts an icon into the table under a name (replacing one loaded before).
    void AddIcon(const QString& name, const QIcon& icon);
    QIcon IconAt(int index) const;

    // A new item below parent (null: a root item) after after (null: last),
    // with the named images for its normal and selected states.
    CTreeItem* InsertItem(const QString& text, const QString& image, const QString& selectedImage,
                          QTreeWidgetItem* parent = nullptr, QTreeWidgetItem* after = nullptr);
    QString GetItemText(QTreeWidgetItem* item) const { return item ? item->text(0) : QString(); }
    // The first child with exactly that text, or null.
    QTreeWidgetItem* FindChildItem(QTreeWidgetItem* parent, const QString& text) const;
    // Deletes the item's children and, when asked, the item.
    void DeleteChildItems(QTreeWidgetItem* item, bool andItem);
    // Stores the object with the item (a reference of its own), releasing the
    // one before.
    void SetItemObject(QTreeWidgetItem* item, Ref<Object> object);
    Ref<Object> GetItemObject(QTreeWidgetItem* item) const;
    // Whether the item's text in the column is shown cut (ending in an
    // ellipsis).
    bool IsItemCut(const QTreeWidgetItem* item, int column) const;
    // The item under the cursor while a right click is handled, else null.
    QTreeWidgetItem* GetContextItem() const { return m_contextItem; }

    bool CanDropFrom(QWidget*) override { return false; }

    // Operations a derived tree overrides.
    virtual void OnItemExpanding(QTreeWidgetItem*) {}
    virtual int OnSelChanged(QTreeWidgetItem* /*previous*/, QTreeWidgetItem* /*current*/) { return 0; }
    // A right click on an item; true when handled.
    virtual bool OnContextMenu(QTreeWidgetItem*) { return false; }
    virtual bool CanEditLabel(QTreeWidgetItem*) { return true; }
    virtual void OnDeleteItem(QTreeWidgetItem*) {}
    // A label edit that ended; true accepts the new text.
    virtual bool OnLabelEdited(QTreeWidgetItem*, const QString& /*oldText*/, const QString& /*newText*/) {
        return true;
    }
    virtual QTreeWidgetItem* FindItem(const QString&) { return nullptr; }

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class CTreeItem;
    friend class TreeLabelDelegate;

    std::map<QString, int> m_iconIndex;
    std::vector<QIcon> m_icons;
    QTreeWidgetItem* m_contextItem = nullptr;
};

// The main frame's connection tree: a right click asks the frame (which
// answers 0 when it showed a menu); a deleted connection's proxy goes to the
// frame, which logs it off on its worker (without a frame it logs off at
// once).
class CConnectionsTree : public CTreeViewEx {
public:
    explicit CConnectionsTree(QWidget* parent = nullptr);
    ~CConnectionsTree() override;

    // The frame's answer to a right click on an item (0: handled).
    std::function<int(QTreeWidgetItem*)> contextMenuHandler;
    // The proxy of a connection item that was deleted.
    std::function<void(Ref<KestrevaneProxy>)> connectionGoneHandler;

    bool OnContextMenu(QTreeWidgetItem* item) override;
    void OnDeleteItem(QTreeWidgetItem* item) override;
    // Appends the children of the first root item, in tree order.
    void GetConnectionItems(std::vector<QTreeWidgetItem*>& out) const;
};
