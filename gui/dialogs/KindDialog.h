// The shape shared by the editor's sub-dialogs (action, event, rotation,
// output and schedule editors): a kind combo, one page per kind below it,
// built once when the dialog opens and each holding its own copy of the
// edited object, and OK (1086) and Cancel (2) anchored to the bottom right.
// Choosing a kind hides the page shown, places the chosen one below the
// combo (shifted left when it would pass the right edge) and changes the
// dialog's height so that the buttons follow the page.
//
// No button is a default button: Enter never closes a dialog unless the
// focus is on OK. Escape and the close box are Cancel. The dialogs end
// with 1086 (OK) or 2 (Cancel) as their result.
//
// Also here: the data exchange of the pages' number fields (a text that is
// no number beeps and takes the focus; a number out of range is refused
// silently).
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <vector>

#include "gui/dialogs/core/DialogRules.h"
#include "gui/shell/ListViewEx.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "model/Definition.h"

class QComboBox;
class QLabel;
class QPushButton;

enum : int { IDC_KIND_OK = 1086, IDC_KIND_CANCEL = 2 };

// A page of a sub-dialog: a child of fixed size, hidden until its kind is
// chosen. It holds its own copy of the edited object.
class CSubPage : public QWidget, public CWindowEx {
public:
    CSubPage(QWidget* parent, int width, int height);
    // Controls into the page's object; false keeps the dialog open (the
    // page has beeped and focused the control, or shown its message).
    virtual bool Save() = 0;

    QRect GetRect() const { return geometry(); }
    void Move(const QPoint& topLeft) { move(topLeft); }
    void Show() { show(); }
    void Hide() { hide(); }
};

// A page without options: a single line saying so.
class CNoOptionsPage : public CSubPage {
public:
    CNoOptionsPage(QWidget* parent, const QString& text);
    bool Save() override { return true; }
};

class CKindDialog : public QDialog, public CWindowEx {
public:
    QComboBox* GetKindCombo() const { return m_combo; }
    CSubPage* GetShownPage() const { return m_shown; }
    const std::vector<CSubPage*>& GetPages() const { return m_pages; }

    void reject() override;

protected:
    // width: the dialog's width; top: where the kind row starts; comboId: the
    // combo's control id; gap: pixels between the combo's bottom and the
    // page; extraBelow: pixels between the page's bottom and OK's top.
    CKindDialog(QWidget* parent, const QString& title, const QString& kindLabel, int comboId, int width, int top,
                int gap, int extraBelow);

    // Appends a page (hidden) in kind-table order.
    void AddPage(CSubPage* page);
    // Fills the combo from the kind table, selects the entry whose data is
    // selectedData and shows its page; then registers the anchors of the
    // combo and the buttons. Call last in the derived constructor.
    void FinishKinds(const std::vector<DialogRules::KindEntry>& kinds, int selectedData);
    // Hides the page shown, shows the page at the combo's index and follows
    // it with the dialog's height.
    virtual void OnTypeChanged();
    // OK: true ends the dialog with 1086.
    virtual bool OnOk() = 0;
    // Gives the dialog a new height and puts OK and Cancel at its bottom
    // right (before the anchors are registered).
    void SetInitialHeight(int height);

    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QComboBox* m_combo;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    int m_gap;
    int m_extraBelow;
    std::vector<CSubPage*> m_pages;
    CSubPage* m_shown = nullptr;
};

// Every button of the window: never a default button.
void ClearDefaultButtons(QWidget* window);

// ---- data exchange of number fields ----

// Loads (save false) the value as decimal text, or saves the text as an
// unsigned number in min..max.
bool DdxUnsigned(QLineEdit* edit, uint32_t& value, uint64_t min, uint64_t max, bool save);
// The same for a signed 32-bit number (a sign allowed).
bool DdxSigned(QLineEdit* edit, int32_t& value, int64_t min, int64_t max, bool save);
