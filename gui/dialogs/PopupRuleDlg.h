// The pop-up rule dialog: the Title and Content a program's pop-up window
// is matched by, and the Response given to it. The rule is written only when
// OK accepts the input (a Title or a Content, and a Response).
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "gui/shell/WindowEx.h"
#include "model/Environment.h"

class CPopupRuleDlg : public QDialog, public CWindowEx {
public:
    enum { IDD = 238, IDC_TEXT = 1072, IDC_TITLE = 1106, IDC_CONTENT = 1107, IDC_RESPONSE = 1086 };

    // The dialog over owner on the rule, its fields put into the edits.
    CPopupRuleDlg(QWidget* owner, Ref<Sprocklet::Popup> popup);

    // Runs the dialog modally; true when OK wrote the rule.
    static bool Edit(QWidget* owner, Ref<Sprocklet::Popup> popup);

    // OK: the texts as typed; both Title and Content empty, or an empty
    // Response, is refused with a message and the dialog stays open.
    void accept() override;

private:
    Ref<Sprocklet::Popup> m_popup;
};
