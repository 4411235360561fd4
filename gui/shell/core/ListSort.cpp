/*
 * Turns clicks on a column header into a sort order and sorts a list of ints by a comparison the
 * caller supplies. ApplyColumnClick edits a copy of the order and derives the arrow and the
 * selected column from its first entry. CompareRows walks such an order for two rows, and its
 * result has the sign StableMergeSort expects. No state is kept between calls.
 */
#include "gui/shell/core/ListSort.h"

int CycleDirection(int direction) { return direction == 1 ? -1 : direction == -1 ? 0 : 1; }

ColumnClickResult ApplyColumnClick(const std::vector<ListViewSortInfo>& order, int column, bool ctrl) {
    ColumnClickResult result;
    std::vector<ListViewSortInfo> next = order;
    auto entry = next.end();
    for (auto it = next.begin(); it != next.end(); ++it)
        if (it->column == column) {
            entry = it;
            break;
        }
    if (!ctrl) {
        if (entry != next.end()) {
            ListViewSortInfo only = *entry;
            only.direction = CycleDirection(only.direction);
            next = {only};
        } else {
            next = {ListViewSortInfo{column, 1}};
        }
    } else if (entry != next.end()) {
        entry->direction = CycleDirection(entry->direction);
    } else {
        next.push_back(ListViewSortInfo{column, 1});
    }
    // Going from the back keeps the indexes still to be visited valid after an erase. A descending
    // column clicked again reaches 0 and leaves the order here.
    for (size_t i = next.size(); i-- > 0;)
        if (next[i].direction == 0) next.erase(next.begin() + static_cast<long>(i));
    // One arrow, on the column the rows are sorted by first: a header shows
    // a single sort indicator, and two arrows left the user guessing which
    // column leads. The columns added with Ctrl still count in every
    // comparison.
    if (!next.empty()) result.arrows[next.front().column] = next.front().direction;
    result.order = next;
    result.selectedColumn = next.empty() ? -1 : next.front().column;
    return result;
}

int CompareTexts(const TString<wchar_t>& a, const TString<wchar_t>& b) {
    int c = a.Compare(b.GetString());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CompareRows(const std::vector<ListViewSortInfo>& order, int first, int second,
                const std::function<TString<wchar_t>(int, int)>& text) {
    int sum = 0;
    for (const ListViewSortInfo& e : order) {
        if (e.direction == 0) continue;
        int c = CompareTexts(text(first, e.column), text(second, e.column));
        sum += e.direction > 0 ? c : -c;
    }
    return sum;
}

void StableMergeSort(std::vector<int>& items, const std::function<int(int, int)>& compare) {
    size_t n = items.size();
    std::vector<int> buffer(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t start = 0; start < n; start += 2 * width) {
            // Both bounds are cut to n: with n = 5 and width = 2, start 4 gives middle = end = 5,
            // so the right run is empty and the last item is just copied.
            size_t middle = std::min(start + width, n), end = std::min(start + 2 * width, n);
            size_t left = start, right = middle, out = start;
            while (left < middle && right < end)
                buffer[out++] = compare(items[left], items[right]) > 0 ? items[right++] : items[left++];
            while (left < middle) buffer[out++] = items[left++];
            while (right < end) buffer[out++] = items[right++];
        }
        // The pass has filled the n slots of the buffer, so the swap makes its longer runs the
        // next pass's input.
        items.swap(buffer);
    }
}
