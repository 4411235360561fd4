// The "Account Editor": creates or changes one notification account of a
// service. It holds one typed page per kind of account behind the type combo
// (one kind exists: the e-mail account) and returns a new object on OK; the
// account it was given is never changed.
//
// The e-mail account page edits the account name and the SMTP server with
// its port (the server alone when the port is 25, else "server:port"). When
// it saves, every send-e-mail action of the service that named the account
// by its old name (ignoring case) takes the new name.
//
// Each control's objectName is its control id. User-interface thread only.
#pragma once

#include <QDialog>
#include <vector>

#include "gui/editor/PropertyPage.h"
#include "gui/shell/WindowEx.h"
#include "model/Settings.h"

class QComboBox;
class QVBoxLayout;

class CAccountPropPageEmail : public CModelPropertyPage<Sprocklet::EmailAccount, Sprocklet::AbstractAccount> {
    KV_DECLARE_CLASS(CAccountPropPageEmail, CPropertyPage)
public:
    enum { IDD = 254, IDC_NAME = 1131, IDC_SERVER = 1058, IDC_PORT = 1125 };
    explicit CAccountPropPageEmail(Ref<Sprocklet::AbstractAccount> account);

    // The exchange from the controls (false when a value is not taken),
    // then the renaming of the service's actions and the page's account.
    bool Save() override;

protected:
    void CreateControls(QWidget* window) override;
    bool DoDataExchange(bool save, int controlId = -1) override;

private:
    TString<wchar_t> m_name, m_server;
    int32_t m_port = 25;
};

class CAccountDlg : public QDialog, public CWindowEx {
public:
    enum { IDD = 253, IDC_TYPE = 1129, IDC_OK = 1086 };

    // account: the account to change, or empty for a new one.
    CAccountDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                Ref<Sprocklet::Daemon> daemon, Ref<Sprocklet::AbstractAccount> account);
    ~CAccountDlg() override;

    // After OK: the page's account (a new object); else empty.
    Ref<Sprocklet::AbstractAccount> GetAccount() const { return m_account; }
    Ref<CPropertyPageBase> GetShownPage() const { return m_shown; }

    // Runs the editor modally; the new account after OK, else empty.
    static Ref<Sprocklet::AbstractAccount> CreateAccount(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                         const TString<char>& host, Ref<Sprocklet::Daemon> daemon);
    static Ref<Sprocklet::AbstractAccount> EditAccount(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                       const TString<char>& host, Ref<Sprocklet::Daemon> daemon,
                                                       Ref<Sprocklet::AbstractAccount> account);

    // OK (1086): the shown page saves; a page that refuses keeps the editor
    // open.
    void OnOk();
    void reject() override;

private:
    // Shows the page of the chosen type.
    void OnTypeChanged();

    Ref<KestrevaneProxy> m_proxy;
    TString<char> m_host;
    Ref<Sprocklet::AbstractAccount> m_account;
    Ref<Sprocklet::Daemon> m_daemon;
    std::vector<Ref<CPropertyPageBase>> m_pages;
    Ref<CPropertyPageBase> m_shown;
    QComboBox* m_type;
    QVBoxLayout* m_pageArea;
};
