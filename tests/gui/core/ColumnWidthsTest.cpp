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

// A narrow window: the columns of figures give up their titles' room (down
// to their figures) before a name in another column is cut; only when that
// is not enough are the widest columns cut, the figures keeping their room.
TEST(ColumnWidths, FiguresGiveUpTheirTitlesRoomBeforeNamesAreCut) {
    struct Row {
        const char* what;
        std::vector<int> needs;
        std::vector<int> least;
        int width;
        std::vector<int> widths;
    } rows[] = {
        {"all fit: least plays no part", {150, 120, 80, 80}, {150, 120, 40, 40}, 450, {156, 126, 84, 84}},
        {"the figures' titles are cut alike, the names whole", {150, 120, 80, 80}, {150, 120, 40, 40}, 400,
         {150, 120, 65, 65}},
        {"the wider title gives up first", {150, 120, 100, 60}, {150, 120, 40, 40}, 400, {150, 120, 70, 60}},
        {"the titles down to their figures, a pixel left over to the last", {150, 120, 80, 80}, {150, 120, 40, 40},
         351, {150, 120, 40, 41}},
        {"not enough, without floors: the figures keep their least, the widest name is cut", {150, 120, 80, 80},
         {150, 120, 40, 40}, 330, {130, 120, 40, 40}},
        {"a least above the need is the need", {100, 100}, {300, 300}, 150, {75, 75}},
        {"no least given: as before", {60, 300, 70, 500}, {}, 400, {60, 135, 70, 135}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<int> widths = FitColumnWidths(row.needs, {0.3f, 0.3f, 0.2f, 0.2f}, row.width, row.least);
        EXPECT_EQ(widths, row.widths);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), row.width) << "never scrolls sideways";
    }
    // With floors: after their titles, the figures give up their own room
    // (down to the floor, the wider first) when that keeps the names whole;
    // when not even that would, the figures keep their figures and the
    // names are cut alike.
    struct Floored {
        const char* what;
        int width;
        std::vector<int> widths;
    } floored[] = {
        {"the figures' cells are cut, the names whole", 330, {150, 120, 30, 30}},
        {"the wider figures first", 350, {150, 120, 40, 40}},
        {"the floors would not do: the figures keep theirs, the names are cut alike", 300, {110, 110, 40, 40}},
    };
    for (const Floored& row : floored) {
        SCOPED_TRACE(row.what);
        std::vector<int> widths =
            FitColumnWidths({150, 120, 80, 80}, {0.3f, 0.3f, 0.2f, 0.2f}, row.width, {150, 120, 40, 40}, {150, 120, 20, 20});
        EXPECT_EQ(widths, row.widths);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), row.width);
    }
}

// A list whose rows' names stay whole the longest (the service list): once
// the figures are down to their floor, the other texts give up their room
// (the widest first, down to an ellipsis) before a name is cut; and when not
// even that keeps the names whole, the others stay at that least and the
// names are cut. The names used to be cut alike with the other texts while
// the figures kept their room (a service's name cut to two letters).
TEST(ColumnWidths, TheNamesKeepTheirRoomAheadOfTheOtherTextsAndTheFigures) {
    struct Row {
        const char* what;
        int width;
        std::vector<int> widths;
    } rows[] = {
        {"all fit: the room left goes by the fractions", 450, {162, 112, 88, 88}},
        {"the figures' titles give up their room first", 330, {150, 100, 40, 40}},
        {"then the figures down to their floor", 290, {150, 100, 20, 20}},
        {"then the other text, the name whole", 250, {150, 60, 20, 20}},
        {"not even that: the name is cut, the others at their least", 200, {140, 20, 20, 20}},
        {"narrower than the others' least: every column cut alike", 50, {12, 12, 13, 13}},
    };
    // The name, another text, two columns of figures.
    const std::vector<int> needs = {150, 100, 80, 80}, least = {150, 100, 40, 40}, floor = {150, 100, 20, 20},
                           last = {150, 20, 20, 20};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<int> widths = FitColumnWidths(needs, {0.3f, 0.3f, 0.2f, 0.2f}, row.width, least, floor, last);
        EXPECT_EQ(widths, row.widths);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), row.width) << "never scrolls sideways";
    }
}

// A name so long that no cut of the other columns keeps it whole (a
// 200-character name) is cut first beyond its share, down to what the
// others leave it whole; below its share the others give up their room as
// above, the name at its share, and the name is cut below its share last.
// It used to take all the room down to the others' ellipses: every row's
// state read "…" beside a name that was cut anyway. A name that the others'
// cuts keep whole keeps its width ahead of them, whatever its share.
TEST(ColumnWidths, ANameCutAnywayIsCutFirstBeyondItsShare) {
    struct Row {
        const char* what;
        int name;  // its need
        int width;
        int share;
        std::vector<int> widths;
    } rows[] = {
        {"the others whole, the name what they leave", 1000, 600, 300, {340, 100, 80, 80}},
        {"the name at its share, the figures' titles give up theirs", 1000, 450, 225, {225, 100, 62, 63}},
        {"the name at its share, the figures down to their floor", 1000, 300, 150, {150, 100, 25, 25}},
        {"the name at its share, the other text down to its last", 1000, 240, 120, {120, 80, 20, 20}},
        {"the others at their last, the name cut below its share", 1000, 100, 50, {40, 20, 20, 20}},
        {"a name the others' cuts keep whole: its share plays no part", 150, 250, 100, {150, 60, 20, 20}},
        {"a share wider than the name plays no part", 200, 250, 300, {190, 20, 20, 20}},
        {"no share: the others at their last, the name takes the rest", 1000, 600, -1, {540, 20, 20, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The name, another text, two columns of figures.
        const std::vector<int> needs = {row.name, 100, 80, 80}, least = {row.name, 100, 40, 40},
                               floor = {row.name, 100, 20, 20}, last = {row.name, 20, 20, 20};
        std::vector<int> widths =
            FitColumnWidths(needs, {0.3f, 0.3f, 0.2f, 0.2f}, row.width, least, floor, last, {row.share, -1, -1, -1});
        EXPECT_EQ(widths, row.widths);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), row.width) << "never scrolls sideways";
    }
}
