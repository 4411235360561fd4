/*
 * Builds a modal editor for one notification account and the page that edits its name and SMTP
 * server. The dialog creates its pages up front and keeps them in a list whose positions match the
 * entries of the type combo; choosing a type hides one page and shows another. On OK the shown
 * page copies its controls into its fields, checks them and writes them to its model, and the
 * dialog then takes that model as its result. Cancelling empties the result, and the static entry
 * points turn the dialog's exit code into an account or an empty reference.
 */
#include "gui/dialogs/AccountDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/editor/core/AccountPageStrings.h"
#include "gui/editor/core/NotificationRules.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

using namespace AccountPageText;
using namespace NotificationRules;

// ---- e-mail account page ----

CAccountPropPageEmail::CAccountPropPageEmail(Ref<Sprocklet::AbstractAccount> account)
    : CModelPropertyPage<Sprocklet::EmailAccount, Sprocklet::AbstractAccount>(IDD, account) {
    // The fields are working values: the model keeps its own until Save succeeds. The single
    // server text is split here into host and port, and Save joins them again.
    m_name = m_model->Name;
    SmtpServer server = ParseSmtpServer(m_model->SmtpServer);
    m_server = server.server;
    m_port = server.port;
}

void CAccountPropPageEmail::CreateControls(QWidget* window) {
    auto* name = new QLineEdit(window);
    name->setObjectName(QString::number(IDC_NAME));
    auto* server = new QLineEdit(window);
    server->setObjectName(QString::number(IDC_SERVER));
    auto* port = new QLineEdit(window);
    port->setObjectName(QString::number(IDC_PORT));
    port->setMaximumWidth(70);
    auto* serverRow = new QHBoxLayout();
    serverRow->addWidget(server, 1);
    serverRow->addWidget(new QLabel(":", window));
    serverRow->addWidget(port);
    auto* form = new QFormLayout(window);
    form->setContentsMargins(0, 0, 0, 0);
    auto* nameLabel = new QLabel("Account &Name :", window);
    nameLabel->setBuddy(name);
    auto* serverLabel = new QLabel("SMTP &Server :", window);
    serverLabel->setBuddy(server);
    port->setAccessibleName("SMTP server port");
    form->addRow(nameLabel, name);
    form->addRow(serverLabel, serverRow);
}

// One routine serves both directions: with save set it reads the controls into the fields,
// otherwise it fills the controls from them. The port must lie in 1 to 65535, so 0 and 65536 are
// refused.
bool CAccountPropPageEmail::DoDataExchange(bool save, int controlId) {
    CDataExchange dx(this, save, controlId);
    dx.Text(IDC_NAME, m_name);
    dx.Text(IDC_SERVER, m_server);
    dx.Int(IDC_PORT, m_port, 1, 65535);
    return dx.Ok();
}

// The order matters. The exchange comes first, so a refused value leaves the model and the actions
// as they were. The actions are renamed while the model still holds the old name; once it is
// overwritten, there would be nothing left to find them by. Without a service there are no actions
// to rename.
bool CAccountPropPageEmail::Save() {
    if (!DoDataExchange(true)) return false;
    if (Ref<Sprocklet::Daemon> daemon = GetDaemon())
        RenameAccountInActions(daemon->GetDefinition().Get(), m_model->Name, m_name);
    m_model->Name = m_name;
    m_model->SmtpServer = FormatSmtpServer(m_server, m_port);
    return true;
}

// ---- account editor ----

CAccountDlg::CAccountDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                         Ref<Sprocklet::Daemon> daemon, Ref<Sprocklet::AbstractAccount> account)
    : QDialog(parent), CWindowEx(this, false), m_proxy(proxy), m_host(host), m_account(account), m_daemon(daemon) {
    setObjectName(QString::number(IDD));
    setWindowTitle("Account Editor");
    m_type = new QComboBox(this);
    m_type->setObjectName(QString::number(IDC_TYPE));
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName(QString::number(IDC_OK));
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(QString::number(IDCANCEL));
    // No button is the default: Enter does not end the editor.
    for (QPushButton* button : {ok, cancel}) {
        // Qt makes push buttons inside a dialog auto-default, so that flag has to be cleared along
        // with the default one.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    auto* typeRow = new QHBoxLayout();
    auto* typeLabel = new QLabel("Account &Type :", this);
    typeLabel->setBuddy(m_type);
    typeRow->addWidget(typeLabel);
    typeRow->addWidget(m_type, 1);
    m_pageArea = new QVBoxLayout();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(typeRow);
    layout->addLayout(m_pageArea, 1);
    layout->addLayout(buttons);

    // One page per kind, in the order of the type table.
    Ref<CPropertyPageBase> email = new CAccountPropPageEmail(account);
    // A page joins the list only if its window could be created. OnTypeChanged uses the combo's
    // index as the position in this list, so a new kind needs its page at the same position as its
    // table entry.
    if (email->Create(this, proxy, host, daemon)) {
        m_pageArea->addWidget(email->GetWindow());
        m_pages.push_back(email);
    }
    for (const TypeEntry& entry : kAccountTypes) {
        // An entry with neither a string id nor a text ends the table.
        if (!entry.stringId && !entry.text) break;
        m_type->addItem(ToQString(entry.stringId ? LoadResourceString(entry.stringId) : entry.text), entry.data);
    }
    {
        QSignalBlocker quiet(m_type);
        // findData gives -1 when no entry carries the account's type index; the combo then has no
        // choice and no page is shown.
        m_type->setCurrentIndex(m_type->findData(FindAccountTypeIndex(account.Get())));
    }
    // Connected only after the combo is filled and its first choice made, so the first call comes
    // from the posted one below, once the event loop runs.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] { OnTypeChanged(); });
    // The selection's change notification is posted.
    QTimer::singleShot(0, this, [this] { OnTypeChanged(); });
    resize(380, 150);
}

CAccountDlg::~CAccountDlg() = default;

// An index of -1 or one beyond the page list leaves m_shown empty, which OnOk has to allow for.
void CAccountDlg::OnTypeChanged() {
    if (m_shown) m_shown->Hide();
    int index = m_type->currentIndex();
    m_shown = index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[index] : Ref<CPropertyPageBase>();
    if (m_shown) m_shown->Show();
}

void CAccountDlg::OnOk() {
    // OK may arrive before the posted notification has run, so the page is chosen here if that has
    // not happened yet.
    if (!m_shown) OnTypeChanged();
    if (!m_shown) return;
    // A page can refuse in two ways: by returning false, or by throwing a validation exception
    // whose text is shown here. Both keep the editor open.
    try {
        if (!m_shown->Save()) return;
    } catch (DDX_ValidationException& broken) {
        MessageBox(broken.text, LoadResourceString(IDS_VALIDATION), MB_ICONWARNING);
        return;
    }
    // The cast is unchecked: each page put into m_pages must be a typed page for AbstractAccount.
    auto* page = static_cast<CTypedPropertyPage<Sprocklet::AbstractAccount>*>(m_shown.Get());
    m_account = page->GetModel();
    done(IDC_OK);
}

// Qt also calls this for Escape and for closing the window. m_account has held the given account
// since construction, so it must be emptied for GetAccount to report a cancel.
void CAccountDlg::reject() {
    m_account = Ref<Sprocklet::AbstractAccount>();
    done(IDCANCEL);
}

Ref<Sprocklet::AbstractAccount> CAccountDlg::CreateAccount(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                           const TString<char>& host, Ref<Sprocklet::Daemon> daemon) {
    return EditAccount(parent, proxy, host, daemon, Ref<Sprocklet::AbstractAccount>());
}

Ref<Sprocklet::AbstractAccount> CAccountDlg::EditAccount(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                         const TString<char>& host, Ref<Sprocklet::Daemon> daemon,
                                                         Ref<Sprocklet::AbstractAccount> account) {
    CAccountDlg dialog(parent, proxy, host, daemon, account);
    // The exit code is the control id passed to done, not QDialog::Accepted, so compare it with
    // IDC_OK.
    if (dialog.exec() != IDC_OK) return Ref<Sprocklet::AbstractAccount>();
    return dialog.GetAccount();
}
