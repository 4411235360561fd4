/*
 * Lets the user search a server's accounts by name and pick one. SelectUser runs the dialog
 * modally; Search hands the remote call to a worker, and the closure that the call returns fills
 * the list. Each row carries its account object, a selected row enables OK, and accept copies that
 * row's account into m_account for GetAccount. The flag m_searching spans the time from posting a
 * search to its completion and keeps a second one from starting. The worker part uses copies made
 * beforehand; the widgets are touched only before the call and in the completion.
 */
#include "gui/dialogs/UserSearchDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Framework/Debug.h"
#include "gui/editor/core/AccountPageStrings.h"
#include "gui/editor/core/AccountRules.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "net/CaughtError.h"
#include "net/xmlrpc/Message.h"

using namespace AccountPageText;

CUsersListView::CUsersListView(QWidget* parent) : CListViewEx(parent) {
    setSelectionMode(SingleSelection);
    setRootIsDecorated(false);
}

std::vector<Ref<ListViewColumn>> CUsersListView::GetColumns() {
    // The order fixes the column numbers that OnSearch writes to: the name is column 0, FullName 1
    // and Comment 2. The widths are shares of the whole and add up to 1.
    return {new ListViewColumn(LoadResourceString(IDS_COLUMN_NAME), 0.2f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_DISPLAY_NAME), 0.4f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_COMMENT), 0.4f)};
}

CUserSearchDlg::CUserSearchDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host)
    : QDialog(parent), CWindowEx(this, false), m_proxy(proxy), m_host(host) {
    setObjectName("215");
    setWindowTitle("Select Users");
    // A caption without system menu or close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* label = new QLabel("Search &For:", this);
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setObjectName(QString::number(IDC_SEARCH_TEXT));
    label->setBuddy(m_searchEdit);
    auto* search = m_search = new QPushButton("&Search", this);
    search->setObjectName(QString::number(IDC_SEARCH));
    // Without this, Search would become the default button whenever it has the focus, and Enter
    // would no longer go to OK.
    search->setAutoDefault(false);
    m_list = new CUsersListView(this);
    m_list->setObjectName(QString::number(IDC_USERS));
    m_list->setAccessibleName("Users found");
    m_list->InitColumns();
    m_busy = new QLabel(this);
    m_busy->setObjectName("SearchBusy");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName("1");
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(search, &QPushButton::clicked, this, [this] { OnSearch(); });
    // Needs m_list and its selection model to exist already. The connection belongs to this
    // selection model, so giving the list another model later would leave OK out of step with the
    // selection.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnItemChanged(); });

    auto* top = new QHBoxLayout();
    top->addWidget(label);
    top->addWidget(m_searchEdit, 1);
    top->addWidget(search);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(m_busy, 1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    resize(560, 320);
}

// The posted closures hold a bare this and use the child widgets, so the worker has to go before
// the QDialog part deletes those children.
CUserSearchDlg::~CUserSearchDlg() {
    // A search still under way answers nobody.
    m_worker.reset();
}

void CUserSearchDlg::OnSearch() {
    // The disabled button alone does not prevent a second search, because OnSearch is public and
    // can be called directly.
    if (m_searching) return;
    TString<wchar_t> filter = AccountRules::UserSearchFilter(FromQString(m_searchEdit->text()));
    m_list->DeleteAllItems();
    // Clearing the list selects nothing any more, which the selection
    // notifications do not say.
    OnItemChanged();
    // Leaves before the busy state is set: without a post there would be no completion to clear it
    // again. The list is empty and OK disabled by then.
    if (!m_proxy) return;
    m_searching = true;
    m_search->setEnabled(false);
    m_busy->setText("Searching...");
    setCursor(Qt::BusyCursor);
    if (!m_worker) m_worker = std::make_unique<RemoteWorker>(this);
    // Copies for the worker, so that the remote call reads no member of the dialog from the other
    // thread.
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    m_worker->Post([this, proxy, host, filter]() -> RemoteWorker::Completion {
        Ref<ObjArray<Ref<Kestrevane::UserAccount>>> accounts;
        TString<wchar_t> fault;
        bool faulted = false;
        try {
            accounts = proxy->GetUserAccounts(host, filter, 0);
        } catch (Ref<Net::XMLRPC::Exception>& e) {
            fault = e->GetFaultString();
            faulted = true;
        } catch (const BaseRef&) {
            // The user is told that it failed; the log keeps why.
            Debug::Print(L"Searching the users of '%ls' failed: %ls", host.GetString(),
                         Net::CaughtErrorText().GetString());
            fault = L"The server's answer could not be read.";
            faulted = true;
        }
        // The busy state is undone first, on success and failure alike, so the dialog is usable
        // again before the message box appears.
        return [this, accounts, fault, faulted] {
            m_searching = false;
            m_search->setEnabled(true);
            m_busy->clear();
            unsetCursor();
            if (faulted) MessageBox(fault, L"Select Users", MB_ICONERROR);
            // After a fault accounts is empty, and the loop does not run. Empty entries are
            // skipped, so the row comes from InsertItem and not from i: an account, an empty entry
            // and another account fill rows 0 and 1.
            for (uint32_t i = 0; accounts && i < accounts->GetCount(); ++i) {
                Ref<Kestrevane::UserAccount> account = (*accounts)[i];
                if (!account) continue;
                int row = m_list->InsertItem(m_list->GetItemCount(), account->Name);
                m_list->SetItemText(row, 1, account->FullName);
                m_list->SetItemText(row, 2, account->Comment);
                m_list->SetItemObject(row, account.Get());
            }
            OnItemChanged();
        };
    });
}

void CUserSearchDlg::OnItemChanged() { m_ok->setEnabled(!m_list->GetSelectedItems().empty()); }

void CUserSearchDlg::accept() {
    // The class name is checked before the static_cast, since a row's data is a plain Object. If
    // no single account row is selected, m_account stays as it was and the dialog still closes as
    // accepted, so a caller has to expect an empty reference even after OK.
    std::vector<int> selected = m_list->GetSelectedItems();
    if (selected.size() == 1) {
        Object* object = m_list->GetItemData(selected[0]);
        if (object && object->IsKindOf("UserAccount"))
            m_account = Ref<Kestrevane::UserAccount>(static_cast<Kestrevane::UserAccount*>(object));
    }
    QDialog::accept();
}

void CUserSearchDlg::reject() {
    m_account = Ref<Kestrevane::UserAccount>();
    QDialog::reject();
}

Ref<Kestrevane::UserAccount> CUserSearchDlg::SelectUser(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                        const TString<wchar_t>& host) {
    // The dialog lives on the stack; the returned reference keeps the chosen account alive after
    // it is gone.
    CUserSearchDlg dialog(parent, proxy, host);
    if (dialog.exec() != QDialog::Accepted) return Ref<Kestrevane::UserAccount>();
    return dialog.GetAccount();
}
