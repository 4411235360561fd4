/*
 * Shows one pop-up rule in three edits and writes it back only when the input passes a check. The
 * constructor copies the rule's texts into the edits, and accept reads them back, so the edits are
 * the only working copy. The rule object is shared with the caller, who sees the new texts through
 * its own reference.
 */
#include "gui/dialogs/PopupRuleDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/editor/core/ProgramRules.h"
#include "gui/shell/DialogSupport.h"
#include "gui/shell/core/Prompter.h"

namespace {

// The id becomes the object name in decimal, which is the key accept uses to find the edit again.
QLineEdit* MakeEdit(QWidget* parent, int id, const TString<wchar_t>& text) {
    auto* edit = new QLineEdit(ToQString(text), parent);
    edit->setObjectName(QString::number(id));
    edit->setMinimumWidth(320);
    return edit;
}

}  // namespace

CPopupRuleDlg::CPopupRuleDlg(QWidget* owner, Ref<Sprocklet::Popup> popup)
    : QDialog(owner), CWindowEx(this, false), m_popup(popup) {
    setObjectName(QString::number(IDD));
    setWindowTitle("Popup Rule Editor");
    auto* text = new QLabel("Enter the window title or content to match, and the response to give.", this);
    text->setObjectName(QString::number(IDC_TEXT));
    auto* title = MakeEdit(this, IDC_TITLE, popup->Title);
    auto* content = MakeEdit(this, IDC_CONTENT, popup->Content);
    auto* response = MakeEdit(this, IDC_RESPONSE, popup->Response);
    auto* form = new QFormLayout();
    auto row = [&](const char* label, QLineEdit* edit) {
        auto* l = new QLabel(label, this);
        l->setBuddy(edit);
        form->addRow(l, edit);
    };
    row("&Title:", title);
    row("&Content:", content);
    row("&Response:", response);
    QHBoxLayout* buttons = OkCancelRow(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // Comes after the layout is filled, because the size hint is computed from its contents.
    setFixedSize(sizeHint());
}

void CPopupRuleDlg::accept() {
    auto text = [this](int id) { return FromQString(findChild<QLineEdit*>(QString::number(id))->text()); };
    TString<wchar_t> title = text(IDC_TITLE), content = text(IDC_CONTENT), response = text(IDC_RESPONSE);
    // A nonzero result is the id of the message to show. Returning here leaves the rule untouched,
    // since the three fields are assigned only after the check.
    if (unsigned message = program_rules::CheckPopupRule(title, content, response)) {
        MessageBoxId(message, 0, MB_ICONERROR);
        return;
    }
    m_popup->Title = title;
    m_popup->Content = content;
    m_popup->Response = response;
    QDialog::accept();
}

bool CPopupRuleDlg::Edit(QWidget* owner, Ref<Sprocklet::Popup> popup) {
    CPopupRuleDlg dialog(owner, popup);
    return dialog.exec() == QDialog::Accepted;
}
