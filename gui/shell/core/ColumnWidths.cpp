#include "gui/shell/core/ColumnWidths.h"

#include <algorithm>
#include <cmath>
#include <numeric>

std::vector<int> FitColumnWidths(const std::vector<int>& needs, const std::vector<float>& fractions, int width) {
    const size_t n = needs.size();
    std::vector<int> widths(n, 0);
    if (n == 0 || width <= 0) return widths;
    std::vector<int> need(n);
    for (size_t i = 0; i < n; ++i) need[i] = std::max(needs[i], 0);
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

    // The common width of the cut columns: the columns asking for less than
    // an even share of what is left keep their room, the rest share it.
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
    int cap = left / static_cast<int>(cut);
    for (size_t i = 0; i < n; ++i) widths[i] = std::min(need[i], cap);
    // What the even share leaves over (less than a pixel per cut column)
    // goes to the cut columns, a pixel each from the last, so the widths
    // fill the list exactly.
    int sum = std::accumulate(widths.begin(), widths.end(), 0);
    for (size_t i = n; i-- > 0 && sum < width;)
        if (need[i] > widths[i]) {
            ++widths[i];
            ++sum;
        }
    return widths;
}
