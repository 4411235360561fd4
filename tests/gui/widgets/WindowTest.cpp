// A resizable dialog with anchored controls, the window base's texts and
// boxes and its destruction rule, and the small controls: popup menus, wait
// cursors, owning arrays and the status line that ends in an ellipsis.
#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/shell/SmallControls.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/Strings.h"
#include "tests/gui/core/GuiTestSupport.h"
#include "tests/gui/widgets/WidgetTestSupport.h"

using widgettest::Shot;

namespace {

// A dialog laid out by hand and anchored as the application's dialogs are.
class AnchoredDialog : public QDialog, public CWindowEx {
public:
    // The false tells the window base that it does not own the window. The dialog is its own
    // window and lives on the test's stack, so a base that destroyed it would delete an object
    // already being destroyed.
    AnchoredDialog() : CWindowEx(this, false) {
        setWindowTitle("Anchored");
        resize(300, 200);
        // The object name carries the control's number, and nothing else here ties the two
        // together. It has to be set before GetDlgItem or AddAnchor is called with that number.
        auto make = [this](QWidget* w, int id, QRect r) {
            w->setObjectName(QString::number(id));
            w->setGeometry(r);
        };
        make(new QListWidget(this), 1000, QRect(10, 10, 280, 140));
        make(new QLabel("Status", this), 1001, QRect(10, 170, 80, 20));
        make(new QPushButton("OK", this), 1, QRect(120, 165, 80, 25));
        make(new QPushButton("Cancel", this), 2, QRect(210, 165, 80, 25));
        static_cast<QListWidget*>(GetDlgItem(1000))->addItems({"first", "second", "third"});
        // Anchored left and right, the list keeps both side margins and so changes its width;
        // anchored at the top alone, it keeps its height.
        AddAnchor(1000, Anchor::Top | Anchor::Left | Anchor::Right);
        AddAnchor(1001, Anchor::Bottom | Anchor::Left);
        AddAnchor(1, Anchor::Bottom | Anchor::Right);
        AddAnchor(2, Anchor::Top);                      // replaced by the next call
        AddAnchor(2, Anchor::Bottom | Anchor::Right);   // only these flags count
    }

protected:
    // The one place where the dialog lays its anchored controls out again. Qt holds back the
    // resize event of a hidden widget until it is shown, so the constructor's resize does not
    // reach this before the anchors are added.
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        ResizeAnchored();
    }
};

}  // namespace

TEST(AnchoredDialog, ControlsFollowTheResizeAndComeBack) {
    AnchoredDialog dialog;
    dialog.show();
    ASSERT_TRUE(widgettest::WaitFor([&] { return dialog.isVisible(); }));
    // The rectangles at 300 x 200. Each row below is compared with these and not with the row
    // before it, so a rounding or drift error that builds up would show.
    QRect ok = dialog.GetDlgItemRect(1), cancel = dialog.GetDlgItemRect(2), list = dialog.GetDlgItemRect(1000),
          status = dialog.GetDlgItemRect(1001);
    Shot(&dialog, "anchored-dialog-small");

    struct Row {
        // Offsets from the starting size, not steps: {200, 100} means 500 x 300, where OK moves
        // from (120, 165) to (320, 265). The closing {0, 0} has to bring every control back
        // exactly.
        int dw, dh;
    } rows[] = {{40, 30}, {200, 100}, {-50, -20}, {0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.dw) + "," + std::to_string(row.dh));
        dialog.resize(300 + row.dw, 200 + row.dh);
        QApplication::processEvents();
        EXPECT_EQ(dialog.GetDlgItemRect(1), ok.translated(row.dw, row.dh)) << "OK follows the bottom right";
        EXPECT_EQ(dialog.GetDlgItemRect(2), cancel.translated(row.dw, row.dh));
        // Only the right edge moves: with a width offset of 40 the list goes from 280 to 320 wide
        // and stays 140 high.
        EXPECT_EQ(dialog.GetDlgItemRect(1000), list.adjusted(0, 0, row.dw, 0)) << "the list grows in width only";
        EXPECT_EQ(dialog.GetDlgItemRect(1001), status.translated(0, row.dh));
        if (row.dw == 40) Shot(&dialog, "anchored-dialog-grown");
    }
    EXPECT_EQ(dialog.GetDlgItemRect(4711), QRect(0, 0, 0, 0));
    // Holds because the last row put the dialog back to 300 x 200.
    EXPECT_EQ(dialog.GetClientRect(), QRect(0, 0, 300, 200));
}

TEST(AnchoredDialog, TextsAndBoxesComeFromTheStringTable) {
    guitest::ScriptedPrompter prompter;
    // The answer is queued before the box is asked for, so no user is needed, and it comes back as
    // the result of MessageBoxId.
    prompter.answers.push_back(IDYES);
    AnchoredDialog dialog;
    // The text's id comes first and the caption's second: 147 is the question, 146 is "Confirm".
    EXPECT_EQ(dialog.MessageBoxId(147, 146, MB_ICONQUESTION | MB_YESNO), IDYES);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Are you sure you want to disconnect from the remote computer?");
    EXPECT_EQ(prompter.boxes[0].caption, "Confirm");
    EXPECT_EQ(prompter.boxes[0].type, MB_ICONQUESTION | MB_YESNO);
    // A caption id of 0 means no caption, which arrives as an empty text.
    dialog.MessageBoxId(147, 0, MB_OK);
    EXPECT_EQ(prompter.boxes[1].caption, "");
    dialog.SetWindowTextId(IDS_UPDATE_CHECK);
    EXPECT_EQ(dialog.windowTitle(), "Update Check");
    dialog.SetDlgItemTextId(1, IDS_START);
    EXPECT_EQ(static_cast<QPushButton*>(dialog.GetDlgItem(1))->text(), "Start");
}

TEST(WindowBase, DestroysItsWindowOnceAndNeverAgain) {
    // A QPointer turns null when its object is destroyed, so it can be asked about the window
    // after the owner has gone without touching freed memory.
    QPointer<QWidget> window = new QWidget();
    {
        CWindowEx owner(window, true);
    }
    EXPECT_TRUE(window.isNull()) << "destroyed with its owner";

    QPointer<QWidget> gone = new QWidget();
    {
        CWindowEx owner(gone, true);
        // The owner is still alive here and runs its destructor at the end of the block. It has to
        // notice that the window has gone, or the window would be deleted twice.
        delete gone.data();  // destroyed already: not destroyed again
    }
    EXPECT_TRUE(gone.isNull());

    QPointer<QWidget> kept = new QWidget();
    {
        CWindowEx user(kept, false);
    }
    EXPECT_FALSE(kept.isNull()) << "a window it does not own stays";
    // Nobody else owns this window, so the test deletes it.
    delete kept.data();
}

TEST(SmallControls, MenusOwnTheirSubMenusAndReturnTheChosenCommand) {
    QPointer<QMenu> sub;
    {
        CMenuEx empty;  // never received a menu: destroys nothing
        EXPECT_FALSE(empty.IsMenu());
        // Without a menu the call answers 0, the value for no command, and does not wait for a
        // choice.
        EXPECT_EQ(empty.TrackPopupMenu(QPoint(0, 0)), 0u);
    }
    QPointer<QMenu> main;
    {
        // The inner block ends the menu's life before the two null checks that follow it.
        CMenuEx menu;
        main = menu.CreatePopupMenu();
        menu.AppendItem(100, "&Read online");
        menu.AppendSeparator();
        QAction* checked = menu.AppendItem(10001, "Item\t03-Mar-2009", true);
        EXPECT_TRUE(checked->isChecked());
        // The returned wrapper belongs to the parent menu. The test fills it but must not delete
        // it.
        CMenuEx* more = menu.AppendSubMenu("More");
        more->AppendItem(7, "Seven");
        sub = more->GetMenu();
        // The popup answers the chosen command: choose the second item.
        QTimer::singleShot(50, [&] {
            // TrackPopupMenu does not return until the popup closes, so this runs from a timer
            // armed beforehand. A failed ASSERT_TRUE leaves just the lambda, not the test.
            QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_TRUE(shown);
            Shot(shown, "news-style-menu");
            shown->setActiveAction(checked);
            QTest::keyClick(shown, Qt::Key_Return);
        });
        EXPECT_EQ(menu.TrackPopupMenu(QPoint(20, 20)), 10001u);
    }
    EXPECT_TRUE(main.isNull());
    EXPECT_TRUE(sub.isNull()) << "sub-menus go with their owner";
}

TEST(SmallControls, WaitCursorsNestAndRestoreInReverse) {
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    // A cursor of another shape lies underneath, so restoring it can be told apart from merely
    // clearing the wait cursor.
    QApplication::setOverrideCursor(Qt::IBeamCursor);
    {
        CCursorEx outer;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            CCursorEx inner;
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        // The inner guard took back just its own cursor; the outer one still holds.
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor) << "the first cursor again";
    // Removes the test's own cursor, without which the null check at the end could not hold.
    QApplication::restoreOverrideCursor();
    try {
        CCursorEx guard;
        // Unwinding runs the guard's destructor before the handler is entered.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "an error leaves no wait cursor";
}

TEST(SmallControls, PointerArraysDeleteOnlyWhatTheyOwn) {
    int released = 0;
    auto* a = new widgettest::Tracked(&released);
    auto* b = new widgettest::Tracked(&released);
    {
        PtrArray<widgettest::Tracked> borrowed(false);
        borrowed.Add(a);
        EXPECT_TRUE(borrowed.IsKindOf("ptrarray"));
    }
    // Zero also means that a is still alive, which the next block needs when it adds the same
    // pointer to the owning array.
    EXPECT_EQ(released, 0);
    {
        PtrArray<widgettest::Tracked> owned(true);
        owned.Add(a);
        owned.Add(b);
    }
    // One release for each object: a was in both arrays but is deleted once.
    EXPECT_EQ(released, 2);
}

// A status line narrower than its text: the text ends in an ellipsis
// instead of being cut mid-word, and the whole text is the label's tooltip
// and its accessible description (its name is the whole text in any case);
// a text that fits has neither. The label asks for no more room than an
// ellipsis, so a narrow window keeps what is beside it.
TEST(SmallControls, AStatusLineTooNarrowEndsInAnEllipsisWithItsWholeTextAsTipAndDescription) {
    const QString longText =
        "No connection could be made: check the server's address and port (is its service running?)";
    struct Row {
        const char* what;
        QString text;
        int width;
        bool elided;
    } rows[] = {
        {"a short text fits", "Logging on to the server...", 400, false},
        {"a long text in a narrow line", longText, 300, true},
        {"the same text with room enough", longText, 900, false},
        {"and narrow again", longText, 250, true},
        {"no text", "", 100, false},
    };
    // One label serves all rows, so each row also checks that nothing is left from the one before,
    // such as a tooltip after the text fits again.
    CElidedLabel label;
    label.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        label.resize(row.width, label.sizeHint().height());
        // Rows two to four set the same text at widths 300, 900 and 250. The result has to follow
        // the width even though the text has not changed.
        label.SetText(row.text);
        QApplication::processEvents();
        EXPECT_EQ(label.IsElided(), row.elided);
        QString shown = label.ShownText();
        EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&label);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), row.text);
        if (row.elided) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // Without its last character, the ellipsis, the shown text must be an unaltered
            // beginning of the whole text.
            EXPECT_TRUE(row.text.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_EQ(label.toolTip(), row.text);
            EXPECT_EQ(face->text(QAccessible::Description), row.text);
        } else {
            EXPECT_EQ(shown, row.text);
            EXPECT_EQ(label.toolTip(), "");
            EXPECT_EQ(face->text(QAccessible::Description), "");
        }
        if (row.elided && row.width == 300) Shot(&label, "status-line-elided");
    }
    EXPECT_LT(label.minimumSizeHint().width(), 40);
}
