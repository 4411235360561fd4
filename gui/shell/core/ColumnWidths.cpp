#include "gui/shell/core/ColumnWidths.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The columns that may give up room (least < need) cut alike, widest first,
// not below their least, until the widths add up to width; false when even
// their least leaves the others too little.
bool GiveUpRoom(const std::vector<int>& need, const std::vector<int>& least, int width, std::vector<int>& widths) {
    const size_t n = need.size();
    long long floor = 0;
    for (size_t i = 0; i < n; ++i) floor += least[i];
    if (floor > width) return false;
    // The largest common cap c with sum(max(least, min(need, c))) <= width.
    auto sumAt = [&](int cap) {
        long long s = 0;
        for (size_t i = 0; i < n; ++i) s += std::max(least[i], std::min(need[i], cap));
        return s;
    };
    int low = 0, high = *std::max_element(need.begin(), need.end());
    while (low < high) {
        int mid = low + (high - low + 1) / 2;
        if (sumAt(mid) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    for (size_t i = 0; i < n; ++i) widths[i] = std::max(least[i], std::min(need[i], low));
    // What the cap leaves over goes to cut columns, a pixel each from the last.
    long long sum = std::accumulate(widths.begin(), widths.end(), 0LL);
    for (size_t i = n; i-- > 0 && sum < width;)
        if (need[i] > widths[i]) {
            ++widths[i];
            ++sum;
        }
    return true;
}

// The widths of columns asking for need in width: those asking for less
// than an even share of what is left keep their room, the rest are cut to
// one common width; what that leaves over (less than a pixel per cut column)
// goes to the cut columns, a pixel each from the last, so the widths fill
// the width exactly.
std::vector<int> CutAlike(const std::vector<int>& need, int width) {
    const size_t n = need.size();
    std::vector<int> widths(n, 0);
    if (n == 0) return widths;
    std::vector<int> ascending = need;
    std::sort(ascending.begin(), ascending.end());
    int left = width;
    size_t cut = n;
    for (size_t i = 0; i < n; ++i) {
        int share = left / static_cast<int>(n - i);
        if (ascending[i] > share) break;
        left -= ascending[i];
        --cut;
    }
    int cap = cut > 0 ? left / static_cast<int>(cut) : 0;
    for (size_t i = 0; i < n; ++i) widths[i] = std::min(need[i], cap);
    int sum = std::accumulate(widths.begin(), widths.end(), 0);
    for (size_t i = n; i-- > 0 && sum < width;)
        if (need[i] > widths[i]) {
            ++widths[i];
            ++sum;
        }
    return widths;
}

// The columns kept whole the longest (last room = need) that cannot be whole
// even with every other column at its last room are cut first beyond their
// share, down to what the others leave them whole: true when that is done
// (widths set). Else those columns ask for no more than their share from
// then on (need and the rooms below it lowered to it).
bool CutBeyondShares(const std::vector<int>& shares, int width, std::vector<int>& need, std::vector<int>& least,
                     std::vector<int>& floor, std::vector<int>& last, std::vector<int>& widths) {
    const size_t n = need.size();
    long long kept = 0, othersLast = 0;
    for (size_t i = 0; i < n; ++i) {
        if (last[i] < need[i])
            othersLast += last[i];
        else
            kept += need[i];
    }
    if (kept + othersLast <= width) return false;  // cutting the others keeps them whole
    std::vector<int> first = need;
    bool capped = false;
    for (size_t i = 0; i < n && i < shares.size(); ++i) {
        if (last[i] < need[i] || shares[i] < 0 || shares[i] >= need[i]) continue;
        first[i] = shares[i];
        capped = true;
    }
    if (!capped) return false;
    if (GiveUpRoom(need, first, width, widths)) return true;
    for (size_t i = 0; i < n; ++i) {
        need[i] = first[i];
        least[i] = std::min(least[i], need[i]);
        floor[i] = std::min(floor[i], least[i]);
        last[i] = std::min(last[i], floor[i]);
    }
    return false;
}

}  // namespace

std::vector<int> FitColumnWidths(const std::vector<int>& needs, const std::vector<float>& fractions, int width,
                                 const std::vector<int>& leasts, const std::vector<int>& floors,
                                 const std::vector<int>& lasts, const std::vector<int>& shares) {
    const size_t n = needs.size();
    std::vector<int> widths(n, 0);
    if (n == 0 || width <= 0) return widths;
    std::vector<int> need(n), least(n), floor(n), last(n);
    for (size_t i = 0; i < n; ++i) {
        need[i] = std::max(needs[i], 0);
        least[i] = i < leasts.size() ? std::clamp(leasts[i], 0, need[i]) : need[i];
        floor[i] = i < floors.size() ? std::clamp(floors[i], 0, least[i]) : least[i];
        last[i] = i < lasts.size() ? std::clamp(lasts[i], 0, floor[i]) : floor[i];
    }
    long long total = std::accumulate(need.begin(), need.end(), 0LL);

    if (total <= width) {
        int spare = width - static_cast<int>(total);
        float sum = 0;
        for (size_t i = 0; i < n; ++i) sum += i < fractions.size() && fractions[i] > 0 ? fractions[i] : 0;
        int given = 0;
        for (size_t i = 0; i < n; ++i) {
            float f = i < fractions.size() && fractions[i] > 0 ? fractions[i] : 0;
            int extra = sum > 0 ? static_cast<int>(std::floor(spare * (f / sum))) : 0;
            widths[i] = need[i] + extra;
            given += extra;
        }
        widths[n - 1] += spare - given;
        return widths;
    }

    // A name that no cut of the others keeps whole is cut first beyond its
    // share: the others' room goes to their texts instead of to a name that
    // is cut anyway.
    if (!lasts.empty() && !shares.empty() && CutBeyondShares(shares, width, need, least, floor, last, widths))
        return widths;

    // First the columns that may give up room, down to their least, then
    // down to their floor when that keeps the others whole.
    if (GiveUpRoom(need, least, width, widths)) return widths;
    if (GiveUpRoom(least, floor, width, widths)) return widths;
    if (lasts.empty()) {
        // Not even the floors keep the others whole: nothing is gained by
        // cutting the figures, which keep their least; the widest columns
        // are cut alike.
        return CutAlike(least, width);
    }
    // Then the columns with a last room below their floor (the other texts)
    // give up theirs, the widest first, when that keeps the rest (the
    // names) whole.
    if (GiveUpRoom(floor, last, width, widths)) return widths;
    // Not even that does: the columns that gave up room stay at their last,
    // the ones that kept theirs share what is left, the widest cut alike.
    long long given = 0;
    std::vector<int> keptNeed;
    for (size_t i = 0; i < n; ++i) {
        if (last[i] < need[i])
            given += last[i];
        else
            keptNeed.push_back(need[i]);
    }
    if (given > width || keptNeed.empty()) return CutAlike(last, width);
    std::vector<int> keptWidths = CutAlike(keptNeed, width - static_cast<int>(given));
    for (size_t i = 0, k = 0; i < n; ++i) widths[i] = last[i] < need[i] ? last[i] : keptWidths[k++];
    return widths;
}
