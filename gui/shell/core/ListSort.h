// The sorting rules of the report lists, without widgets: how a click on a
// column header changes the sort order (with Ctrl: several columns), which
// arrow the header shows, how two rows compare, and the sort itself.
//
// The row comparison is the lists' own: every column of the order adds +1,
// -1 or 0, so two columns that disagree make rows equal. That is not a
// strict weak ordering, so the rows are sorted with a stable merge sort that
// only ever reads inside the list, whatever the comparison answers.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "Framework/String.h"

// One column of a sort order: direction 1 ascending, -1 descending, 0 none.
struct ListViewSortInfo {
    int column = 0;
    int direction = 0;
    bool operator==(const ListViewSortInfo& o) const { return column == o.column && direction == o.direction; }
};

// What a header click did.
struct ColumnClickResult {
    // The order afterwards, without entries of direction 0.
    std::vector<ListViewSortInfo> order;
    // The header's arrow, on the order's first column only: 1 up, -1 down;
    // empty with the order.
    std::map<int, int> arrows;
    // The column shown as selected: the first entry's, -1 when none.
    int selectedColumn = -1;
};

// 1 -> -1 -> 0 -> 1.
int CycleDirection(int direction);

// The header click rule. Without Ctrl: a column already in the order stays
// alone with its direction cycled, another column becomes the only one,
// ascending. With Ctrl: a column already in the order has its direction
// cycled in place, another is appended ascending.
ColumnClickResult ApplyColumnClick(const std::vector<ListViewSortInfo>& order, int column, bool ctrl);

// The sum over the order's entries of +c (ascending) or -c (descending),
// where c is the ordinal comparison (-1, 0, 1) of the two rows' texts in the
// entry's column. text(row, column) gives a cell's text.
int CompareRows(const std::vector<ListViewSortInfo>& order, int first, int second,
                const std::function<TString<wchar_t>(int, int)>& text);

// -1, 0 or 1: the texts compared character by character, a prefix first.
int CompareTexts(const TString<wchar_t>& a, const TString<wchar_t>& b);

// Sorts the items (bottom-up merge sort): merging takes the right-hand item
// first only when compare(left, right) > 0, so equal items keep their order.
// Any comparison is safe: the merge never reads outside the list.
void StableMergeSort(std::vector<int>& items, const std::function<int(int, int)>& compare);
