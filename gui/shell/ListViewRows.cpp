// The row operations of the lists of the definition editor and its dialogs:
// deleting the selected rows and moving rows up and down.

#include "gui/shell/ListViewEx.h"
#include "gui/shell/core/RowMoves.h"

void CListViewEx::DeleteSelectedItems() {
    // One repaint at the end instead of one per row.
    setUpdatesEnabled(false);
    std::vector<int> rows = GetSelectedItems();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        scrollTo(IndexOf(*it, 0));
        DeleteItem(*it);
    }
    setUpdatesEnabled(true);
}

int CListViewEx::MoveItem(int from, int to) {
    int count = GetItemCount();
    if (to < 0 || from < 0 || to >= count || from >= count) return from;
    Item item = GetItem(from);
    DeleteItem(from);
    item.row = to;
    InsertSavedItem(item);
    return to;
}

int CListViewEx::InsertSavedItem(Item& item) {
    if (item.row < 0 || item.row > GetItemCount()) return -1;
    int row = InsertItem(item.row, item.text);
    if (row < 0) return -1;
    if (item.mask & LVIF_IMAGE) SetItemImage(row, item.image);
    if (item.groupId != -1) SetItemGroup(row, item.groupId);
    // The check box first, then selection and focus.
    if ((item.mask & LVIF_STATE) && (item.state & LVIS_STATEIMAGEMASK))
        SetItemState(row, item.state, LVIS_STATEIMAGEMASK);
    if (item.object) SetItemObject(row, item.object.Get());
    for (const Item& cell : item.subItems) SetItemText(row, cell.subItem, cell.text);
    if (item.mask & LVIF_STATE) SetItemState(row, item.state, LVIS_SELECTED | LVIS_FOCUSED);
    return row;
}

void CListViewEx::MoveSelectedUp() {
    for (const auto& move : PlanMoveUp(GetSelectedItems())) MoveItem(move.first, move.second);
}

void CListViewEx::MoveSelectedDown() {
    for (const auto& move : PlanMoveDown(GetSelectedItems(), GetItemCount())) MoveItem(move.first, move.second);
}
