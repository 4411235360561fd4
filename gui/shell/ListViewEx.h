// CListViewEx: the report list of the application and the base of every
// list in it (the service list, the editor's lists, the file and user
// lists). A QTreeView over the list's own model, adding:
//   - columns that the derived list describes, with widths as fractions of
//     the list's width (set again at every resize), or, in a list whose
//     columns follow their texts, the room each column's texts need (a
//     column whose edge the user drags keeps the user's width);
//   - a cell or a title too wide for its column ends in an ellipsis, with
//     its whole text as its tooltip and its accessible description;
//   - optional groups: a header row spanning the columns, with its rows below;
//   - sorting by header clicks over one column, or several with Ctrl, with one
//     arrow, on the column sorted by first;
//   - one counted object per row, released when the row goes;
//   - editing a cell in place by clicking it a second time (CListViewEx::
//     BeginEdit and EndEdit); the edit ends when the editor loses the focus:
//     Enter stores the text, Escape stores the text the cell had, a click
//     elsewhere or a scroll of the list stores what was typed;
//   - row snapshots (Item) handed to the derived list's operations;
//   - the keyboard: the arrow, page and Home/End keys pass over group
//     header rows (a header is never the current row, so a row stays
//     selected), and the Menu key or Shift+F10 opens the current row's menu
//     (OnItemRClick) at the row, as a right click opens it at the pointer.
// Rows are numbered in the list's order (sorting changes it), whatever group
// they are shown in.
//
// User-interface thread only; other threads post their calls to a list (the
// service list's poll thread does), or make a timed one (SetItemWithTimeout).
#pragma once

#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QTreeView>
#include <functional>
#include <vector>

#include "gui/shell/DragDropBase.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/ListSort.h"

class ListViewModel;
class QStyleOptionHeader;
class QStyleOptionHeaderV2;
class QTimer;

#define LVCFMT_LEFT 0
#define LVCFMT_RIGHT 1
#define LVCFMT_CENTER 2

#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u
// The state-image bits: the check box of a list with check boxes.
#define LVIS_STATEIMAGEMASK 0xF000u
#define LVIS_UNCHECKED 0x1000u
#define LVIS_CHECKED 0x2000u

#define LVIF_TEXT 0x0001u
#define LVIF_IMAGE 0x0002u
#define LVIF_PARAM 0x0004u
#define LVIF_STATE 0x0008u

class ListViewColumn : public Object {
    KV_DECLARE_CLASS(ListViewColumn, Object)
public:
    ListViewColumn(const TString<wchar_t>& title, float width, int format = LVCFMT_LEFT)
        : title(title), width(width), format(format) {}
    TString<wchar_t> title;
    float width;  // a fraction of the list's client width
    int format;   // LVCFMT_LEFT, LVCFMT_RIGHT or LVCFMT_CENTER
};

class ListViewGroup : public Object {
    KV_DECLARE_CLASS(ListViewGroup, Object)
public:
    ListViewGroup(const TString<wchar_t>& title, int id) : title(title), id(id) {}
    TString<wchar_t> title;
    int id;
};

// The header that shows the arrows it is given (the list gives one, on the
// column its rows are sorted by first).
class ListHeader : public QHeaderView {
public:
    explicit ListHeader(QWidget* parent);
    void SetArrows(const std::map<int, int>& arrows);
    // 1 up, -1 down, 0 none.
    int ArrowOf(int column) const;
    // Whether the section's title ends in an ellipsis (its column is too
    // narrow for it); its whole title is then its tooltip and its
    // accessible description.
    bool IsTitleCut(int logicalIndex) const;
    // Whether a mouse button is held on the header: a drag of a section's
    // edge may be under way.
    bool Pressed() const { return m_pressed; }
    // Called when the button held on the header is let go.
    std::function<void()> onReleased;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // A section with an arrow needs the arrow's room beside its title.
    QSize sectionSizeFromContents(int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Release();
    // The style's option of the section in that rectangle, its arrow
    // included.
    void SectionOption(QStyleOptionHeaderV2* option, int logicalIndex, const QRect& rect) const;
    // The title as drawn in the section the option describes.
    QString ShownTitle(const QStyleOptionHeader& option) const;
    std::map<int, int> m_arrows;
    bool m_pressed = false;
};

class CListViewEx : public QTreeView, public DragDropBase, public CWindowEx {
public:
    // A snapshot of a row, or of one of its cells (the sub-items).
    struct Item {
        int row = -1;
        int subItem = 0;
        unsigned mask = 0;
        unsigned state = 0;  // LVIS_SELECTED, LVIS_FOCUSED, the check box (LVIS_STATEIMAGEMASK)
        TString<wchar_t> text;
        int image = -1;
        int groupId = -1;
        Ref<Object> object;  // the row's object (a reference of the snapshot's own)
        std::vector<Item> subItems;
    };

    // The longest text the cell editor takes, in characters.
    static constexpr int kEditorChars = 511;

    // editLabels: whether a second click on a cell opens the editor.
    explicit CListViewEx(QWidget* parent = nullptr, bool editLabels = false);
    // Deletes every row (each object released after OnDeleteItem saw it).
    ~CListViewEx() override;

    // Makes the columns from GetColumns and the groups from GetGroups, then
    // OnColumnsCreated. Call once after construction.
    void InitColumns();
    // Columns that follow their texts: each column gets the room its header
    // and cells need, what is left is shared by the columns' fractions, and
    // when the texts need more than the list's width the widest columns are
    // cut alike (their cells show the whole text as the tooltip). The widths
    // always fill the list's width exactly, and are set again when the list
    // is resized and when a row or a text changes: at once, or, with
    // delayMs >= 0 (a list whose rows a poll rewrites every second), once
    // for all the changes made within delayMs of the first. Such a list
    // measures only the columns whose texts changed, and a column there
    // keeps the room its texts once needed until rows are added or removed,
    // so a figure that grows and shrinks by a digit does not move every
    // column back and forth; widths that come out unchanged are not set.
    // A column whose edge the user drags keeps the user's width (the others
    // follow their texts in the room left) for the life of the list; a
    // double-click on its edge gives it back to its texts.
    void SetColumnsFollowTexts(bool on, int delayMs = -1);
    // In a list whose columns follow their texts, the first column (the
    // rows' names) keeps its width ahead of the others: every other column
    // gives up its room, down to an ellipsis, before the first one is cut;
    // but a first column those cuts would not keep whole (a very long name)
    // is cut first, down to two fifths of the list or what the others leave it
    // whole, so the other texts are not given up for a name cut anyway.
    void SetKeepFirstColumn(bool on);
    // Whether a delayed fit of the columns to their texts is still to come.
    bool ColumnsFitPending() const;
    // Whether the cell shows less than its whole text (it is cut).
    bool IsCellCut(int row, int subItem) const;
    // Turns editing by clicks on (it is never turned off again).
    void SetEditLabels() { m_editLabels = true; }
    bool GetEditLabels() const { return m_editLabels; }
    // The small icons that rows name by index.
    void SetImageList(const std::vector<QIcon>& icons);
    // Every row drawn grey as a disabled one would be, its picture too, the
    // selection a grey band that stays visible, while the list itself stays
    // enabled; off by default.
    void SetRowsGreyed(bool greyed);
    bool RowsGreyed() const;

    // Inserts a row with its first cell's text at index (clamped to the
    // count); its index. A new row has no object and no group.
    int InsertItem(int index, const TString<wchar_t>& text);
    void DeleteItem(int row);
    void DeleteAllItems();
    int GetItemCount() const;
    void SetItemText(int row, int subItem, const TString<wchar_t>& text);
    // SetItemText from another thread (a list's polling thread): a timed call
    // to the list's thread that waits at most 100 ms; false when it timed out
    // (the text is then not set).
    bool SetItemWithTimeout(int row, int subItem, const TString<wchar_t>& text);
    // The cell's whole text; empty for a cell that does not exist.
    TString<wchar_t> GetItemText(int row, int subItem) const;
    // The row's object without a reference of its own; null when none.
    Object* GetItemData(int row) const;
    // Stores the object (adding a reference) and releases the row's previous one.
    void SetItemObject(int row, Object* object);
    void SetItemImage(int row, int image);
    // Shows the row in the group of that id (-1: none).
    void SetItemGroup(int row, int groupId);
    int GetItemGroup(int row) const;
    // Sets (mask bits of) the row's state: selection, focus and, in a list
    // with check boxes, the check box (LVIS_CHECKED or LVIS_UNCHECKED under
    // LVIS_STATEIMAGEMASK).
    void SetItemState(int row, unsigned state, unsigned mask);
    // Check boxes in the first column of every row (new rows unchecked).
    void SetCheckBoxes(bool on);
    bool HasCheckBoxes() const;
    bool GetCheckState(int row) const;
    void SetCheckState(int row, bool checked);
    unsigned GetItemState(int row) const;
    // A snapshot of the row and its cells; empty (no text, no object) for a
    // row that does not exist.
    Item GetItem(int row, unsigned mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE) const;
    // The selected rows, ascending.
    std::vector<int> GetSelectedItems() const;

    // The row operations of the editor's lists (ListViewRows.cpp).
    // Deletes every selected row, last to first; each row's object is
    // released once.
    void DeleteSelectedItems();
    // Moves row from to index to (saved, deleted, inserted again): texts,
    // image, state (selection, check box) and object go with it. Returns to,
    // or from when to or from is outside the rows (nothing changes).
    int MoveItem(int from, int to);
    // Inserts a saved row at the index it carries, with its texts, image,
    // state and object; the new index, or -1 when it cannot be inserted.
    int InsertSavedItem(Item& item);
    // The Up and Down buttons: the selected rows move one step as a block;
    // nothing moves when the selection holds the first (Up) or the last
    // (Down) row. The selection stays on the moved rows.
    void MoveSelectedUp();
    void MoveSelectedDown();
    // The row of a model index of the list, -1 for none or a group header.
    int RowFromIndex(const QModelIndex& index) const { return RowOf(index); }
    // The row shown at the point of the viewport, -1 when none.
    int HitTest(const QPoint& viewportPoint, int* subItem = nullptr) const;
    // The cell's rectangle in viewport coordinates.
    QRect GetSubItemRect(int row, int subItem) const;

    // The header-click sorting (also called by derived lists, for example to
    // start sorted by the first column). ctrl: whether Ctrl counts as held;
    // by default the keyboard's state now.
    int OnColumnClick(int column);
    int OnColumnClick(int column, bool ctrl);
    // Sorts the rows again by the current order (rows added or changed).
    void SortItems();
    const std::vector<ListViewSortInfo>& GetSortOrder() const { return m_sortOrder; }
    int GetSelectedColumn() const { return m_selectedColumn; }
    ListHeader* GetHeader() const { return m_header; }

    // The cell editor.
    void BeginEdit(int row, int subItem);
    void EndEdit(bool commit);
    bool IsEditing() const { return m_editing; }
    QLineEdit* GetEditor() const { return m_editor; }

    bool CanDropFrom(QWidget* source) override { return source != this; }

    // What a derived list supplies and overrides.
    virtual std::vector<Ref<ListViewColumn>> GetColumns() { return {}; }
    virtual std::vector<Ref<ListViewGroup>> GetGroups() { return {}; }
    virtual void OnColumnsCreated() {}
    // Sums +-1 per sort column over the cells' texts; 0 when either row has
    // no object.
    virtual int CompareItems(const std::vector<ListViewSortInfo>& order, int first, int second);
    virtual bool OnItemClick(const Item&) { return false; }
    virtual bool OnItemDblClick(const Item&) { return false; }
    virtual bool OnItemRClick(const Item&) { return false; }
    virtual bool OnItemHover(const Item&) { return false; }
    virtual bool OnInsertItem(int /*row*/) { return false; }
    virtual bool OnDeleteItem(int /*row*/) { return false; }
    virtual void OnItemChanged(int /*row*/) {}
    virtual void OnItemActivate(int /*row*/) {}
    // The tooltip of a cell; false for none (a cut cell then shows its whole
    // text).
    virtual bool OnGetInfoTip(int /*row*/, int /*subItem*/, TString<wchar_t>& /*tip*/) { return false; }
    virtual bool HandleColumnClick(int /*column*/) { return false; }
    virtual bool CanEditItem(int /*row*/, int /*subItem*/, const TString<wchar_t>& /*text*/) { return true; }
    virtual bool CommitOnKillFocus() { return true; }
    virtual bool OnEndEdit(int /*row*/, int /*subItem*/, const TString<wchar_t>& /*text*/) { return true; }
    virtual void OnSetFocus() {}
    virtual void OnKillFocus() {}

    // The record of the last click on any list (the click rule compares with
    // it); reset for tests.
    static void TEST_ResetLastClick();

    // Where a row's menu opens (global): under the current row when the
    // keyboard asked for it, else at the pointer.
    QPoint ContextMenuPoint() const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class ListCellDelegate;
    // Column widths from their fractions of the viewport's width, or from
    // their texts (SetColumnsFollowTexts).
    void SizeColumns();
    // When the columns follow the texts: the texts of a column (-1: of
    // every column) changed; sameRows: no row came or went.
    void TextsChanged(int column = -1, bool sameRows = false);
    // The click rule of the cell editor.
    void ClickRule(const QModelIndex& index);
    QModelIndex IndexOf(int row, int subItem) const;
    bool IsIndexCut(const QModelIndex& index) const;
    int RowOf(const QModelIndex& index) const;
    void HideEmptyGroups();
    // Moves the focus to the list, which ends an open edit.
    void FocusList();
    // The Menu key or Shift+F10: OnItemRClick of the current (else the
    // first selected) row, its menu under the row.
    void OpenRowMenuFromKeyboard();

    ListViewModel* m_model;
    // The list's own palette while its rows are greyed (the selection in
    // grey); whether it had one of its own before.
    bool m_ownPaletteBeforeGrey = false;
    QPalette m_paletteBeforeGrey;
    ListHeader* m_header;
    std::vector<ListViewSortInfo> m_sortOrder;
    int m_selectedColumn = -1;
    bool m_editLabels;
    bool m_followTexts = false;
    bool m_keepFirstColumn = false;
    // Columns that follow their texts: the delay of a fit (-1: at once), its
    // timer, the room each column's cells need (-1: not measured), what is
    // to be measured again (kMeasure*), the user's widths (-1: none), and
    // whether a fit waits for the header's button to be let go.
    enum { kMeasureNone = 0, kMeasureGrow = 1, kMeasureAll = 2 };
    int m_fitDelay = -1;
    QTimer* m_fitTimer = nullptr;
    std::vector<int> m_cellNeeds;
    std::vector<int> m_measure;
    std::vector<int> m_userWidths;
    bool m_fitAfterRelease = false;
    bool m_sizing = false;  // the list itself is setting the widths
    // While a row's menu asked for with the keyboard is shown: where it opens.
    QPoint m_keyboardMenuAt;
    bool m_keyboardMenu = false;
    // The cell editor: the cell being edited, the editor and the text the
    // cell had when it opened.
    int m_editRow = -1;
    int m_editSubItem = -1;
    bool m_editing = false;
    QPointer<QLineEdit> m_editor;
    TString<wchar_t> m_editOriginal;
};
