/*
 * Shows the notification accounts in a list on a tab and keeps every change in the rows until the
 * page is saved. LoadModel walks from the daemon's definition down to its accounts and passes each
 * to SetAccountRow, which also takes the results of the account dialog. Creating, modifying and
 * deleting set m_changed, and SaveModel builds a new accounts list from the rows only when that
 * flag is set. Because loading sorts the rows by name, the flag also keeps a mere visit to the
 * page from reordering the stored accounts.
 */
#include "gui/editor/NotificationsPage.h"

#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/dialogs/AccountDlg.h"
#include "gui/editor/core/AccountPageStrings.h"
#include "gui/editor/core/NotificationRules.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "platform/textconv.h"

using namespace AccountPageText;

std::vector<Ref<ListViewColumn>> CEmailListView::GetColumns() {
    return {new ListViewColumn(LoadResourceString(IDS_COLUMN_ACCOUNT_NAME), 0.4f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_OUTGOING_SERVER), 0.6f)};
}

// The group's content is the tab widget rather than the list itself, so CreateList does not fit
// here. SetPageList must therefore be called by hand, or OnInitDialog would have no list to
// prepare and load.
void CPropPageSettingsNotifications::CreateControls(QWidget* window) {
    QGroupBox* group = ListGroup(PageLayout(window), "Notification Accounts", IDC_GROUP);
    m_tabs = new QTabWidget(group);
    m_list = new CEmailListView(m_tabs);
    FillGroup(group, m_tabs,
              {kListStretch, {IDC_LIST_CREATE, "Create New", true}, {IDC_LIST_MODIFY, "Modify", false},
               {IDC_LIST_DELETE, "Delete", false}});
    SetPageList(m_list);
}

// The list becomes a tab only here, after its columns exist. The parameter is ignored because the
// page's only list is m_list.
void CPropPageSettingsNotifications::InitList(CListViewEx*) {
    m_list->setRootIsDecorated(false);
    m_list->InitColumns();
    m_tabs->addTab(m_list, "Email Accounts");
    m_tabs->setCurrentIndex(0);
}

int CPropPageSettingsNotifications::SetAccountRow(CListViewEx* list, Ref<Sprocklet::AbstractAccount> account,
                                                  Ref<Sprocklet::AbstractAccount> old) {
    if (!account) return -1;
    // After an edit the row still holds the old object while the dialog may have returned another
    // one, so the search goes by old when it is given. Without it the account itself is sought,
    // which finds a row on a repeated call.
    Object* wanted = old ? static_cast<Object*>(old.Get()) : static_cast<Object*>(account.Get());
    int row = -1;
    for (int r = 0; r < list->GetItemCount() && row < 0; ++r)
        if (list->GetItemData(r) == wanted) row = r;
    bool email = platform::text::CompareAsciiNoCase(account->GetClassName(), "EmailAccount") == 0;
    // This pointer may be used only where email is true; for another class of account the cast
    // does not describe the object.
    auto* mail = static_cast<Sprocklet::EmailAccount*>(account.Get());
    if (row < 0) {
        // A new row goes where the list's ascending order of names puts it.
        TString<wchar_t> name = email ? mail->Name : TString<wchar_t>();
        // Names are compared without regard to case, and equal names are passed over, so a new row
        // follows its equals. With rows Alpha, beta, Gamma, a new Beta passes Alpha and beta,
        // stops at Gamma and is inserted at index 2. A row that was found is rewritten where it
        // stands.
        row = 0;
        while (row < list->GetItemCount() && list->GetItemText(row, 0).CompareNoCase(name.GetString()) <= 0) ++row;
        row = list->InsertItem(row, TString<wchar_t>());
    }
    if (email) {
        list->SetItemText(row, 0, mail->Name);
        list->SetItemText(row, 1, mail->SmtpServer);
    }
    list->SetItemObject(row, account.Get());
    return row;
}

// Any link of the chain from daemon to accounts may be missing, and the list then stays empty. The
// rows are cleared first so that loading again does not mix old and new accounts.
void CPropPageSettingsNotifications::LoadModel(Ref<Sprocklet::Daemon> daemon) {
    m_list->DeleteAllItems();
    m_changed = false;
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    Ref<Sprocklet::Settings> settings = definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
    Ref<Sprocklet::Notifications> notifications =
        settings ? settings->GetNotifications() : Ref<Sprocklet::Notifications>();
    Ref<Sprocklet::Accounts> accounts = notifications ? notifications->GetAccounts() : Ref<Sprocklet::Accounts>();
    for (uint32_t i = 0; accounts && i < accounts->GetCount(); ++i) SetAccountRow(m_list, accounts->ItemAt(i));
}

void CPropPageSettingsNotifications::SaveModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    Ref<Sprocklet::Settings> settings = definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
    // Rows are in name order, not stored order: accounts stored as Zed, Amy are shown as Amy, Zed.
    // Writing them back unasked would change the definition.
    if (!settings || !m_changed) return;
    Ref<Sprocklet::Notifications> notifications = settings->GetNotifications();
    // A definition without notifications gets them only now, when there is a change to store.
    if (!notifications) {
        notifications = Sprocklet::Notifications::Create(settings.Get());
        settings->SetNotifications(notifications);
    }
    Ref<Sprocklet::Accounts> accounts = Sprocklet::Accounts::Create(notifications.Get());
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        if (Ref<Sprocklet::AbstractAccount> account = RowObject<Sprocklet::AbstractAccount>(m_list, row))
            accounts->Add(account);
    }
    notifications->SetAccounts(accounts);
    m_changed = false;  // the definition now holds the rows
}

void CPropPageSettingsNotifications::OnCreateNew() {
    Ref<Sprocklet::AbstractAccount> account = CAccountDlg::CreateAccount(Window(), GetProxy(), GetHost(), GetDaemon());
    if (!account) return;
    SetAccountRow(m_list, account);
    m_changed = true;
}

// Works on a single selected row only; with none or several selected, old stays empty and nothing
// happens.
void CPropPageSettingsNotifications::OnModify() {
    int row = OnlySelected(m_list);
    Ref<Sprocklet::AbstractAccount> old =
        row >= 0 ? RowObject<Sprocklet::AbstractAccount>(m_list, row) : Ref<Sprocklet::AbstractAccount>();
    if (!old) return;
    Ref<Sprocklet::AbstractAccount> edited =
        CAccountDlg::EditAccount(Window(), GetProxy(), GetHost(), GetDaemon(), old);
    if (!edited) return;
    SetAccountRow(m_list, edited, old);
    m_changed = true;
}

void CPropPageSettingsNotifications::OnItemActivate(CListViewEx*, int) { OnModify(); }

void CPropPageSettingsNotifications::OnDelete() {
    if (GetPrompter().MessageBox(LoadResourceString(IDS_ACCOUNTS_DELETE_CONFIRM),
                                 LoadResourceString(IDS_CONFIRM_DELETE_CAPTION),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    Ref<Sprocklet::Daemon> daemon = GetDaemon();
    Sprocklet::Definition* definition = daemon ? daemon->GetDefinition().Get() : nullptr;
    // The loop runs over a copy of the selection, so deselecting a row inside it does not disturb
    // the walk. For each account in use, OK spares that row and goes on, while Cancel ends the
    // whole deletion before any row is gone. With three rows selected and the middle one in use,
    // OK leaves the other two to be deleted.
    for (int row : m_list->GetSelectedItems()) {
        Object* object = m_list->GetItemData(row);
        if (!object || !object->IsKindOf("AbstractAccount")) continue;
        auto* account = static_cast<Sprocklet::AbstractAccount*>(object);
        if (!NotificationRules::FindAccountUser(definition, account)) continue;
        TString<wchar_t> name = m_list->GetItemText(row, 0);
        int answer = GetPrompter().MessageBox(FormatResourceString(IDS_ACCOUNT_IN_USE, name.GetString()),
                                              LoadResourceString(IDS_DELETE_ERROR), MB_OKCANCEL | MB_ICONWARNING);
        if (answer == IDCANCEL) return;
        // State 0 under the mask LVIS_SELECTED clears the selection, which keeps the row out of
        // DeleteSelectedItems below.
        m_list->SetItemState(row, 0, LVIS_SELECTED);
    }
    // Every selected account may have been spared; the page then does not count as changed.
    if (m_list->GetSelectedItems().empty()) return;
    m_list->DeleteSelectedItems();
    m_changed = true;
    UpdateListButtons(m_list);
}
