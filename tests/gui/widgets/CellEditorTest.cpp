// The in-place cell editor of the report lists: the click rule that opens
// it, and how it ends: Enter stores the typed text, Escape stores the text
// the cell had, a click elsewhere or a scroll stores what was typed, and
// opening it over another cell drops the first edit. In a dialog, Enter and
// Escape end the edit and press no button.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "gui/shell/ListViewEx.h"
#include "tests/gui/widgets/WidgetTestSupport.h"

using widgettest::Shot;
using widgettest::Text;

namespace {

// Opens the list's in-place editor with synthetic clicks or direct BeginEdit calls, types into it,
// and checks whether it is still open and what the cell holds afterwards. EditableList supplies
// the cells and writes down what its end-of-edit hook receives in ends, so a dropped edit shows up
// as an empty ends. The CellEditor fixture sets the list above a line edit that can take the
// focus, while the dialog test builds its own window. The remembered last click is static state of
// CListViewEx, shared by all lists, so it has to be reset before a test's first click.
class EditableList : public CListViewEx {
public:
    explicit EditableList(QWidget* parent = nullptr) : CListViewEx(parent, true) {}
    // Deletes the rows while this class still exists: once the base destructor runs, virtual calls
    // no longer reach the overrides here.
    ~EditableList() override { DeleteAllItems(); }
    std::vector<Ref<ListViewColumn>> GetColumns() override {
        return {new ListViewColumn(L"Name", 0.5f), new ListViewColumn(L"Value", 0.5f)};
    }
    // With lockNames off every cell may be edited; with it on, column 0 is refused and column 1
    // stays editable.
    bool CanEditItem(int, int subItem, const TString<wchar_t>&) override { return subItem != 0 || !lockNames; }
    // Records the text before judging it, so a refused text is in ends too. Returning false keeps
    // the cell's old text.
    bool OnEndEdit(int row, int subItem, const TString<wchar_t>& text) override {
        ends.push_back(std::to_string(row) + ":" + std::to_string(subItem) + "=" + Text(text));
        return Text(text) != "refused";
    }
    void Fill(int rows) {
        // Names run VAR0, VAR1 and so on, and every second column starts as "value", so the tests
        // can use any row with the same expectations.
        for (int r = 0; r < rows; ++r) {
            int row = InsertItem(r, TString<wchar_t>(L"VAR") + TString<char>(std::to_string(r).c_str()).ToWide());
            SetItemText(row, 1, L"value");
            SetItemObject(row, new Object0());
        }
    }
    // The centre of a cell in viewport coordinates.
    QPoint Cell(int row, int subItem) const { return GetSubItemRect(row, subItem).center(); }

    bool lockNames = false;
    std::vector<std::string> ends;

private:
    class Object0 : public Object {
        KV_DECLARE_CLASS(Object0, Object)
    };
};

// The point is in viewport coordinates, so the event goes to the viewport and the row must be
// scrolled into view.
void Click(EditableList& list, int row, int subItem, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, list.Cell(row, subItem));
    QApplication::processEvents();
}

class CellEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before any click: a cell remembered from another test could make a first click
        // count as the second.
        CListViewEx::TEST_ResetLastClick();
        list = new EditableList(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list);
        other = new QLineEdit(&window);
        layout->addWidget(other);
        list->InitColumns();
        // Comes after InitColumns because it writes to column 1. Forty rows do not fit in the 240
        // pixel high window, which gives the scroll test a bar that can move.
        list->Fill(40);
        window.resize(360, 240);
        window.show();
        ASSERT_TRUE(widgettest::WaitFor([&] { return window.isVisible(); }));
        window.activateWindow();
        // The list starts with the focus, so handing it to the line edit later is a real change of
        // focus.
        list->setFocus();
        QApplication::processEvents();
    }
    void TearDown() override { CListViewEx::TEST_ResetLastClick(); }

    QWidget window;
    // Both widgets are children of window, which deletes them; the fixture only borrows the
    // pointers.
    EditableList* list = nullptr;
    QLineEdit* other = nullptr;
};

}  // namespace

TEST_F(CellEditor, ASecondClickOnTheSameCellOpensItWhateverTimePassed) {
    Click(*list, 3, 1);
    EXPECT_FALSE(list->IsEditing()) << "the first click selects the row";
    QTest::qWait(600);  // longer than a double-click interval
    Click(*list, 3, 1);
    ASSERT_TRUE(list->IsEditing());
    EXPECT_EQ(list->GetEditor()->text(), "value");
    EXPECT_EQ(list->GetEditor()->selectedText(), "value") << "the text is selected";
    Shot(&window, "cell-editor-open");
    // With two rows selected a second click does not open it.
    list->EndEdit(false);
    Click(*list, 5, 1);
    Click(*list, 6, 1, Qt::ControlModifier);  // 5 and 6
    Click(*list, 6, 1, Qt::ControlModifier);  // 5 alone: the clicked row is not selected
    // Row and column now match the previous click and the clicked row is selected, so the count of
    // two selected rows is what keeps the editor shut.
    Click(*list, 6, 1, Qt::ControlModifier);  // 5 and 6 again, the same cell as the last click
    EXPECT_EQ(list->GetSelectedItems().size(), 2u);
    EXPECT_FALSE(list->IsEditing());
}

TEST_F(CellEditor, TheVeryFirstClickOnAnEmptyFirstCellOpensIt) {
    // The cell held "VAR0". Emptied, it matches the reset click in row, column and text, so a
    // single click counts as the second one.
    list->SetItemText(0, 0, L"");
    list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Click(*list, 0, 0);
    EXPECT_TRUE(list->IsEditing()) << "the remembered click starts at row 0, column 0, empty";
}

TEST_F(CellEditor, EnterStoresTheTypedTextThroughTheHook) {
    Click(*list, 2, 1);
    Click(*list, 2, 1);
    ASSERT_TRUE(list->IsEditing());
    // The editor opens with its text selected, so typing replaces it: the result is "42" and not
    // "value42".
    QTest::keyClicks(list->GetEditor(), "42");
    QTest::keyClick(list->GetEditor(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(list->IsEditing());
    EXPECT_EQ(list->ends, std::vector<std::string>{"2:1=42"});
    EXPECT_EQ(Text(list->GetItemText(2, 1)), "42");
    // A text the hook refuses is not stored. (The cell's text changed since
    // the last click, so one click is not enough.)
    Click(*list, 2, 1);
    EXPECT_FALSE(list->IsEditing());
    Click(*list, 2, 1);
    ASSERT_TRUE(list->IsEditing());
    QTest::keyClicks(list->GetEditor(), "refused");
    // Key_Enter is the keypad's key, Key_Return above the main one; both have to commit.
    QTest::keyClick(list->GetEditor(), Qt::Key_Enter);
    QApplication::processEvents();
    EXPECT_EQ(Text(list->GetItemText(2, 1)), "42");
}

TEST_F(CellEditor, EscapeStoresTheTextTheCellHad) {
    Click(*list, 1, 1);
    Click(*list, 1, 1);
    ASSERT_TRUE(list->IsEditing());
    QTest::keyClicks(list->GetEditor(), "typed");
    QTest::keyClick(list->GetEditor(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(list->IsEditing());
    // Escape is not silent: the hook is called as for Enter, but with the old text instead of
    // "typed".
    EXPECT_EQ(list->ends, std::vector<std::string>{"1:1=value"}) << "committed with the text it had";
    EXPECT_EQ(Text(list->GetItemText(1, 1)), "value");
}

TEST_F(CellEditor, AClickElsewhereOrAScrollStoresWhatWasTyped) {
    Click(*list, 1, 1);
    Click(*list, 1, 1);
    QTest::keyClicks(list->GetEditor(), "elsewhere");
    // Losing the focus is what ends the edit here; no mouse event is sent to the line edit.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(list->IsEditing());
    EXPECT_EQ(Text(list->GetItemText(1, 1)), "elsewhere");

    Click(*list, 2, 1);
    Click(*list, 2, 1);
    ASSERT_TRUE(list->IsEditing());
    QTest::keyClicks(list->GetEditor(), "scrolled");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 3);
    QApplication::processEvents();
    EXPECT_FALSE(list->IsEditing());
    EXPECT_EQ(Text(list->GetItemText(2, 1)), "scrolled");
}

TEST_F(CellEditor, OpeningAnotherCellDropsTheFirstEditAndRefusalsOpenNothing) {
    Click(*list, 1, 1);
    Click(*list, 1, 1);
    QTest::keyClicks(list->GetEditor(), "lost");
    // Called directly, BeginEdit needs no earlier click on the cell. The editor moves from row 1
    // to row 4 and "lost" reaches neither the hook nor the cell.
    list->BeginEdit(4, 1);
    EXPECT_TRUE(list->IsEditing());
    EXPECT_TRUE(list->ends.empty()) << "the first edit is not stored";
    EXPECT_EQ(Text(list->GetItemText(1, 1)), "value");
    // The editor on row 4, column 1 is still open at this point, so the refused call has an edit
    // to close.
    list->lockNames = true;
    list->BeginEdit(4, 0);
    EXPECT_FALSE(list->IsEditing()) << "refused, and the open editor was closed without storing";
    EXPECT_TRUE(list->ends.empty());
    list->EndEdit(true);  // nothing open: nothing happens
    EXPECT_TRUE(list->ends.empty());
}

TEST_F(CellEditor, TextsAreCutTo511Characters) {
    std::wstring longText(600, L'x');
    list->SetItemText(3, 1, longText.c_str());
    list->BeginEdit(3, 1);
    ASSERT_TRUE(list->IsEditing());
    EXPECT_EQ(list->GetEditor()->text().size(), 511);
    // Moves the cursor behind the text and drops the selection. Without it "yyy" would replace the
    // selected text and leave 3 characters instead of testing the limit.
    QTest::keyClick(list->GetEditor(), Qt::Key_End);
    QTest::keyClicks(list->GetEditor(), "yyy");
    QTest::keyClick(list->GetEditor(), Qt::Key_Return);
    QApplication::processEvents();
    // The 600 characters were cut to 511 on opening and the three typed ones found no room, so
    // committing leaves the cell with 511.
    EXPECT_EQ(list->GetItemText(3, 1).GetLength(), 511u);
}

TEST(CellEditorInADialog, EnterAndEscapeEndTheEditAndPressNoButton) {
    // No fixture runs for this test, so it resets the remembered click itself.
    CListViewEx::TEST_ResetLastClick();
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new EditableList(&dialog);
    layout->addWidget(list);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    layout->addWidget(ok);
    int accepted = 0;
    // The button only counts its clicks and is not connected to accept, so a stray Enter would
    // show in accepted and leave the dialog open for the next round.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { ++accepted; });
    list->InitColumns();
    list->Fill(3);
    dialog.resize(320, 200);
    dialog.show();
    ASSERT_TRUE(widgettest::WaitFor([&] { return dialog.isVisible(); }));
    // Both rounds edit the same cell: Return stores "k" over "value", then Escape puts back that
    // "k".
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        list->BeginEdit(1, 1);
        ASSERT_TRUE(list->IsEditing());
        QTest::keyClicks(list->GetEditor(), "k");
        QTest::keyClick(list->GetEditor(), key);
        QApplication::processEvents();
        EXPECT_FALSE(list->IsEditing());
        EXPECT_TRUE(dialog.isVisible()) << "Escape did not cancel the dialog";
        EXPECT_EQ(accepted, 0) << "Enter did not press the default button";
        EXPECT_EQ(dialog.result(), 0);
    }
    Shot(&dialog, "cell-editor-dialog");
}
