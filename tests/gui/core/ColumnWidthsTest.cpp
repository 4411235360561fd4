// How a list whose columns follow their texts shares its width out.
#include <numeric>

#include "GuiTestSupport.h"
#include "gui/shell/core/ColumnWidths.h"

TEST(ColumnWidths, TextsKeepTheirRoomAndTheWidestAreCutAlikeWhenTheListIsNarrow) {
    struct Row {
        const char* what;
        std::vector<int> needs;
        std::vector<float> fractions;
        int width;
        std::vector<int> widths;
    } rows[] = {
        {"all fit: the room left goes by the fractions", {100, 50, 50}, {0.5f, 0.25f, 0.25f}, 400, {200, 100, 100}},
        {"rounding left over goes to the last column", {10, 10, 10}, {1, 1, 1}, 61, {20, 20, 21}},
        {"exactly the width", {120, 80}, {0.9f, 0.1f}, 200, {120, 80}},
        {"no fractions: the last column takes the room", {40, 40}, {}, 100, {40, 60}},
        {"too narrow: the short columns stay whole, the wide ones are cut alike",
         {60, 300, 70, 500},
         {0.3f, 0.3f, 0.3f, 0.6f},
         400,
         {60, 135, 70, 135}},
        {"too narrow: a pixel left over goes to a cut column", {300, 300}, {1, 1}, 201, {100, 101}},
        {"too narrow: every column cut", {300, 300, 300}, {1, 1, 1}, 90, {30, 30, 30}},
        {"a column asking for nothing", {0, 500}, {0.5f, 0.5f}, 300, {0, 300}},
        {"no width yet", {60, 300}, {0.5f, 0.5f}, 0, {0, 0}},
        {"no columns", {}, {}, 300, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<int> widths = FitColumnWidths(row.needs, row.fractions, row.width);
        EXPECT_EQ(widths, row.widths);
        if (row.width > 0 && !row.needs.empty()) {
            EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), row.width) << "never scrolls sideways";
        }
    }
}
