// The "Notification Accounts" page of the definition editor: the accounts
// through which a runner service sends its e-mail notifications (Settings,
// Notifications, Accounts). Accounts are created and changed in the Account
// Editor; an account that a send-e-mail action uses is not deleted (the page
// says which), and renaming an account renames it in the actions that use
// it (the Account Editor does that when it saves).
//
// Created, changed and deleted accounts live in the list's rows until the
// page saves, which writes a new accounts list in row order.
//
// User-interface thread only.
#pragma once

#include "gui/editor/ListPage.h"
#include "gui/shell/ListViewEx.h"
#include "model/Settings.h"

class QTabWidget;

// The e-mail accounts: "Account Name" and "Outgoing Server"; each row holds
// its account; rows are kept in ascending order of their name.
class CEmailListView : public CListViewEx {
public:
    explicit CEmailListView(QWidget* parent) : CListViewEx(parent) {}
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPageSettingsNotifications : public CListPage {
    KV_DECLARE_CLASS(CPropPageSettingsNotifications, CListPage)
public:
    enum { IDD = 206, IDC_GROUP = 65535 };
    CPropPageSettingsNotifications() : CListPage(IDD, ListMap::CreateModifyDelete) {}

    CEmailListView* List() const { return m_list; }

    // Shows the account in the row of old (or of the account itself), or in
    // a new row; the row.
    int SetAccountRow(CListViewEx* list, Ref<Sprocklet::AbstractAccount> account,
                      Ref<Sprocklet::AbstractAccount> old = Ref<Sprocklet::AbstractAccount>());

protected:
    void CreateControls(QWidget* window) override;
    void InitList(CListViewEx* list) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;
    void OnCreateNew() override;
    void OnModify() override;
    void OnDelete() override;
    void OnItemActivate(CListViewEx* list, int row) override;

private:
    QTabWidget* m_tabs = nullptr;
    CEmailListView* m_list = nullptr;
    // Whether an account was created, changed or deleted since the page
    // loaded; an unchanged list leaves the definition's list (and its order)
    // as it was.
    bool m_changed = false;
};
