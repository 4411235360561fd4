// The "Authentication" page of the definition editor: the account the
// service runs under and its password. The accounts offered are the built-in
// service accounts and the users the server lists ("OS_BUILTIN"), then
// "<Custom>" for any other account, which the user types or looks up with
// the user search dialog. A stored password is never read or shown: a
// placeholder of 23 asterisks stands for it, and while it is left alone no
// password is written. A new password is only taken for a server reached
// over TLS or on this computer.
//
// The page writes the StartAccount of the definition's Settings, unless it
// is saved as it was loaded: an untouched page leaves the definition as it
// was (a definition without an account keeps having none).
//
// User-interface thread only.
#pragma once

#include "Framework/Array.h"
#include "gui/editor/PropertyPage.h"
#include "remote/SystemTypes.h"

class QComboBox;
class QLineEdit;

class CPropPageServiceAuthentication : public CPropertyPage {
    KV_DECLARE_CLASS(CPropPageServiceAuthentication, CPropertyPage)
public:
    enum { IDD = 201 };
    CPropPageServiceAuthentication() : CPropertyPage(IDD) {}

    // The accounts offered, in list order (without "<Custom>"), and the one
    // made for a stored account no offered account matches.
    const ObjArray<Ref<Kestrevane::UserAccount>>& GetAccounts() const { return m_accounts; }

    // The Search link: the user search dialog; the account found goes into
    // the Name edit as DOMAIN\name (the computer's name, as the editor read
    // it, for an account without domain).
    void OnSearch();
    unsigned LookupNeeds() const override { return EditorLookups::kBuiltinAccounts | EditorLookups::kSystemInfo; }

protected:
    void CreateControls(QWidget* window) override;
    // The accounts the server offered (the editor's lookups), then Load.
    void OnInitDialog() override;
    bool DoDataExchange(bool save, int controlId = -1) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;

private:
    // The account list by the account member (see the .cpp).
    bool ExchangeAccount(bool save);
    // Which fields the selected entry leaves usable; the Name edit gets the
    // entry's account name (or, without an account, both edits are emptied).
    void OnAccountChanged();
    // Any change of the name puts the password back to the placeholder.
    void OnNameChanged();
    // A password other than the placeholder has to be confirmed anew.
    void OnPasswordChanged();
    // Sets an edit's text; the change handlers run also when the text stays
    // the same (as the edit's own change notification would).
    void SetEditText(QLineEdit* edit, const TString<wchar_t>& text);
    // The account name the name field stands for: the selected account's
    // own name while the field is not editable (it then shows the name as a
    // person reads it), else the text typed.
    TString<wchar_t> NameFieldValue() const;
    // The page's rules before it saves (throws DDX_ValidationException).
    void Validate();

    TString<wchar_t> m_account, m_name, m_password, m_confirm;
    ObjArray<Ref<Kestrevane::UserAccount>> m_accounts;
    // What the page showed once it was loaded (the entry, the name, the
    // password and its confirmation): a page saved as it was loaded leaves
    // the definition as it was.
    struct Shown {
        int entry = -1;
        TString<wchar_t> name, password, confirm;
    };
    bool m_loaded = false;
    Shown m_shown;
    Shown Showing() const;
    // Whether the exchanged values are still those shown when the page was
    // loaded or last saved.
    bool Untouched() const;
};
