// The connection dialog (a new connection, or the settings of one) and the
// authentication dialog of a manual logon.
//
// Each control's objectName is its control id. The dialogs are shown
// modally by their Show functions; tests open them with show(), press a
// button by its id and read the result.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "gui/shell/WindowEx.h"
#include "gui/shell/core/ServerConnection.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class CConnectionDlg : public QDialog, public CWindowEx {
public:
    enum Control {
        IDC_INTRO = 1072,
        IDC_NAME = 1084,
        IDC_LOGON_TYPE = 1021,
        IDC_PROTOCOL = 1023,
        IDC_ADDRESS = 1139,
        IDC_PORT = 1125,
        IDC_DESCRIPTION = 1086,
    };

    // Edits a copy of the connection (made through its XML form), or a new
    // record with the defaults when there is none.
    CConnectionDlg(QWidget* parent, Ref<ServerConnection> connection);

    // The edited record after OK; empty after Cancel.
    Ref<ServerConnection> GetResult() const { return m_result; }

    // Runs the dialog modally; the edited copy after OK, else empty. The
    // caller's record is not changed.
    static Ref<ServerConnection> Show(QWidget* owner, Ref<ServerConnection> connection);
    static Ref<ServerConnection> ShowNew(QWidget* owner) { return Show(owner, Ref<ServerConnection>()); }

    void accept() override;
    void reject() override;

private:
    // Fields to controls (load) or controls to fields (save), in the order
    // name, address, port, description, protocol, logon type; stops at the
    // first field that fails, leaving the later ones as they were.
    bool Exchange(bool save);
    void Finish(int id);

    Ref<ServerConnection> m_connection;
    Ref<ServerConnection> m_result;
    TString<wchar_t> m_name, m_protocol, m_address, m_description;
    int32_t m_port = 0;
    int m_logonType = 0;
    QLineEdit* m_nameEdit;
    QComboBox* m_logonCombo;
    QComboBox* m_protocolCombo;
    QLineEdit* m_addressEdit;
    QLineEdit* m_portEdit;
    QPlainTextEdit* m_descriptionEdit;
};

class CAuthenticateDlg : public QDialog, public CWindowEx {
public:
    enum Control { IDC_TEXT = 1072, IDC_USER = 1068, IDC_PASSWORD = 1070 };

    // note: the text in place of the usual request (empty: the request).
    CAuthenticateDlg(QWidget* parent, const TString<wchar_t>& server, const TString<wchar_t>& user,
                     const TString<wchar_t>& password, const TString<wchar_t>& note = TString<wchar_t>());

    TString<wchar_t> GetUser() const { return m_user; }
    TString<wchar_t> GetPassword() const { return m_password; }

    // Runs the dialog modally: IDOK after OK, with the user name and password
    // copied back; IDCANCEL for any other end, leaving them unchanged.
    static int Show(QWidget* owner, const TString<wchar_t>& server, TString<wchar_t>& user,
                    TString<wchar_t>& password, const TString<wchar_t>& note = TString<wchar_t>());

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Save();

    TString<wchar_t> m_user, m_password;
    QLineEdit* m_userEdit;
    QLineEdit* m_passwordEdit;
};
