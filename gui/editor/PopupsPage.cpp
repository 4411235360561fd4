#include "gui/editor/PopupsPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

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
    : CPropertyPage(IDD, ListMap::CreateModifyDelete), m_program(program) {}

void CPropPageProgramPopups::CreateControls(QWidget* window) {
    auto* group = new QGroupBox("Popup Handling", window);
    m_list = new CPopupsListView(group);
    m_list->setObjectName(QString::number(IDC_LIST));
    auto button = [group](int id, const char* text, bool enabled) { return ListButton(group, id, text, enabled); };
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(button(IDC_LIST_CREATE, "Create New", true));
    buttons->addWidget(button(IDC_LIST_MODIFY, "Modify", false));
    buttons->addWidget(button(IDC_LIST_DELETE, "Delete", false));
    buttons->addStretch(1);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(m_list, 1);
    inner->addLayout(buttons);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(group);
}

void CPropPageProgramPopups::OnInitDialog() {
    m_list->InitColumns();
    WatchList(m_list);
    Load();
}

int CPropPageProgramPopups::SetPopupRow(Ref<Sprocklet::Popup> popup) {
    int row = -1;
    for (int i = 0; i < m_list->GetItemCount() && row < 0; ++i)
        if (m_list->GetItemData(i) == popup.Get()) row = i;
    if (row < 0) row = m_list->InsertItem(m_list->GetItemCount(), TString<wchar_t>());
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
    Ref<Sprocklet::Popups> popups = Sprocklet::Popups::Create(m_program.Get());
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        Object* object = m_list->GetItemData(row);
        if (!object || !object->IsKindOf("Popup")) continue;
        Ref<Sprocklet::Popup> popup(static_cast<Sprocklet::Popup*>(object));
        popup->SetOwner(popups.Get());
        popups->Add(popup);
    }
    m_program->SetPopups(popups);
}

void CPropPageProgramPopups::OnItemActivate(CListViewEx*, int) { OnModify(); }

void CPropPageProgramPopups::OnCreateNew() {
    Ref<Sprocklet::Popup> popup = new Sprocklet::Popup();
    if (CPopupRuleDlg::Edit(Window(), popup)) SetPopupRow(popup);
}

void CPropPageProgramPopups::OnModify() {
    std::vector<int> selected = m_list->GetSelectedItems();
    if (selected.size() != 1) return;
    Object* object = m_list->GetItemData(selected[0]);
    if (!object || !object->IsKindOf("Popup")) return;
    Ref<Sprocklet::Popup> popup(static_cast<Sprocklet::Popup*>(object));
    if (CPopupRuleDlg::Edit(Window(), popup)) SetPopupRow(popup);
}

void CPropPageProgramPopups::OnDelete() {
    auto* window = dynamic_cast<CWindowEx*>(Window());
    int answer = window ? window->MessageBoxId(IDS_POPUP_DELETE_CONFIRM, IDS_CONFIRM_DELETE_CAPTION,
                                               MB_YESNO | MB_ICONQUESTION)
                        : IDNO;
    if (answer == IDYES) m_list->DeleteSelectedItems();
}
