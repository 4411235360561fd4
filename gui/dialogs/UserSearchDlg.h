// The user search dialog ("Select Users"): the user types a name, the server
// of the edited service looks it up among its accounts and its directory
// (remote method GetUserAccounts), and the user picks one of the accounts
// found. The text is sent as an LDAP filter value, escaped (a '*' that ends
// it is the only wildcard).
//
// Each control's objectName is its control id. User-interface thread only;
// the search itself runs on a worker thread of the dialog's own: while it
// is under way the dialog says so (and Search waits), and goes on answering.
#pragma once

#include <QDialog>
#include <memory>

#include "gui/shell/ListViewEx.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "gui/shell/core/RemoteWorker.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The result list: name, display name and comment of each account; each row
// holds its account.
class CUsersListView : public CListViewEx {
public:
    explicit CUsersListView(QWidget* parent);
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CUserSearchDlg : public QDialog, public CWindowEx {
public:
    enum Control { IDC_SEARCH_TEXT = 1049, IDC_SEARCH = 1004, IDC_USERS = 1051 };

    CUserSearchDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host);
    ~CUserSearchDlg() override;

    // The account chosen with OK; empty until then and after Cancel.
    Ref<Kestrevane::UserAccount> GetAccount() const { return m_account; }
    CUsersListView* GetList() const { return m_list; }

    // Runs the dialog modally over parent; the account chosen with OK, else
    // an empty reference.
    static Ref<Kestrevane::UserAccount> SelectUser(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                   const TString<wchar_t>& host);

    // Empties the list and asks the server (on the worker) for the accounts
    // it finds for the search text; they fill the list when the answer is
    // there. A fault of the server is shown; the list then stays empty.
    // Nothing while a search is under way.
    void OnSearch();
    bool IsSearching() const { return m_searching; }

    void accept() override;
    void reject() override;

private:
    void OnItemChanged();

    Ref<KestrevaneProxy> m_proxy;
    TString<wchar_t> m_host;
    Ref<Kestrevane::UserAccount> m_account;
    QLineEdit* m_searchEdit;
    QPushButton* m_search;
    QPushButton* m_ok;
    QLabel* m_busy;
    CUsersListView* m_list;
    bool m_searching = false;
    // Last, so it goes first: no answer of it reaches a dialog half gone.
    std::unique_ptr<RemoteWorker> m_worker;
};
