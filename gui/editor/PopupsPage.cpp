/*
 * Lists a program's pop-up rules and edits them through the rule dialog. Loading, creating and
 * modifying all go through SetPopupRow, which finds a rule's row by the rule object or appends
 * one. The rows are the page's working state: deleting touches only them, and SaveModel builds a
 * fresh rule list from them for the program.
 */
#include "gui/editor/PopupsPage.h"


#include "gui/dialogs/PopupRuleDlg.h"
#include "gui/editor/core/ProgramStrings.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

using namespace program_strings;

std::vector<Ref<ListViewColumn>> CPopupsListView::GetColumns() {
    return {new ListViewColumn(LoadResourceString(IDS_COLUMN_TITLE), 0.35f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_CONTENT), 0.35f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_RESPONSE), 0.30f)};
}

CPropPageProgramPopups::CPropPageProgramPopups(Ref<Sprocklet::Program> program)
    : CListPage(IDD, ListMap::CreateModifyDelete), m_program(program) {}

void CPropPageProgramPopups::CreateControls(QWidget* window) {
    m_list = CreateList<CPopupsListView>(window, "Popup Handling", IDC_LIST,
                                         {{IDC_LIST_CREATE, "Create New", true},
                                          {IDC_LIST_MODIFY, "Modify", false},
                                          {IDC_LIST_DELETE, "Delete", false},
                                          kListStretch});
}

// The texts are copies, so this must run again after each edit of the rule. Attaching the object
// is what lets the next call find the same row instead of adding another.
int CPropPageProgramPopups::SetPopupRow(Ref<Sprocklet::Popup> popup) {
    int row = RowFor(m_list, popup.Get());
    m_list->SetItemText(row, 0, popup->Title);
    m_list->SetItemText(row, 1, popup->Content);
    m_list->SetItemText(row, 2, popup->Response);
    m_list->SetItemObject(row, popup.Get());
    return row;
}

void CPropPageProgramPopups::LoadModel(Ref<Sprocklet::Daemon>) {
    Ref<Sprocklet::Popups> popups = m_program->GetPopups();
    for (uint32_t i = 0; popups && i < popups->GetCount(); ++i)
        if (Ref<Sprocklet::Popup> popup = popups->ItemAt(i)) SetPopupRow(popup);
}

void CPropPageProgramPopups::SaveModel(Ref<Sprocklet::Daemon>) {
    // A program that had no rules and still has none keeps having no list,
    // so a definition saved untouched stays the same text.
    if (!m_program->GetPopups() && m_list->GetItemCount() == 0) return;
    // Reached also when the last rule was deleted: the program had a list, so an empty one
    // replaces it and the old rules do not survive.
    Ref<Sprocklet::Popups> popups = Sprocklet::Popups::Create(m_program.Get());
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        Ref<Sprocklet::Popup> popup = RowObject<Sprocklet::Popup>(m_list, row);
        if (!popup) continue;
        // The rule may still name the replaced list as its owner, or none if it was just created,
        // so it is given the new list before it is added.
        popup->SetOwner(popups.Get());
        popups->Add(popup);
    }
    m_program->SetPopups(popups);
}

void CPropPageProgramPopups::OnItemActivate(CListViewEx*, int) { OnModify(); }

// The rule gets a row only when the dialog is accepted; on cancel the last reference goes and the
// rule with it.
void CPropPageProgramPopups::OnCreateNew() {
    Ref<Sprocklet::Popup> popup = new Sprocklet::Popup();
    if (CPopupRuleDlg::Edit(Window(), popup)) SetPopupRow(popup);
}

// The dialog works on the very object the row holds, so SetPopupRow finds that row again and
// refreshes its texts in place.
void CPropPageProgramPopups::OnModify() {
    int row = OnlySelected(m_list);
    Ref<Sprocklet::Popup> popup = row >= 0 ? RowObject<Sprocklet::Popup>(m_list, row) : Ref<Sprocklet::Popup>();
    if (popup && CPopupRuleDlg::Edit(Window(), popup)) SetPopupRow(popup);
}

void CPropPageProgramPopups::OnDelete() {
    if (Confirmed(IDS_POPUP_DELETE_CONFIRM, IDS_CONFIRM_DELETE_CAPTION, true)) m_list->DeleteSelectedItems();
}
