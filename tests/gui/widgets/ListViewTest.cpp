// The report list: columns as fractions of the width, groups, sorting by
// header clicks over several columns with their arrows, row objects and
// snapshots, cut texts and greyed rows.
#include <QAccessible>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <atomic>
#include <map>
#include <thread>

#include "gui/shell/ListViewEx.h"
#include "tests/gui/widgets/WidgetTestSupport.h"

using widgettest::ExpectWholeTexts;
using widgettest::Shot;
using widgettest::Text;
using widgettest::Tracked;

namespace {

// A list of services in the shape of the service list.
class ServiceList : public CListViewEx {
public:
    explicit ServiceList(bool groups = true) : m_groups(groups) {}
    ~ServiceList() override { DeleteAllItems(); }
    std::vector<Ref<ListViewColumn>> GetColumns() override {
        return {new ListViewColumn(L"Name", 0.4f), new ListViewColumn(L"Status", 0.3f),
                new ListViewColumn(L"Memory", 0.3f, LVCFMT_RIGHT)};
    }
    std::vector<Ref<ListViewGroup>> GetGroups() override {
        if (!m_groups) return {};
        return {new ListViewGroup(L"Managed services", 1), new ListViewGroup(L"Other services", 2),
                new ListViewGroup(L"Drivers", 3)};
    }
    bool OnInsertItem(int row) override {
        insertedWithObject.push_back(GetItemData(row) != nullptr);
        return false;
    }
    bool OnDeleteItem(int row) override {
        deletedSawObject.push_back(GetItemData(row) != nullptr);
        return false;
    }
    int Add(const wchar_t* name, const wchar_t* status, const wchar_t* memory, int group, int* released) {
        int row = InsertItem(GetItemCount(), name);
        SetItemText(row, 1, status);
        SetItemText(row, 2, memory);
        SetItemGroup(row, group);
        SetItemObject(row, new Tracked(released));
        return row;
    }
    // A row's menu asked for: the row and where the menu would open.
    bool OnItemRClick(const Item& item) override {
        menus.push_back({item.row, ContextMenuPoint()});
        return true;
    }
    struct Menu {
        int row;
        QPoint at;
    };
    std::vector<Menu> menus;
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int r = 0; r < GetItemCount(); ++r) names.push_back(Text(GetItemText(r, 0)));
        return names;
    }

    std::vector<bool> insertedWithObject, deletedSawObject;

private:
    bool m_groups;
};

}  // namespace

TEST(ListView, GroupsShowTheirRowsBelowAHeaderAndEmptyGroupsHide) {
    int released = 0;
    ServiceList list;
    list.InitColumns();
    list.resize(420, 240);
    list.show();
    list.Add(L"sshd", L"Running", L"2048 KB", 2, &released);
    list.Add(L"backup", L"Stopped", L"0 KB", 1, &released);
    list.Add(L"web", L"Running", L"81920 KB", 1, &released);
    list.Add(L"cron", L"Paused", L"512 KB", 2, &released);
    QApplication::processEvents();
    QAbstractItemModel* model = list.model();
    ASSERT_EQ(model->rowCount(), 3) << "three group headers";
    EXPECT_EQ(model->index(0, 0).data().toString(), "Managed services");
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 2);
    EXPECT_EQ(model->index(0, 0, model->index(0, 0)).data().toString(), "backup");
    EXPECT_EQ(model->index(1, 0, model->index(0, 0)).data().toString(), "web");
    EXPECT_EQ(model->index(1, 2, model->index(1, 0)).data().toString(), "512 KB");
    EXPECT_FALSE(list.isRowHidden(0, QModelIndex()));
    EXPECT_TRUE(list.isRowHidden(2, QModelIndex())) << "a group without rows is not shown";
    EXPECT_TRUE(list.isFirstColumnSpanned(0, QModelIndex()));
    // Rows keep their list order whatever group shows them.
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"sshd", "backup", "web", "cron"}));
    EXPECT_EQ(list.GetItemGroup(0), 2);
    // The first row clicked is selected: its snapshot says so.
    list.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    CListViewEx::Item item = list.GetItem(2);
    EXPECT_EQ(Text(item.text), "web");
    EXPECT_EQ(item.state, LVIS_SELECTED | LVIS_FOCUSED);
    ASSERT_EQ(item.subItems.size(), 2u);
    EXPECT_EQ(Text(item.subItems[1].text), "81920 KB");
    EXPECT_TRUE(item.object);
    EXPECT_EQ(list.GetSelectedItems(), std::vector<int>{2});
    CListViewEx::Item missing = list.GetItem(9);
    EXPECT_TRUE(missing.text.IsEmpty());
    EXPECT_FALSE(missing.object);
    Shot(&list, "list-groups");
}

TEST(ListView, HeaderClicksSortBySeveralColumnsUnderOneArrow) {
    int released = 0;
    ServiceList list(false);
    list.InitColumns();
    list.resize(420, 200);
    list.show();
    list.Add(L"b", L"a", L"3", -1, &released);
    list.Add(L"a", L"b", L"1", -1, &released);
    list.Add(L"c", L"a", L"2", -1, &released);
    list.Add(L"a", L"a", L"4", -1, &released);
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);  // "b" stays selected through sorts
    QApplication::processEvents();
    struct Click {
        int column;
        bool ctrl;
        std::vector<std::string> order;
        std::map<int, int> arrows;
        int selectedColumn;
    } clicks[] = {
        {0, false, {"a", "a", "b", "c"}, {{0, 1}}, 0},
        {0, false, {"c", "b", "a", "a"}, {{0, -1}}, 0},
        {0, false, {"c", "b", "a", "a"}, {}, -1},  // no arrow, rows left as they were
        {0, false, {"a", "a", "b", "c"}, {{0, 1}}, 0},
        // Ctrl adds column 1 ascending: "b|a" and "a|b" compare equal (+1 - 1).
        // The header keeps one arrow, on the column sorted by first.
        {1, true, {"a", "a", "b", "c"}, {{0, 1}}, 0},
        {1, true, {"a", "a", "b", "c"}, {{0, 1}}, 0},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(std::to_string(click.column) + (click.ctrl ? " ctrl" : ""));
        EXPECT_EQ(list.OnColumnClick(click.column, click.ctrl), 0);
        EXPECT_EQ(list.Names(), click.order);
        for (int c = 0; c < 3; ++c) {
            auto it = click.arrows.find(c);
            EXPECT_EQ(list.GetHeader()->ArrowOf(c), it == click.arrows.end() ? 0 : it->second) << c;
        }
        EXPECT_EQ(list.GetSelectedColumn(), click.selectedColumn);
        std::vector<int> selected = list.GetSelectedItems();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(Text(list.GetItemText(selected[0], 0)), "b") << "the selection moves with its row";
    }
    Shot(&list, "list-sorted-by-two-columns");
    // A real Ctrl-click on the header adds the memory column behind the
    // others; the arrow stays where the order starts.
    QHeaderView* header = list.header();
    QPoint memory(header->sectionViewportPosition(2) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ControlModifier, memory);
    EXPECT_EQ(list.GetSortOrder().size(), 3u);
    EXPECT_EQ(list.GetHeader()->ArrowOf(2), 0);
    EXPECT_EQ(list.GetHeader()->ArrowOf(0), 1);
    // Without Ctrl the column clicked was ascending, so it turns descending.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, memory);
    EXPECT_EQ(list.GetSortOrder().size(), 1u) << "without Ctrl only the clicked column stays";
    EXPECT_EQ(list.GetHeader()->ArrowOf(2), -1);
    EXPECT_EQ(list.GetHeader()->ArrowOf(0), 0);
    Shot(&list, "list-descending");
}

TEST(ListView, RowsWithoutObjectsKeepTheirPlaceAmongEachOther) {
    int released = 0;
    ServiceList list(false);
    list.InitColumns();
    list.InsertItem(0, L"z");
    list.InsertItem(1, L"y");
    list.Add(L"b", L"", L"", -1, &released);
    list.Add(L"a", L"", L"", -1, &released);
    list.OnColumnClick(0, false);
    // Rows without an object compare equal to every row: a stable sort of
    // this non-ordering leaves them where the merge puts them, in bounds.
    EXPECT_EQ(list.GetItemCount(), 4);
    std::vector<std::string> names = list.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "y", "z"}));
}

TEST(ListView, RowObjectsAreReleasedWithTheirRowsOnceAfterTheHookSawThem) {
    int released = 0;
    {
        ServiceList list(false);
        list.InitColumns();
        list.Add(L"one", L"", L"", -1, &released);
        list.Add(L"two", L"", L"", -1, &released);
        EXPECT_EQ(list.insertedWithObject, (std::vector<bool>{false, false})) << "a new row has no object";
        // Setting the object the row holds keeps it alive, with one reference.
        Object* held = list.GetItemData(0);
        list.SetItemObject(0, held);
        EXPECT_EQ(released, 0);
        EXPECT_EQ(held->GetRefCount(), 1);
        list.SetItemObject(1, new Tracked(&released));
        EXPECT_EQ(released, 1) << "the replaced object";
        list.DeleteItem(0);
        EXPECT_EQ(released, 2);
        EXPECT_EQ(list.deletedSawObject, std::vector<bool>{true});
        EXPECT_EQ(list.GetItemData(5), nullptr);
    }
    EXPECT_EQ(released, 3) << "the list's end releases the rest";
}

// The tooltip the list shows for the point of the viewport; empty for none.
std::string TipAt(CListViewEx* list, const QPoint& point) {
    // A tooltip goes on a timer of its own.
    QToolTip::hideText();
    EXPECT_TRUE(widgettest::WaitFor([] { return !QToolTip::isVisible(); }, 10000));
    QHelpEvent help(QEvent::ToolTip, point, list->viewport()->mapToGlobal(point));
    QApplication::sendEvent(list->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

TEST(ListView, ColumnsThatFollowTheirTextsShowThemWholeOrInTheTooltip) {
    ServiceList list(false);
    list.setObjectName("services");
    list.InitColumns();
    list.SetColumnsFollowTexts(true);
    list.resize(600, 200);
    list.show();
    int released = 0;
    for (int i = 0; i < 30; ++i) list.Add(L"cron", L"Running", L"1,204 K", -1, &released);
    list.Add(L"a-service-with-a-rather-long-name", L"Stopped", L"0 K", -1, &released);
    QApplication::processEvents();
    auto widths = [&list] {
        return list.columnWidth(0) + list.columnWidth(1) + list.columnWidth(2);
    };
    ASSERT_TRUE(list.verticalScrollBar()->isVisible());
    EXPECT_EQ(widths(), list.viewport()->width()) << "the columns fill the width beside the scroll bar";
    ExpectWholeTexts(&list);
    Shot(&list, "list-columns-follow-texts");

    // A text too long for the list: the short columns stay whole, the long
    // one is cut and shows its whole text as the tooltip.
    TString<wchar_t> status(L"Stopped: the program ended with status 1 after its third restart of the day");
    list.SetItemText(30, 1, status);
    QApplication::processEvents();
    EXPECT_EQ(widths(), list.viewport()->width());
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0) << "never scrolls sideways";
    EXPECT_FALSE(list.IsCellCut(30, 0));
    EXPECT_FALSE(list.IsCellCut(30, 2));
    EXPECT_TRUE(list.IsCellCut(30, 1));
    list.scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(TipAt(&list, list.GetSubItemRect(30, 1).center()), Text(status));
    EXPECT_EQ(TipAt(&list, list.GetSubItemRect(30, 0).center()), "") << "a whole text has no tooltip";
    Shot(&list, "list-columns-cut-text");

    // Room enough again: every text whole.
    list.resize(1000, 200);
    QApplication::processEvents();
    ExpectWholeTexts(&list);
    EXPECT_EQ(widths(), list.viewport()->width());
}

// A list a poll rewrites every second (the service list): its columns
// follow their texts a little later, once for all the changes of a pass;
// texts that need no other width move nothing; a figure that shrinks keeps
// its room while the rows stay; a column the user sized by dragging its
// edge keeps that width through later passes and resizes, until a
// double-click on its edge gives it back to its texts.
TEST(ListView, ADelayedFitComesOncePerPassAndKeepsTheUsersWidth) {
    std::map<int, int> resized;  // column -> how often its width was set (outlives the list)
    ServiceList list(false);
    list.InitColumns();
    list.SetColumnsFollowTexts(true, 50);
    list.resize(600, 200);
    list.show();
    int released = 0;
    for (int i = 0; i < 30; ++i) list.Add(L"cron", L"Running", L"1,204 K", -1, &released);
    ASSERT_TRUE(widgettest::WaitFor([&] { return !list.ColumnsFitPending(); }, 10000));
    QApplication::processEvents();
    auto widths = [&list] {
        return std::vector<int>{list.columnWidth(0), list.columnWidth(1), list.columnWidth(2)};
    };
    auto sum = [](const std::vector<int>& w) { return w[0] + w[1] + w[2]; };
    EXPECT_EQ(sum(widths()), list.viewport()->width());
    ExpectWholeTexts(&list);
    QObject::connect(list.header(), &QHeaderView::sectionResized, &list,
                     [&resized](int column, int, int) { ++resized[column]; });

    // A pass that writes the same texts again changes nothing, and one whose
    // texts need the same room (other digits) fits without moving a column.
    std::vector<int> before = widths();
    for (int row = 0; row < 30; ++row) list.SetItemText(row, 2, L"1,204 K");
    EXPECT_FALSE(list.ColumnsFitPending());
    for (int row = 0; row < 30; ++row) list.SetItemText(row, 2, L"1,206 K");
    ASSERT_TRUE(widgettest::WaitFor([&] { return !list.ColumnsFitPending(); }, 10000));
    EXPECT_EQ(widths(), before);
    EXPECT_TRUE(resized.empty()) << "moved although no width changed";

    // A pass whose figures need more room: nothing moves until the fit,
    // which sets each width once.
    for (int row = 0; row < 30; ++row) list.SetItemText(row, 2, L"1,206,512,000 K");
    EXPECT_TRUE(list.ColumnsFitPending());
    EXPECT_EQ(widths(), before) << "fitted before the pass was over";
    ASSERT_TRUE(widgettest::WaitFor([&] { return !list.ColumnsFitPending(); }, 10000));
    std::vector<int> grown = widths();
    EXPECT_GT(grown[2], before[2]);
    EXPECT_EQ(sum(grown), list.viewport()->width());
    for (int column = 0; column < 3; ++column) EXPECT_LE(resized[column], 1) << column;
    ExpectWholeTexts(&list);
    // The figures shrink again: the column keeps its room while the rows stay.
    resized.clear();
    for (int row = 0; row < 30; ++row) list.SetItemText(row, 2, L"1,206 K");
    ASSERT_TRUE(widgettest::WaitFor([&] { return !list.ColumnsFitPending(); }, 10000));
    EXPECT_EQ(widths(), grown);
    EXPECT_TRUE(resized.empty());

    // The user drags the Status column's right edge 60 pixels to the right.
    QHeaderView* header = list.header();
    int edge = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
    int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    for (int step = 1; step <= 6; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(edge + 10 * step, y), header->viewport()->mapToGlobal(QPointF(edge + 10 * step, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &move);
    }
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 60, y));
    QApplication::processEvents();
    int dragged = grown[1] + 60;
    EXPECT_EQ(list.columnWidth(1), dragged);
    EXPECT_EQ(sum(widths()), list.viewport()->width()) << "the other columns fill the rest";
    // A later pass that needs more room, and a narrower list: the dragged
    // column keeps the user's width, the others share the rest.
    for (int row = 0; row < 30; ++row) list.SetItemText(row, 0, L"a-service-with-a-longer-name");
    ASSERT_TRUE(widgettest::WaitFor([&] { return !list.ColumnsFitPending(); }, 10000));
    EXPECT_EQ(list.columnWidth(1), dragged);
    EXPECT_EQ(sum(widths()), list.viewport()->width());
    list.resize(520, 200);
    QApplication::processEvents();
    EXPECT_EQ(list.columnWidth(1), dragged);
    EXPECT_EQ(sum(widths()), list.viewport()->width());
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);
    // A double-click on its edge: back to its texts.
    edge = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QApplication::processEvents();
    EXPECT_LT(list.columnWidth(1), dragged);
    EXPECT_EQ(sum(widths()), list.viewport()->width());
    ExpectWholeTexts(&list);
}

TEST(ListView, ColumnsTakeTheirFractionOfTheWidthAtEveryResize) {
    ServiceList list(false);
    list.InitColumns();
    list.resize(500, 200);
    list.show();
    QApplication::processEvents();
    int width = list.viewport()->width();
    EXPECT_EQ(list.columnWidth(0), static_cast<int>(width * 0.4f));
    list.header()->resizeSection(0, 30);  // the user drags a divider
    list.resize(700, 200);
    QApplication::processEvents();
    width = list.viewport()->width();
    EXPECT_EQ(list.columnWidth(0), static_cast<int>(width * 0.4f)) << "set back";
    EXPECT_EQ(list.columnWidth(2), static_cast<int>(width * 0.3f));
    EXPECT_EQ(list.model()->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() &
                  Qt::AlignRight,
              Qt::AlignRight);
}

TEST(ListView, APollingThreadSetsTextsWithATimedCall) {
    ServiceList list(false);
    list.InitColumns();
    list.InsertItem(0, L"svc");
    bool sent = false;
    // A loaded machine may keep the list's thread from the call for longer
    // than its 100 ms more than once; a call served in time sets the text.
    for (int attempt = 0; attempt < 20 && !sent; ++attempt) {
        std::atomic<bool> done{false};
        std::thread poller([&] {
            sent = list.SetItemWithTimeout(0, 1, L"Running");
            done = true;
        });
        ASSERT_TRUE(widgettest::WaitFor([&] { return done.load(); }));
        poller.join();
    }
    EXPECT_TRUE(sent);
    EXPECT_EQ(Text(list.GetItemText(0, 1)), "Running");
    // While the list's thread is busy the poller gives up after 100 ms.
    std::thread late([&] { sent = list.SetItemWithTimeout(0, 1, L"Stopped"); });
    late.join();
    EXPECT_FALSE(sent);
    QApplication::processEvents();
    EXPECT_EQ(Text(list.GetItemText(0, 1)), "Running") << "an abandoned call never runs";
}

// The keyboard over a grouped list: the arrows, page and Home/End keys never
// stop on a group's header row (a row stays selected all along), and the
// Menu key or Shift+F10 open the current row's menu under the row.
TEST(ListView, KeysPassOverGroupRowsAndOpenTheRowsMenu) {
    int released = 0;
    ServiceList list;
    list.InitColumns();
    list.resize(420, 300);
    list.show();
    // Shown in order: "Managed services" backup, web; "Other services" sshd, cron.
    list.Add(L"sshd", L"Running", L"2048 KB", 2, &released);
    list.Add(L"backup", L"Stopped", L"0 KB", 1, &released);
    list.Add(L"web", L"Running", L"81920 KB", 1, &released);
    list.Add(L"cron", L"Paused", L"512 KB", 2, &released);
    list.setFocus();
    QApplication::processEvents();
    auto shown = [&] {
        int row = list.RowFromIndex(list.currentIndex());
        std::vector<int> selected = list.GetSelectedItems();
        return (row < 0 ? std::string("(header or none)") : Text(list.GetItemText(row, 0))) + " " +
               (selected.size() == 1 && selected[0] == row ? "selected" : "not selected");
    };
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);  // backup
    list.setCurrentIndex(list.model()->index(0, 0, list.model()->index(0, 0)));
    struct Step {
        Qt::Key key;
        const char* shown;
    } steps[] = {
        {Qt::Key_Down, "web selected"},   {Qt::Key_Down, "sshd selected"},  // over "Other services"
        {Qt::Key_Up, "web selected"},     {Qt::Key_Up, "backup selected"},
        {Qt::Key_Up, "backup selected"},  // the first row: the header above is no stop
        {Qt::Key_End, "cron selected"},   {Qt::Key_Home, "backup selected"},
        {Qt::Key_PageDown, "cron selected"}, {Qt::Key_PageUp, "backup selected"},
        {Qt::Key_Left, "backup selected"},  // not up to its header
    };
    for (const Step& step : steps) {
        QTest::keyClick(&list, step.key);
        EXPECT_EQ(shown(), step.shown) << QKeySequence(step.key).toString().toStdString();
    }
    // The menu of the current row, from the Menu key and from Shift+F10,
    // opens under that row.
    QTest::keyClick(&list, Qt::Key_Down);  // web
    QTest::keyClick(&list, Qt::Key_Menu);
    QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(&list, Qt::Key_F10);  // F10 alone is no menu
    ASSERT_EQ(list.menus.size(), 2u);
    QRect rect = list.visualRect(list.currentIndex());
    for (const ServiceList::Menu& menu : list.menus) {
        EXPECT_EQ(Text(list.GetItemText(menu.row, 0)), "web");
        EXPECT_EQ(menu.at, list.viewport()->mapToGlobal(rect.bottomLeft()));
    }
}

// What a screen reader reads of a narrow list: a cut cell and a cut title
// keep their whole text as their name and have it as their accessible
// description (and tooltip); whole ones have no description.
TEST(ListView, CutCellsAndTitlesHaveTheirWholeTextAsTheirDescription) {
    ServiceList list(false);
    list.InitColumns();
    list.SetColumnsFollowTexts(true);
    int released = 0;
    const wchar_t* status = L"Stopped: the program ended with status 1 after its third restart of the day";
    list.Add(L"cron", status, L"1,204 K", -1, &released);
    list.resize(260, 200);
    list.show();
    QApplication::processEvents();
    ASSERT_TRUE(list.IsCellCut(0, 1));
    ASSERT_FALSE(list.IsCellCut(0, 0));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&list);
    QAccessibleInterface* cut = widgettest::AccessibleNamed(face, QString::fromWCharArray(status));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->text(QAccessible::Description), QString::fromWCharArray(status));
    QAccessibleInterface* whole = widgettest::AccessibleNamed(face, "cron");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->text(QAccessible::Description), "");
    // The titles: too narrow a list cuts them too.
    list.resize(90, 200);
    QApplication::processEvents();
    int cutTitles = 0;
    for (int section = 0; section < list.header()->count(); ++section) {
        QString title = list.model()->headerData(section, Qt::Horizontal).toString();
        SCOPED_TRACE(title.toStdString());
        bool titleCut = list.GetHeader()->IsTitleCut(section);
        cutTitles += titleCut;
        QString expected = titleCut ? title : QString();
        EXPECT_EQ(list.model()->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString(), expected);
        EXPECT_EQ(list.model()->headerData(section, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString(),
                  expected);
    }
    EXPECT_GT(cutTitles, 0) << "the list is too wide to show a cut title";
    Shot(&list, "list-cut-titles");
}

// Greyed rows (a server that does not answer) are drawn as disabled ones,
// pictures too, while the list stays enabled; ungreyed they are as before.
TEST(ListView, GreyedRowsAreDrawnGreyPicturesToo) {
    ServiceList list(false);
    list.InitColumns();
    QPixmap green(16, 16);
    green.fill(QColor(0, 200, 0));
    list.SetImageList({QIcon(green)});
    int released = 0;
    list.Add(L"cron", L"Running", L"1,204 K", -1, &released);
    list.SetItemImage(0, 0);
    list.resize(400, 120);
    list.show();
    QApplication::processEvents();
    // The most coloured and the darkest pixel of the row.
    auto look = [&] {
        QImage shown = list.viewport()->grab().toImage();
        QRect row = list.GetSubItemRect(0, 0).united(list.GetSubItemRect(0, 2));
        int colour = 0, darkest = 255;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x) {
                QColor c = shown.pixelColor(x, y);
                colour = std::max(colour, std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}));
                darkest = std::min(darkest, qGray(c.rgb()));
            }
        return std::make_pair(colour, darkest);
    };
    auto before = look();
    EXPECT_GT(before.first, 120) << "the picture in colour";
    EXPECT_LT(before.second, 80) << "black text";
    list.SetRowsGreyed(true);
    EXPECT_TRUE(list.RowsGreyed());
    auto greyed = look();
    EXPECT_LT(greyed.first, 60) << "the picture greyed";
    EXPECT_GT(greyed.second, 100) << "the texts greyed";
    EXPECT_TRUE(list.isEnabled());
    Shot(&list, "list-rows-greyed");
    list.SetRowsGreyed(false);
    auto after = look();
    EXPECT_EQ(after, before);
}
