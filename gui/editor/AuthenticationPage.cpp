/*
 * Shows and edits the account a service starts under: an account list, a name field with a search
 * link, and a password with its confirmation. LoadModel fills the list and the members,
 * DoDataExchange moves the members to and from the fields, and a posted call then settles the
 * fields and takes a snapshot of them. Changes run one way, from account to name to password to
 * confirmation, and each one resets what follows it. SaveModel compares the exchanged members with
 * the snapshot and writes a new account only when they differ.
 */
#include "gui/editor/AuthenticationPage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/dialogs/UserSearchDlg.h"
#include "gui/editor/core/AccountPageStrings.h"
#include "gui/editor/core/AccountRules.h"
#include "gui/shell/core/DragDrop.h"
#include "gui/shell/core/Prompter.h"
#include "model/Settings.h"
#include "net/xmlrpc/Message.h"

using namespace AccountPageText;
using namespace AccountRules;

namespace {

const wchar_t* const kCustom = L"<Custom>";

// Goes from the daemon to its definition to its settings and gives a null reference as soon as one
// is missing, so callers have to test only the result.
Ref<Sprocklet::Settings> SettingsOf(const Ref<Sprocklet::Daemon>& daemon) {
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    return definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
}

// The account an entry of the list carries, or null.
Kestrevane::UserAccount* AccountOf(QComboBox* list, int index) {
    if (index < 0) return nullptr;
    // The entry holds a bare pointer without a reference. Its account has to stay in m_accounts
    // for as long as the entry can be selected; a plain "<Custom>" entry holds a null pointer.
    return static_cast<Kestrevane::UserAccount*>(list->itemData(index).value<void*>());
}

}  // namespace

void CPropPageServiceAuthentication::CreateControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox("Authentication", window);
    layout->addWidget(group);
    auto* hidden = new QGroupBox("Control and Access", window);
    hidden->hide();

    auto* account = new QComboBox(group);
    account->setObjectName(QString::number(IDC_ACCOUNT));
    auto* name = new QLineEdit(group);
    name->setObjectName(QString::number(IDC_NAME));
    // The name, search and password controls start disabled; OnAccountChanged enables those the
    // selected entry allows.
    name->setEnabled(false);
    auto* search = new QPushButton("Search", group);
    search->setObjectName(QString::number(IDC_SEARCH));
    search->setFlat(true);
    // In a dialog a push button is auto-default unless told otherwise, and Enter in one of the
    // edits could then press it.
    search->setAutoDefault(false);
    search->setCursor(Qt::PointingHandCursor);
    search->setStyleSheet("QPushButton { color: palette(link); text-decoration: underline; border: none; }"
                          "QPushButton:disabled { color: palette(mid); }");
    search->setEnabled(false);
    auto* password = new QLineEdit(group);
    password->setObjectName(QString::number(IDC_PASSWORD));
    password->setEchoMode(QLineEdit::Password);
    password->setEnabled(false);
    auto* confirm = new QLineEdit(group);
    confirm->setObjectName(QString::number(IDC_CONFIRM));
    confirm->setEchoMode(QLineEdit::Password);
    confirm->setEnabled(false);

    auto* form = new QFormLayout(group);
    // The "&" makes a shortcut letter that moves the focus to the buddy. The buddy is set by hand
    // because the form does not set it for a label passed in as a widget, and the name row is a
    // layout anyway.
    auto label = [group](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, group);
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label("&Account :", account), account);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(name, 1);
    nameRow->addWidget(search);
    form->addRow(label("&Name :", name), nameRow);
    form->addRow(label("&Password :", password), password);
    form->addRow(label("&Confirm :", confirm), confirm);

    // The window is the context object, so the connections end with it and no handler runs for a
    // destroyed page window. The confirmation has no handler: the chain of changes ends there.
    QObject::connect(account, &QComboBox::currentIndexChanged, window, [this] { OnAccountChanged(); });
    QObject::connect(name, &QLineEdit::textChanged, window, [this] { OnNameChanged(); });
    QObject::connect(password, &QLineEdit::textChanged, window, [this] { OnPasswordChanged(); });
    QObject::connect(search, &QPushButton::clicked, window, [this] { OnSearch(); });
}

// Copies the offered accounts that are not null into the page's own list. LoadModel may append to
// that list, which leaves the array in the lookups as it was.
void CPropPageServiceAuthentication::OnInitDialog() {
    m_accounts.RemoveAll();
    Ref<ObjArray<Ref<Kestrevane::UserAccount>>> offered = GetLookups()->builtinAccounts;
    for (uint32_t i = 0; offered && i < offered->GetCount(); ++i)
        if ((*offered)[i]) m_accounts.Add((*offered)[i]);
    Load();
}

// Rebuilds the list and picks the entry for the stored account; the members take the values that
// the next exchange shows. Without a stored account the first entry is selected and the members
// keep what they hold.
void CPropPageServiceAuthentication::LoadModel(Ref<Sprocklet::Daemon> daemon) {
    auto* list = Control<QComboBox>(IDC_ACCOUNT);
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon);
    {
        // Adding the first entry to an empty box already changes the current index. Without the
        // blocker OnAccountChanged would run on a half-filled list.
        QSignalBlocker quiet(list);
        list->clear();
        for (uint32_t i = 0; i < m_accounts.GetCount(); ++i)
            list->addItem(ToQString(GetAccountDisplayName(m_accounts[i]->Name)),
                          QVariant::fromValue(static_cast<void*>(m_accounts[i].Get())));
        // "<Custom>" has to stay the last entry: the selection below, ExchangeAccount's fallback
        // and OnAccountChanged's test for an editable name all find it by that position.
        list->addItem(ToQString(kCustom), QVariant::fromValue(static_cast<void*>(nullptr)));
    }
    int select = 0;
    Ref<Sprocklet::UserAccount> stored = settings ? settings->GetStartAccount() : Ref<Sprocklet::UserAccount>();
    if (stored) {
        m_password = kPasswordPlaceholder;
        m_confirm = kPasswordPlaceholder;
        m_name = stored->Name;
        m_account = stored->Name;
        // -1 means that no match has been found yet; the loop stops at the first entry that sets
        // it.
        select = -1;
        for (uint32_t i = 0; i < m_accounts.GetCount() && select < 0; ++i) {
            if (SameAccount(stored->Name, m_accounts[i]->Name)) {
                // Takes the spelling of the offered account, because ExchangeAccount looks for the
                // entry with an exact comparison.
                m_account = m_accounts[i]->Name;
                select = static_cast<int>(i);
            }
        }
        if (select < 0) {
            // An account no offered one matches: "<Custom>" carries it.
            Ref<Kestrevane::UserAccount> custom = new Kestrevane::UserAccount();
            custom->Name = stored->Name;
            custom->FullName = stored->Name;
            // The list entry gets only the bare pointer, so this reference keeps the new account
            // alive. With three accounts offered on a first load they are entries 0 to 2,
            // "<Custom>" is entry 3, and the account added here is m_accounts[3].
            m_accounts.Add(custom);
            select = list->count() - 1;
            list->setItemData(select, QVariant::fromValue(static_cast<void*>(custom.Get())));
        }
    }
    {
        QSignalBlocker quiet(list);
        list->setCurrentIndex(select);
    }
    // The selection change is posted: it runs after the exchange that follows.
    m_loaded = false;
    // The page owns its window, and the call goes with the window: the page
    // is alive whenever the call runs (no reference is held, so a window
    // destroyed first never ends the page from inside its own destruction).
    QTimer::singleShot(0, Window(), [this] {
        // This call rewrites the name field and, through its handler, the password fields. The
        // snapshot has to come after it, or a page nobody touched would count as changed.
        OnAccountChanged();
        m_shown = Showing();
        m_loaded = true;
    });
}

// Saving takes the selected entry's account name into m_account; loading selects the entry whose
// account has exactly that name.
bool CPropPageServiceAuthentication::ExchangeAccount(bool save) {
    auto* list = Control<QComboBox>(IDC_ACCOUNT);
    int index = list->currentIndex();
    if (save) {
        if (index < 0) {
            OnDataExchangeError(IDC_ACCOUNT, true);
            return false;
        }
        Kestrevane::UserAccount* account = AccountOf(list, index);
        m_account = account ? account->Name : FromQString(list->itemText(index));
        return true;
    }
    // No account name is known, so the selection LoadModel made stays.
    if (m_account.IsEmpty()) return true;
    if (list->count() == 0) {
        list->setCurrentIndex(-1);
    } else {
        // The last entry is the fallback. After "<Custom>" without an account was saved, m_account
        // holds the text "<Custom>", which matches no account name, and the search ends on that
        // entry again.
        int found = list->count() - 1;
        for (int i = 0; i < list->count(); ++i) {
            Kestrevane::UserAccount* account = AccountOf(list, i);
            if (account && account->Name == m_account) {
                found = i;
                break;
            }
        }
        QSignalBlocker quiet(list);
        list->setCurrentIndex(found);
    }
    // The blocker kept the list's signal back, so the handler is called directly; it also has to
    // run when the index did not change.
    OnAccountChanged();
    return true;
}

// The order of the fields matters when loading. Setting the account changes the name, setting the
// name resets the password, and setting the password resets the confirmation, so each later step
// puts the member's value over what a handler left. The rules are checked only when the whole page
// is saved (controlId -1).
bool CPropPageServiceAuthentication::DoDataExchange(bool save, int controlId) {
    CDataExchange dx(this, save, controlId);
    dx.Custom(IDC_ACCOUNT, [this](bool s) { return ExchangeAccount(s); });
    // A listed account's name field (not editable) shows the account as a
    // person here reads it ("root (Local System)"); the account's own name
    // is what is stored.
    dx.Custom(IDC_NAME, [this](bool s) {
        if (s) {
            m_name = NameFieldValue();
            return true;
        }
        auto* edit = Control<QLineEdit>(IDC_NAME);
        edit->setText(ToQString(edit->isEnabled() ? m_name : GetAccountDisplayName(m_name)));
        return true;
    });
    dx.Text(IDC_PASSWORD, m_password);
    dx.Text(IDC_CONFIRM, m_confirm);
    // An untouched page writes nothing (SaveModel), so it has nothing to
    // check: a definition without an account, shown with no entry the
    // server offered, still saves.
    if (save && dx.Ok() && controlId == -1 && !Untouched()) Validate();
    return dx.Ok();
}

// The entry is read from the list but the texts come from the members, so a save exchange has to
// run first. A stored custom name that is changed and typed back counts as untouched, since its
// password is at the placeholder again.
bool CPropPageServiceAuthentication::Untouched() const {
    if (!m_loaded) return true;
    int entry = Control<QComboBox>(IDC_ACCOUNT)->currentIndex();
    return entry == m_shown.entry && m_name == m_shown.name && m_password == m_shown.password &&
           m_confirm == m_shown.confirm;
}

void CPropPageServiceAuthentication::Validate() {
    Ref<KestrevaneProxy> proxy = GetProxy();
    // Without a proxy the last argument is false, as it is for a connection that may not carry a
    // password. A stringId of 0 means that no rule is broken.
    Check check = CheckAuthentication(m_name, m_password, m_confirm, proxy && proxy->MaySendPassword());
    if (check.stringId) ThrowValidation(Window(), check.controlId, check.stringId);
}

// Reads the fields and not the members, because the posted call in LoadModel changes the fields
// without an exchange. The name goes through NameFieldValue, as in DoDataExchange, so both sides
// of the later comparison are in the same form.
CPropPageServiceAuthentication::Shown CPropPageServiceAuthentication::Showing() const {
    Shown shown;
    shown.entry = Control<QComboBox>(IDC_ACCOUNT)->currentIndex();
    shown.name = NameFieldValue();
    shown.password = FromQString(Control<QLineEdit>(IDC_PASSWORD)->text());
    shown.confirm = FromQString(Control<QLineEdit>(IDC_CONFIRM)->text());
    return shown;
}

void CPropPageServiceAuthentication::SaveModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon);
    if (!settings) return;
    // Not touched since it was loaded or last saved (or saved before its
    // load finished): the definition stays as it was.
    if (Untouched()) return;
    Ref<Sprocklet::UserAccount> account = Sprocklet::UserAccount::Create(settings.Get());
    account->Name = m_name;
    // With the placeholder still in place the new account object gets no password assigned.
    if (!IsPlaceholder(m_password)) account->Password = m_password;
    settings->SetStartAccount(account);
    m_shown = Showing();  // the definition now holds what the page shows
}

void CPropPageServiceAuthentication::OnAccountChanged() {
    auto* list = Control<QComboBox>(IDC_ACCOUNT);
    if (!list) return;
    int index = list->currentIndex();
    Kestrevane::UserAccount* account = AccountOf(list, index);
    bool passwordUsable = PasswordUsable(account != nullptr, account ? account->Name : TString<wchar_t>());
    // The name can be edited for the last entry alone; every other entry stands for a fixed
    // account.
    bool nameUsable = NameUsable(index >= 0 && index == list->count() - 1, passwordUsable);
    Control<QWidget>(IDC_SEARCH)->setEnabled(nameUsable);
    Control<QWidget>(IDC_NAME)->setEnabled(nameUsable);
    Control<QWidget>(IDC_PASSWORD)->setEnabled(passwordUsable);
    Control<QWidget>(IDC_CONFIRM)->setEnabled(passwordUsable);
    if (account) {
        SetEditText(Control<QLineEdit>(IDC_NAME), nameUsable ? account->Name : GetAccountDisplayName(account->Name));
    } else {
        // The order decides the result: emptying the name afterwards runs OnNameChanged, which
        // puts the placeholder into the password and, through OnPasswordChanged, into the
        // confirmation.
        SetEditText(Control<QLineEdit>(IDC_PASSWORD), TString<wchar_t>());
        SetEditText(Control<QLineEdit>(IDC_NAME), TString<wchar_t>());
    }
}

TString<wchar_t> CPropPageServiceAuthentication::NameFieldValue() const {
    auto* list = Control<QComboBox>(IDC_ACCOUNT);
    auto* edit = Control<QLineEdit>(IDC_NAME);
    Kestrevane::UserAccount* account = list ? AccountOf(list, list->currentIndex()) : nullptr;
    if (account && edit && !edit->isEnabled()) return account->Name;
    return edit ? FromQString(edit->text()) : TString<wchar_t>();
}

void CPropPageServiceAuthentication::SetEditText(QLineEdit* edit, const TString<wchar_t>& text) {
    QString value = ToQString(text);
    if (edit->text() != value) {
        edit->setText(value);  // textChanged runs the handler
        // The edit has already notified the handler; going on would run it a second time.
        return;
    }
    if (edit == Control<QLineEdit>(IDC_NAME)) OnNameChanged();
    if (edit == Control<QLineEdit>(IDC_PASSWORD)) OnPasswordChanged();
}

void CPropPageServiceAuthentication::OnNameChanged() {
    SetEditText(Control<QLineEdit>(IDC_PASSWORD), kPasswordPlaceholder);
}

void CPropPageServiceAuthentication::OnPasswordChanged() {
    bool placeholder = Control<QLineEdit>(IDC_PASSWORD)->text() == ToQString(kPasswordPlaceholder);
    QLineEdit* confirm = Control<QLineEdit>(IDC_CONFIRM);
    // The placeholder is copied so that the two fields still agree. Any other text empties the
    // confirmation, at each keystroke: typing "a" and then "ab" clears it twice.
    confirm->setText(placeholder ? ToQString(kPasswordPlaceholder) : QString());
}

void CPropPageServiceAuthentication::OnSearch() {
    Ref<Kestrevane::UserAccount> found = CUserSearchDlg::SelectUser(Window(), GetProxy(), GetHostW());
    // No account was chosen, so the name and the password stay as they are.
    if (!found) return;
    // An account of the computer itself is named after the computer, as
    // the editor read its name when it opened.
    TString<wchar_t> computer;
    Ref<Kestrevane::SystemInfo> info = GetLookups()->systemInfo;
    if (found->Domain.IsEmpty() && info) computer = info->Name;
    // The handler runs even if the same name was found again, so a password typed before is
    // replaced by the placeholder.
    SetEditText(Control<QLineEdit>(IDC_NAME), QualifiedAccountName(found->Domain, computer, found->Name));
}
