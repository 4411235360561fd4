// The row operations of the editor's lists: moving rows with everything they
// carry, refused moves, deleting the selection, and the Up and Down buttons.
#include "EditorTestSupport.h"
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>

#include "gui/shell/ListViewEx.h"

namespace {

using namespace editortest;

// The base class gets its columns from this override. Rows calls InitColumns from its own
// constructor body, when the list is fully built, because a virtual call made inside the base
// constructor would not reach this class.
class TwoColumns : public CListViewEx {
public:
    std::vector<Ref<ListViewColumn>> GetColumns() override {
        return {new ListViewColumn(Wide("Name"), 0.5f), new ListViewColumn(Wide("Value"), 0.5f)};
    }
};

// A list of rows "r0".."r<n-1>", each with a second column and a counted object.
struct Rows {
    explicit Rows(int n, bool checks = false) {
        list.InitColumns();
        list.SetCheckBoxes(checks);
        // Row i gets the texts "ri" and "vi", the image i % 2 and an object that reports to
        // released[i], so n must not go above the 8 slots of that array.
        for (int i = 0; i < n; ++i) {
            int row = list.InsertItem(i, Wide(("r" + std::to_string(i)).c_str()));
            list.SetItemText(row, 1, Wide(("v" + std::to_string(i)).c_str()));
            list.SetItemImage(row, i % 2);
            Ref<widgettest::Tracked> object = new widgettest::Tracked(&released[i]);
            list.SetItemObject(row, object.Get());
        }
    }
    // A space follows each row's text, the last one included, which is why the expected strings
    // end in a space.
    std::string Order() const {
        std::string out;
        for (int i = 0; i < list.GetItemCount(); ++i) out += Text(list.GetItemText(i, 0)) + " ";
        return out;
    }
    std::vector<int> Selected() const { return list.GetSelectedItems(); }
    void Select(std::initializer_list<int> rows) {
        // Clearing first makes the given rows the whole selection rather than an addition to it.
        list.clearSelection();
        for (int r : rows) list.SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    }
    int released[8] = {};  // before the list, which releases the objects when it goes
    TwoColumns list;
};

TEST(ListRowOperations, AMovedRowKeepsItsTextsImageStateAndObject) {
    Rows rows(4, true);
    rows.list.SetCheckState(1, true);
    rows.Select({1});
    // The raw pointer is kept so that the check after the move compares identity, not just equal
    // content.
    Object* object = rows.list.GetItemData(1);
    // The target is an index in the finished list: without r1 the rows are r0 r2 r3, and index 3
    // then puts it at the end.
    EXPECT_EQ(rows.list.MoveItem(1, 3), 3);
    EXPECT_EQ(rows.Order(), "r0 r2 r3 r1 ");
    EXPECT_EQ(Text(rows.list.GetItemText(3, 1)), "v1");
    EXPECT_EQ(rows.list.GetItem(3).image, 1);
    EXPECT_EQ(rows.list.GetItemData(3), object);
    EXPECT_TRUE(rows.list.GetCheckState(3)) << "a checked row stays checked";
    EXPECT_FALSE(rows.list.GetCheckState(1));
    EXPECT_EQ(rows.Selected(), std::vector<int>{3});
    EXPECT_EQ(rows.list.GetItemState(3) & LVIS_STATEIMAGEMASK, LVIS_CHECKED);
    EXPECT_EQ(rows.released[1], 0) << "moving keeps the object alive";
}

TEST(ListRowOperations, MovesOutsideTheRowsChangeNothing) {
    // Four rows give the valid indexes 0 to 3, so 4 is one past the end. A refused move returns
    // the source index as given, even -1 or 5.
    struct Case {
        int from, to;
    } cases[] = {{1, 4}, {1, -1}, {-1, 2}, {5, 0}};
    for (const Case& c : cases) {
        Rows rows(4);
        EXPECT_EQ(rows.list.MoveItem(c.from, c.to), c.from) << c.from << "->" << c.to;
        EXPECT_EQ(rows.Order(), "r0 r1 r2 r3 ");
    }
    Rows rows(2);
    CListViewEx::Item item = rows.list.GetItem(0);
    // The list holds two rows, so row 7 leaves a gap; the saved item is refused with -1 instead of
    // being appended.
    item.row = 7;
    EXPECT_EQ(rows.list.InsertSavedItem(item), -1);
    EXPECT_EQ(rows.list.GetItemCount(), 2);
}

TEST(ListRowOperations, DeletingTheSelectionKeepsTheOthersInOrderAndReleasesEachObjectOnce) {
    Rows rows(5);
    // The selection has a gap on purpose. Once r0 is gone r2 sits at index 1, so deleting by the
    // old indexes in rising order would hit the wrong rows.
    rows.Select({0, 2, 3});
    rows.list.DeleteSelectedItems();
    EXPECT_EQ(rows.Order(), "r1 r4 ");
    EXPECT_EQ(rows.released[0], 1);
    EXPECT_EQ(rows.released[2], 1);
    EXPECT_EQ(rows.released[3], 1);
    EXPECT_EQ(rows.released[1], 0);
    EXPECT_EQ(rows.released[4], 0);
}

TEST(ListRowOperations, UpAndDownMoveTheSelectionAsABlockAndStopAtTheEdges) {
    // A block moves whole or not at all. Up with {0, 2} leaves r2 in place because r0 is already
    // at the top, while Up with {1, 2} gives r1 r2 r0 and the selection {0, 1}.
    struct Case {
        bool up;
        std::initializer_list<int> selected;
        const char* order;
        std::vector<int> selectedAfter;
    } cases[] = {
        {true, {0, 2}, "r0 r1 r2 ", {0, 2}},
        {true, {1, 2}, "r1 r2 r0 ", {0, 1}},
        {false, {0, 1}, "r2 r0 r1 ", {1, 2}},
        {false, {1, 2}, "r0 r1 r2 ", {1, 2}},
    };
    for (const Case& c : cases) {
        Rows rows(3);
        rows.Select(c.selected);
        if (c.up)
            rows.list.MoveSelectedUp();
        else
            rows.list.MoveSelectedDown();
        EXPECT_EQ(rows.Order(), c.order);
        EXPECT_EQ(rows.Selected(), c.selectedAfter) << c.order;
    }
    // Pressing Up again moves the same rows on.
    Rows rows(4);
    // The order goes from r0 r1 r2 r3 to r0 r2 r3 r1 and then r2 r3 r0 r1, which works only if the
    // selection travels with the rows.
    rows.Select({2, 3});
    rows.list.MoveSelectedUp();
    rows.list.MoveSelectedUp();
    EXPECT_EQ(rows.Order(), "r2 r3 r0 r1 ");
    rows.list.resize(300, 200);
    Shot(&rows.list, "editor-list-rows-moved");
}

TEST(ListRowOperations, CheckBoxesToggleByStateAndBySetCheckState) {
    Rows rows(2, true);
    EXPECT_FALSE(rows.list.GetCheckState(0));
    EXPECT_EQ(rows.list.GetItemState(0) & LVIS_STATEIMAGEMASK, LVIS_UNCHECKED);
    // The mask limits the change to the check box bits, so other state of the row, such as its
    // selection, is not addressed.
    rows.list.SetItemState(0, LVIS_CHECKED, LVIS_STATEIMAGEMASK);
    EXPECT_TRUE(rows.list.GetCheckState(0));
    rows.list.SetItemState(0, LVIS_UNCHECKED, LVIS_STATEIMAGEMASK);
    EXPECT_FALSE(rows.list.GetCheckState(0));
    // A click on the box tells the list, as a selection change does.
    struct Watching : TwoColumns {
        std::vector<int> changed;
        void OnItemChanged(int row) override { changed.push_back(row); }
    } watching;
    watching.InitColumns();
    watching.SetCheckBoxes(true);
    watching.InsertItem(0, Wide("x"));
    watching.InsertItem(1, Wide("y"));
    watching.resize(200, 100);
    watching.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&watching));
    QRect cell = watching.GetSubItemRect(1, 0);
    QStyleOptionViewItem option;
    option.initFrom(&watching);
    option.rect = cell;
    // Without this feature flag the style reserves no room for a check box and the rectangle would
    // not show where to click.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    QRect box = watching.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &watching);
    QTest::mouseClick(watching.viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(watching.GetCheckState(1));
    // The click can change the selection as well as the box, so more than one report for row 1 is
    // allowed.
    EXPECT_GE(std::count(watching.changed.begin(), watching.changed.end(), 1), 1);
    watching.changed.clear();
    watching.SetCheckState(0, true);
    EXPECT_EQ(watching.changed, std::vector<int>{0});
    // A list without check boxes reports no state-image bits.
    Rows plain(1);
    EXPECT_EQ(plain.list.GetItemState(0) & LVIS_STATEIMAGEMASK, 0u);
}

}  // namespace
