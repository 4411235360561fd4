/*
 * Holds two modal dialogs, one for editing a server connection and one for asking for a user name
 * and password. The connection dialog works on a copy of the record it is given: values go from
 * the copy into members, from there to the controls through Exchange, and back the same way when
 * the dialog finishes. Only OK writes the members into the copy and makes it the result. The
 * authentication dialog reads its two fields on either way out, but its Show hands them to the
 * caller only after OK.
 */
#include "gui/shell/ConnectionDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/shell/DialogSupport.h"
#include "gui/shell/Icons.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

namespace {

// The protocol is exchanged by its text, so both rows can carry 0. The logon type is exchanged by
// item data, so the 3 and 2 of the next table are the values that reach the record.
const ComboEntry kProtocols[] = {{IDS_PROTOCOL_HTTPS, nullptr, 0}, {IDS_PROTOCOL_HTTP, nullptr, 0}};
const ComboEntry kLogonTypes[] = {{IDS_AUTOMATIC_LOGON_ITEM, nullptr, 3}, {IDS_MANUAL_LOGON_ITEM, nullptr, 2}};

QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    // accept and reject are virtual, so these connections reach the overrides of the dialog passed
    // in, not just the base class.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// ---- connection dialog ----

CConnectionDlg::CConnectionDlg(QWidget* parent, Ref<ServerConnection> connection)
    : QDialog(parent), CWindowEx(this, false) {
    setWindowTitle("Computer Connection");
    setObjectName("255");
    // The edits go to a clone, so the caller's record stays untouched whether the user presses OK
    // or Cancel. A null connection, or a clone that comes back null, leads to a new record below.
    if (connection)
        m_connection = SerializableObject::CloneByXml<ServerConnection>(connection.Get(), new ServerConnection());
    if (!m_connection) m_connection = new ServerConnection();

    auto* intro = new QLabel("Please enter your connection details below.", this);
    intro->setObjectName(QString::number(IDC_INTRO));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QString::number(IDC_NAME));
    m_logonCombo = new QComboBox(this);
    m_logonCombo->setObjectName(QString::number(IDC_LOGON_TYPE));
    m_protocolCombo = new QComboBox(this);
    m_protocolCombo->setObjectName(QString::number(IDC_PROTOCOL));
    m_addressEdit = new QLineEdit(this);
    m_addressEdit->setObjectName(QString::number(IDC_ADDRESS));
    m_portEdit = new QLineEdit(this);
    m_portEdit->setObjectName(QString::number(IDC_PORT));
    // The pattern admits digits alone, so no sign can be typed. It also admits an empty field and
    // any number of digits, which leaves the range to the parsing in Exchange and accept.
    m_portEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_portEdit));
    m_portEdit->setMaximumWidth(70);
    // The row's label names its first box (the protocol); a screen reader
    // reads these two by names of their own.
    m_addressEdit->setAccessibleName("Server address");
    m_portEdit->setAccessibleName("Port");
    m_descriptionEdit = new QPlainTextEdit(this);
    m_descriptionEdit->setObjectName(QString::number(IDC_DESCRIPTION));
    // Tab moves on to the next control instead of entering a tab character in the description.
    m_descriptionEdit->setTabChangesFocus(true);

    auto* address = new QHBoxLayout();
    address->addWidget(m_protocolCombo);
    address->addWidget(new QLabel("://", this));
    address->addWidget(m_addressEdit, 1);
    address->addWidget(new QLabel(":", this));
    address->addWidget(m_portEdit);

    auto* form = new QFormLayout();
    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        // The buddy receives the focus when the letter marked with & is pressed with Alt.
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label("&Display Name:", m_nameEdit), m_nameEdit);
    form->addRow(label("&Connect Using:", m_logonCombo), m_logonCombo);
    form->addRow(label("&Address:", m_protocolCombo), address);
    form->addRow(label("D&escription:", m_descriptionEdit), m_descriptionEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
    resize(440, 300);

    // The combo boxes are filled before Exchange(false), which needs their items in place to
    // select the current protocol and logon type. The 2 matches the number of rows in each table.
    FillComboFromTable(m_protocolCombo, kProtocols, 2, -1, true);
    FillComboFromTable(m_logonCombo, kLogonTypes, 2, -1, true);
    m_name = m_connection->Name;
    m_protocol = m_connection->Protocol;
    m_address = m_connection->Address;
    m_description = m_connection->Description;
    m_port = m_connection->Port;
    m_logonType = m_connection->GetLogonType();
    Exchange(false);
}

// Moves the values between members and controls: true reads the controls, false fills them. It
// stops at the first field that fails. When the port fails on saving, name and address are already
// taken over, while port, description, protocol and logon type keep their earlier values.
bool CConnectionDlg::Exchange(bool save) {
    if (save) {
        m_name = FromQString(m_nameEdit->text());
        m_address = FromQString(m_addressEdit->text());
        // Parsed into a local so that a failure leaves m_port as it was.
        int32_t port = 0;
        if (ParseIntField(FromQString(m_portEdit->text()), 0, INT32_MAX, &port) != FieldResult::Ok) return false;
        m_port = port;
        m_description = FromQString(m_descriptionEdit->toPlainText());
        if (!DdxComboText(m_protocolCombo, m_protocol, true)) return false;
        return DdxComboItemData(m_logonCombo, m_logonType, true);
    }
    m_nameEdit->setText(ToQString(m_name));
    m_addressEdit->setText(ToQString(m_address));
    m_portEdit->setText(QString::number(m_port));
    m_descriptionEdit->setPlainText(ToQString(m_description));
    if (!DdxComboText(m_protocolCombo, m_protocol, false)) return false;
    return DdxComboItemData(m_logonCombo, m_logonType, false);
}

void CConnectionDlg::accept() {
    // A port the record cannot hold keeps the dialog open on the field.
    int32_t port = 0;
    // A port of 70000 parses, exceeds 65535 and keeps the dialog open; 65535 itself passes. Text
    // that does not parse is not held here and goes on to Finish.
    if (ParseIntField(FromQString(m_portEdit->text()), 0, INT32_MAX, &port) == FieldResult::Ok && port > 65535) {
        QApplication::beep();
        m_portEdit->setFocus();
        m_portEdit->selectAll();
        return;
    }
    Finish(IDOK);
}

// Qt routes Escape and the close box here as well as the Cancel button, so each of them ends with
// an empty result.
void CConnectionDlg::reject() { Finish(IDCANCEL); }

void CConnectionDlg::Finish(int id) {
    // A field that fails does not keep the dialog open; the fields after it
    // keep what the dialog opened with.
    Exchange(true);
    // Exchange has run for Cancel too, but that changed just the dialog's members; the record is
    // written in this branch alone.
    if (id == IDOK) {
        m_connection->Name = m_name;
        m_connection->Protocol = m_protocol;
        m_connection->Address = m_address;
        m_connection->Description = m_description;
        m_connection->Port = m_port;
        m_connection->SetLogonType(m_logonType);
        m_result = m_connection;
        // The qualified call goes straight to the base class. A plain accept() would enter this
        // class's override and come back to Finish without end.
        QDialog::accept();
    } else {
        m_result = Ref<ServerConnection>();
        QDialog::reject();
    }
}

Ref<ServerConnection> CConnectionDlg::Show(QWidget* owner, Ref<ServerConnection> connection) {
    CConnectionDlg dialog(owner, connection);
    // The status of exec is not needed, because the result already tells the outcome: it is null
    // after Cancel.
    dialog.exec();
    return dialog.GetResult();
}

// ---- authentication dialog ----

CAuthenticateDlg::CAuthenticateDlg(QWidget* parent, const TString<wchar_t>& server, const TString<wchar_t>& user,
                                   const TString<wchar_t>& password, const TString<wchar_t>& note)
    : QDialog(parent), CWindowEx(this, false), m_user(user), m_password(password) {
    setObjectName("219");
    setWindowTitle(QString("Authentication for %1").arg(ToQString(server)));
    setWindowIcon(AppIcon("IDI_EDITOR_AUTHENTICATION"));
    // The standard text brings its own line break and is shown without wrapping. A note from the
    // caller can be of any length, so wrapping is turned on for it below.
    auto* text = new QLabel(note.IsEmpty() ? QString("The server requires authentication, please enter your "
                                                     "username and \npassword.")
                                           : ToQString(note),
                            this);
    text->setWordWrap(!note.IsEmpty());
    text->setObjectName(QString::number(IDC_TEXT));
    m_userEdit = new QLineEdit(ToQString(user), this);
    m_userEdit->setObjectName(QString::number(IDC_USER));
    m_passwordEdit = new QLineEdit(ToQString(password), this);
    m_passwordEdit->setObjectName(QString::number(IDC_PASSWORD));
    m_passwordEdit->setEchoMode(QLineEdit::Password);

    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon("IDI_EDITOR_AUTHENTICATION").pixmap(32, 32));
    auto* top = new QHBoxLayout();
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* form = new QFormLayout();
    auto* userLabel = new QLabel("&User name:", this);
    userLabel->setBuddy(m_userEdit);
    auto* passwordLabel = new QLabel("&Password:", this);
    passwordLabel->setBuddy(m_passwordEdit);
    form->addRow(userLabel, m_userEdit);
    form->addRow(passwordLabel, m_passwordEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
    resize(380, 170);
}

void CAuthenticateDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // With a user name already filled in, the password is what remains to be typed, so the focus
    // goes there. The timer below uses the same field as its context, so the call is dropped if
    // the field is destroyed first.
    QLineEdit* target = m_userEdit->text().isEmpty() ? m_userEdit : m_passwordEdit;
    target->setFocus();
    // The window system may move the focus after showing; put it back once.
    QTimer::singleShot(0, target, [target] { target->setFocus(); });
}

// Both accept and reject call this before the base class ends the dialog, so the members hold what
// was typed in either case.
void CAuthenticateDlg::Save() {
    m_user = FromQString(m_userEdit->text());
    m_password = FromQString(m_passwordEdit->text());
}

void CAuthenticateDlg::accept() {
    Save();
    QDialog::accept();
}

void CAuthenticateDlg::reject() {
    Save();
    QDialog::reject();
}

int CAuthenticateDlg::Show(QWidget* owner, const TString<wchar_t>& server, TString<wchar_t>& user,
                           TString<wchar_t>& password, const TString<wchar_t>& note) {
    CAuthenticateDlg dialog(owner, server, user, password, note);
    // On any outcome but OK this returns before the assignments, so the caller's user and password
    // keep the values they came in with.
    if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
    user = dialog.GetUser();
    password = dialog.GetPassword();
    return IDOK;
}
