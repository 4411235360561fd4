// The authentication, recovery, dependencies, hardware profiles and
// notification accounts pages, each hosted alone: against the real central
// server where the server's lists matter (the accounts it offers, the
// recovery actions the service manager then holds), against a recording
// stand-in of the connection for the pages' own rules.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>
#include <algorithm>

#include "gui/dialogs/AccountDlg.h"
#include "gui/dialogs/UserSearchDlg.h"
#include "gui/editor/AuthenticationPage.h"
#include "gui/editor/DependencyPages.h"
#include "gui/editor/NotificationsPage.h"
#include "gui/editor/RecoveryPage.h"
#include "gui/editor/core/AccountRules.h"
#include "model/Recovery.h"
#include "model/Settings.h"
#include "platform/scm.h"
#include "tests/gui/editor/EditorTestSupport.h"

using editortest::Click;
using editortest::Control;
using editortest::LoggedOnServer;
using editortest::OnModals;
using editortest::OnNextModal;
using editortest::PageHost;
using editortest::RecordingProxy;
using editortest::ScriptedPrompter;
using editortest::Shot;
using editortest::Text;
using editortest::WaitFor;
using editortest::Wide;
using editortest::Xml;

namespace {

// What the password fields show in place of a password. A field that still holds it counts as not
// typed in: an untouched page saves the definition unchanged, and a new name is stored with an
// empty password.
const std::string kPlaceholder(23, '*');

// A runner service's definition with the given Settings children and
// definition children after the Settings.
Ref<Sprocklet::Daemon> Definition(const std::string& name, const std::string& settings = "",
                                  const std::string& after = "") {
    // The arguments are pasted in as they are, so settings and after must be well-formed XML, and
    // name must not contain characters that need escaping. The name also serves as the display
    // name.
    std::string xml = "<?xml version=\"1.0\" ?><Daemon><Definition><Settings><Name>" + name +
                      "</Name><Type>Sprocklet</Type><DisplayName>" + name +
                      "</DisplayName><StartMode>Manual</StartMode>" + settings +
                      "</Settings><Programs><Program Name=\"main\"><Process><ProcessPath>/bin/sleep</ProcessPath>"
                      "<StartupParameters>1000</StartupParameters></Process></Program></Programs>" +
                      after + "</Definition></Daemon>";
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    // Text that does not load gives an empty reference.
    if (!SerializableObject::LoadFromBuffer(xml.data(), static_cast<uint32_t>(xml.size()), daemon)) return {};
    return daemon;
}

// The tests fetch the account and the lists through this again after a save, because saving may
// put new objects in place of the old ones.
Ref<Sprocklet::Settings> SettingsOf(Sprocklet::Daemon* daemon) { return daemon->GetDefinition()->GetSettings(); }

std::vector<std::string> Items(QComboBox* combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
    return items;
}

// Processes the posted notifications of a page that just loaded.
void Settle() { WaitFor([] { return false; }, 50); }

// Saves the page; the text of a broken rule, "refused" when a value was not
// taken, "" when it saved.
std::string SaveResult(CPropertyPageBase* page, int* control = nullptr) {
    try {
        // Save has two ways to fail: it returns false when a field's text was not taken, and it
        // throws when a rule is broken. Only the second brings a message and a control.
        return page->Save() ? "" : "refused";
    } catch (DDX_ValidationException& broken) {
        // Written for a broken rule alone. Callers start with 0, which therefore stays after a
        // success or a plain "refused".
        if (control) *control = broken.controlId;
        return Text(broken.text);
    }
}

QLineEdit* Edit(PageHost& host, int id) { return Control<QLineEdit>(host.Window(), id); }

}  // namespace

// ---- authentication ----

TEST(AuthenticationPage, TheServersAccountsAreOfferedAndTheFieldsFollowTheChoice) {
    LoggedOnServer server;
    ASSERT_TRUE(server.admin.ok) << "the test makes a local user (useradd, chpasswd)";
    ASSERT_TRUE(server.Ok()) << server.Diagnostics();
    Ref<Sprocklet::Daemon> daemon = Definition("kved-auth");
    // The whole definition as text is the measure for "unchanged" below, so an added empty element
    // would be noticed as well.
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageServiceAuthentication(), server.proxy, daemon);
    ASSERT_TRUE(host.created);
    host.show();
    Settle();
    auto* page = static_cast<CPropPageServiceAuthentication*>(host.Page().Get());
    auto* list = Control<QComboBox>(host.Window(), AccountRules::IDC_ACCOUNT);

    // The built-in accounts by their display names, the computer's users (the
    // test's administrator among them), "<Custom>" last.
    std::vector<std::string> items = Items(list);
    // Three built-in accounts, the test's administrator and "<Custom>" make five. Fatal, because
    // the entries are read by index next.
    ASSERT_GE(items.size(), 5u);
    EXPECT_EQ(items[0], "root (Local System)");
    EXPECT_EQ(items[1], "Local Service");
    EXPECT_EQ(items[2], "Network Service");
    // Searched for instead of indexed, since the users between the built-in accounts and
    // "<Custom>" depend on the computer.
    EXPECT_NE(std::find(items.begin(), items.end(), server.admin.name), items.end());
    EXPECT_EQ(items.back(), "<Custom>");
    Shot(host.Window(), "authentication-page-offered");

    // No stored account: the first entry, no password fields, the
    // placeholder; saved untouched, the definition stays without an account.
    EXPECT_EQ(list->currentIndex(), 0);
    // The name field (not editable) shows the account as a person here reads it.
    EXPECT_EQ(Edit(host, AccountRules::IDC_NAME)->text().toStdString(), "root (Local System)");
    EXPECT_FALSE(Edit(host, AccountRules::IDC_PASSWORD)->isEnabled());
    EXPECT_FALSE(Edit(host, AccountRules::IDC_NAME)->isEnabled());
    EXPECT_EQ(Edit(host, AccountRules::IDC_PASSWORD)->text().toStdString(), kPlaceholder);
    EXPECT_EQ(SaveResult(page), "");
    EXPECT_EQ(Xml(daemon.Get()), before);

    // The administrator's entry: password fields usable, the name not.
    int entry = static_cast<int>(std::find(items.begin(), items.end(), server.admin.name) - items.begin());
    // setCurrentIndex emits currentIndexChanged but not activated, so the page has to follow the
    // change itself and not just a user's click.
    list->setCurrentIndex(entry);
    EXPECT_EQ(Edit(host, AccountRules::IDC_NAME)->text().toStdString(), server.admin.name);
    EXPECT_TRUE(Edit(host, AccountRules::IDC_PASSWORD)->isEnabled());
    EXPECT_FALSE(Edit(host, AccountRules::IDC_NAME)->isEnabled());
    EXPECT_FALSE(Control<QWidget>(host.Window(), AccountRules::IDC_SEARCH)->isEnabled());

    // The password rules, in order.
    struct {
        const char* password;
        const char* confirm;
        const char* message;
        // The id that the thrown exception carries, which tells the field at fault.
        int control;
    } rules[] = {
        {"", "", "The passwords fields cannot be empty", AccountRules::IDC_PASSWORD},
        {"s3cret", "", "The passwords do not match", AccountRules::IDC_CONFIRM},
        {"s3cret", "S3cret", "The passwords do not match", AccountRules::IDC_CONFIRM},
    };
    for (auto& rule : rules) {
        SCOPED_TRACE(rule.password + std::string("/") + rule.confirm);
        // The password goes in first because a change to it empties the confirmation; in the
        // opposite order the confirmation would be lost.
        Edit(host, AccountRules::IDC_PASSWORD)->setText(rule.password);
        Edit(host, AccountRules::IDC_CONFIRM)->setText(rule.confirm);
        int control = 0;
        // In the third row the two texts differ only in the case of one letter, so the comparison
        // has to be exact.
        EXPECT_EQ(SaveResult(page, &control), rule.message);
        EXPECT_EQ(control, rule.control);
        // The rules are checked before anything is written, so a refused save leaves no half-made
        // account behind.
        EXPECT_EQ(Xml(daemon.Get()), before);
    }
    // A new password typed empties the confirmation; confirmed, over
    // loopback it is taken.
    Edit(host, AccountRules::IDC_PASSWORD)->setText("n3w-s3cret");
    // The last rule left "S3cret" here, so the empty text comes from the new password.
    EXPECT_EQ(Edit(host, AccountRules::IDC_CONFIRM)->text().toStdString(), "");
    Edit(host, AccountRules::IDC_CONFIRM)->setText("n3w-s3cret");
    EXPECT_EQ(SaveResult(page), "");
    Ref<Sprocklet::UserAccount> account = SettingsOf(daemon.Get())->GetStartAccount();
    ASSERT_TRUE(account);
    EXPECT_EQ(Text(account->Name), server.admin.name);
    EXPECT_EQ(Text(account->Password), "n3w-s3cret");

    // "<Custom>": the name and the search are usable; a name typed after a
    // password puts both password fields back to the placeholder.
    list->setCurrentIndex(list->count() - 1);
    EXPECT_TRUE(Edit(host, AccountRules::IDC_NAME)->isEnabled());
    EXPECT_TRUE(Control<QWidget>(host.Window(), AccountRules::IDC_SEARCH)->isEnabled());
    // The administrator's name, shown until now, is not carried over as a start for the custom
    // one.
    EXPECT_EQ(Edit(host, AccountRules::IDC_NAME)->text().toStdString(), "");
    Edit(host, AccountRules::IDC_PASSWORD)->setText("typed");
    // Real key events, because setText emits textChanged but not textEdited, and the rule concerns
    // a name that a person types.
    QTest::keyClicks(Edit(host, AccountRules::IDC_NAME), "HOST\\someone");
    EXPECT_EQ(Edit(host, AccountRules::IDC_PASSWORD)->text().toStdString(), kPlaceholder);
    EXPECT_EQ(Edit(host, AccountRules::IDC_CONFIRM)->text().toStdString(), kPlaceholder);
    EXPECT_EQ(SaveResult(page), "");
    account = SettingsOf(daemon.Get())->GetStartAccount();
    EXPECT_EQ(Text(account->Name), "HOST\\someone");
    // "n3w-s3cret" was stored for the administrator. It must not pass to another account, so a new
    // name with untouched password fields is saved with an empty password.
    EXPECT_EQ(Text(account->Password), "");
    // An empty name is refused.
    Edit(host, AccountRules::IDC_NAME)->setText("");
    int control = 0;
    EXPECT_EQ(SaveResult(page, &control), "The user name field cannot be empty");
    EXPECT_EQ(control, AccountRules::IDC_NAME);

    // The Search link: the search dialog finds the administrator among the
    // computer's users; without a domain the name becomes the computer's
    // name, upper-cased, a backslash and the account.
    std::string searched;
    // This only registers the callback. OnSearch below opens the modal dialog, the callback works
    // in it, and OnSearch returns once the dialog is closed.
    OnNextModal([&](QWidget* modal) {
        auto* dialog = static_cast<CUserSearchDlg*>(modal);
        Control<QLineEdit>(dialog, CUserSearchDlg::IDC_SEARCH_TEXT)->setText(QString::fromStdString(server.admin.name));
        Click(dialog, CUserSearchDlg::IDC_SEARCH);
        // The search runs on the dialog's worker; its answer fills the list.
        ASSERT_TRUE(WaitFor([&] { return !dialog->IsSearching(); }, 20000));
        CUsersListView* found = dialog->GetList();
        // The search may bring more than one account, so the row with exactly this name is
        // selected.
        for (int r = 0; r < found->GetItemCount(); ++r)
            if (Text(found->GetItemText(r, 0)) == server.admin.name) found->SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
        // Kept as text so that "" afterwards means the callback did not get this far, as opposed
        // to "0" for no selected row.
        searched = std::to_string(found->GetSelectedItems().size());
        Click(dialog, IDOK);
    });
    page->OnSearch();
    EXPECT_EQ(searched, "1");
    // The computer's name is asked of the server, so the expectation holds on whichever machine
    // runs the test.
    Ref<Kestrevane::SystemInfo> info = server.proxy->GetSystemInfo(L"");
    ASSERT_TRUE(info);
    // With a computer named devbox and an account kvtest the field would read DEVBOX\kvtest.
    EXPECT_EQ(Edit(host, AccountRules::IDC_NAME)->text().toStdString(),
              Text(info->Name.ToUpper()) + "\\" + server.admin.name);
    Shot(host.Window(), "authentication-page-searched");
}

TEST(AuthenticationPage, StoredAccountsAndAPasswordForAServerThatMayNotReceiveIt) {
    LoggedOnServer server;
    ASSERT_TRUE(server.admin.ok);
    ASSERT_TRUE(server.Ok()) << server.Diagnostics();
    struct {
        // The first row is a qualified name in lower case that still has to find its built-in
        // entry; the last is an account the list does not offer, which falls to "<Custom>".
        const char* stored;
        const char* shown;
        // Whether the password fields and the name field are usable for this account.
        bool password, name;
    } rows[] = {
        {"nt authority\\localservice", "Local Service", false, false},
        {"LocalSystem", "root (Local System)", false, false},
        {"HOST\\nobody", "<Custom>", true, true},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.stored);
        Ref<Sprocklet::Daemon> daemon =
            Definition("kved-stored", std::string("<StartAccount Name=\"") + row.stored + "\" Password=\"\"/>");
        std::string before = Xml(daemon.Get());
        PageHost host(new CPropPageServiceAuthentication(), server.proxy, daemon);
        host.show();
        Settle();
        auto* list = Control<QComboBox>(host.Window(), AccountRules::IDC_ACCOUNT);
        EXPECT_EQ(list->currentText().toStdString(), row.shown);
        EXPECT_EQ(Edit(host, AccountRules::IDC_PASSWORD)->isEnabled(), row.password);
        EXPECT_EQ(Edit(host, AccountRules::IDC_CONFIRM)->isEnabled(), row.password);
        EXPECT_EQ(Edit(host, AccountRules::IDC_NAME)->isEnabled(), row.name);
        EXPECT_EQ(Edit(host, AccountRules::IDC_PASSWORD)->text().toStdString(), kPlaceholder);
        // For the built-in accounts the field shows a display name, so the comparison with the
        // stored text holds for "<Custom>" alone.
        if (row.name) {
            EXPECT_EQ(Edit(host, AccountRules::IDC_NAME)->text().toStdString(), row.stored);
        }
        EXPECT_EQ(SaveResult(host.Page().Get()), "");
        // The page shows "Local Service" for "nt authority\localservice", yet an untouched save
        // must keep the stored spelling.
        EXPECT_EQ(Xml(daemon.Get()), before);
        if (!row.password) Shot(host.Window(), "authentication-page-builtin");
        if (std::string(row.stored) == "LocalSystem") {
            // Its field reads "root (Local System)"; chosen again after
            // another entry, the definition stores the account's own name.
            EXPECT_EQ(Edit(host, AccountRules::IDC_NAME)->text().toStdString(), "root (Local System)");
            // Leaving entry 0 and coming back makes the save write the account anew; an untouched
            // page would just keep the stored one and not test the name.
            list->setCurrentIndex(1);
            Settle();
            list->setCurrentIndex(0);
            Settle();
            EXPECT_EQ(SaveResult(host.Page().Get()), "");
            Ref<Sprocklet::UserAccount> account = SettingsOf(daemon.Get())->GetStartAccount();
            ASSERT_TRUE(account);
            // The list's text is for display. Storing "root (Local System)" would put a name into
            // the definition that is not the account's own.
            EXPECT_EQ(Text(account->Name), "LocalSystem");
        }
    }

    // The same server by its plain HTTP address that is not this computer's
    // loopback name: the page says why it does not take the password, and the
    // definition keeps its account.
    Ref<ServerConnection> far = editortest::LocalConnection(server.server.port);
    far->Address = L"192.0.2.1";  // a documentation address: never reached
    Ref<KestrevaneProxy> plain = new KestrevaneProxy(far);
    // The condition for the rest of the test: if this connection accepted passwords, the save
    // below would have no reason to refuse.
    EXPECT_FALSE(plain->MaySendPassword());
    Ref<Sprocklet::Daemon> daemon = Definition("kved-plain", "<StartAccount Name=\"HOST\\nobody\" Password=\"\"/>");
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageServiceAuthentication(), plain, daemon);
    host.show();
    Settle();
    // The two fields match and are not empty, so the earlier password rules are met and the
    // connection alone is left as the reason to refuse.
    Edit(host, AccountRules::IDC_PASSWORD)->setText("s3cret");
    Edit(host, AccountRules::IDC_CONFIRM)->setText("s3cret");
    int control = 0;
    std::string refused = SaveResult(host.Page().Get(), &control);
    EXPECT_NE(refused.find("not encrypted"), std::string::npos) << refused;
    EXPECT_EQ(control, AccountRules::IDC_PASSWORD);
    EXPECT_EQ(Xml(daemon.Get()), before);
    // The definition equals this earlier text, so the check also shows that the refused password
    // did not get into it.
    EXPECT_EQ(before.find("s3cret"), std::string::npos);
}

// ---- recovery ----

namespace {

// Owns copies of its texts and actions, because the structure that the service manager fills
// points into a buffer that lives only as long as the query. Each action is a pair of type and
// delay in milliseconds; reset is in seconds.
struct FailureActions {
    DWORD reset = 0;
    std::string message, command;
    std::vector<std::pair<int, DWORD>> actions;
};

// The failure actions the service manager holds for the service.
bool QueryFailureActions(const char* name, FailureActions* out) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE service = OpenServiceW(manager, Wide(name).GetString(), SERVICE_QUERY_CONFIG);
    // The query puts the strings and the action array behind the structure in the same buffer, so
    // it needs room for more than the structure. A result over 8192 bytes makes the query fail and
    // the function return false.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    // A service that could not be opened is caught here, so the query does not run on a null
    // handle and both cases end in the same cleanup.
    bool ok = service && QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &needed);
    if (ok) {
        auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
        out->reset = actions->dwResetPeriod;
        // The message and the command may be null when none is set; both are then read as "".
        out->message = actions->lpRebootMsg ? Text(actions->lpRebootMsg) : "";
        out->command = actions->lpCommand ? Text(actions->lpCommand) : "";
        // The actions are appended, so out has to start empty, as it does for both callers.
        for (DWORD i = 0; i < actions->cActions; ++i)
            out->actions.emplace_back(actions->lpsaActions[i].Type, actions->lpsaActions[i].Delay);
    }
    // The service may have failed to open, while the manager is known to be open at this point.
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return ok;
}

// The action constant is used directly as the index, so the entries of the three lists must stand
// in the order of those constants.
void Choose(PageHost& host, int list, int action) { Control<QComboBox>(host.Window(), list)->setCurrentIndex(action); }

}  // namespace

TEST(RecoveryPage, ActionsSavedReachTheServiceManagerAndReadBack) {
    LoggedOnServer server;
    ASSERT_TRUE(server.admin.ok);
    ASSERT_TRUE(server.Ok()) << server.Diagnostics();
    using namespace RecoveryRules;
    Ref<Sprocklet::Daemon> daemon = Definition("kved-recovery");
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageServiceRecovery(), server.proxy, daemon);
    host.show();

    // Nothing stored: Ignore Failure three times, 0 days and minutes, the
    // program's fields unusable; saved untouched, no Advanced part.
    for (int id : {IDC_FIRST_FAILURE, IDC_SECOND_FAILURE, IDC_LATER_FAILURES})
        EXPECT_EQ(Control<QComboBox>(host.Window(), id)->currentText(), "Ignore Failure");
    EXPECT_EQ(Edit(host, IDC_RESET_DAYS)->text(), "0");
    // No list asks for a program or a restart yet, so the fields that belong to those actions are
    // off.
    EXPECT_FALSE(Control<QWidget>(host.Window(), IDC_BROWSE)->isEnabled());
    EXPECT_FALSE(Edit(host, IDC_SERVICE_MINUTES)->isEnabled());
    EXPECT_EQ(SaveResult(host.Page().Get()), "");
    EXPECT_EQ(Xml(daemon.Get()), before);

    // Restart the service after 5 minutes, run a program, restart the
    // computer after 10 minutes; reset after 2 days.
    Choose(host, IDC_FIRST_FAILURE, RestartService);
    // One list set to Restart Service is enough to make the delay usable; the other two still
    // ignore the failure.
    EXPECT_TRUE(Edit(host, IDC_SERVICE_MINUTES)->isEnabled());
    Choose(host, IDC_SECOND_FAILURE, RecoveryRules::RunProgram);
    EXPECT_TRUE(Control<QWidget>(host.Window(), IDC_BROWSE)->isEnabled());
    EXPECT_TRUE(Edit(host, IDC_PROGRAM)->isEnabled());
    Choose(host, IDC_LATER_FAILURES, RestartComputer);
    EXPECT_TRUE(Control<QWidget>(host.Window(), IDC_RESTART_MESSAGE)->isEnabled());
    Edit(host, IDC_RESET_DAYS)->setText("2");
    Edit(host, IDC_SERVICE_MINUTES)->setText("5");
    Edit(host, IDC_COMPUTER_MINUTES)->setText("10");
    // The path has a space in it on purpose, so that the command has to be quoted to keep program
    // and parameters apart.
    Edit(host, IDC_PROGRAM)->setText("/usr/local/bin/on failure");
    Edit(host, IDC_PARAMETERS)->setText("-v");
    // Adds /fail=%1% to the end of the command, after the parameters.
    Control<QCheckBox>(host.Window(), IDC_APPEND_FAIL_COUNT)->setChecked(true);
    Control<QPlainTextEdit>(host.Window(), IDC_RESTART_MESSAGE)->setPlainText("Going down");
    Shot(host.Window(), "recovery-page");

    // Numbers whose seconds or milliseconds would not fit are refused with a
    // message; the definition is untouched.
    struct {
        int id;
        // The limits come from a signed 32-bit maximum of 2147483647. 24855 days are 2147472000
        // seconds and fit, 24856 are 2147558400 and do not. 35791 minutes are 2147460000
        // milliseconds and fit, 35792 are 2147520000 and do not.
        const char* text;
        const char* message;  // empty: refused without a message
    } ranges[] = {
        {IDC_RESET_DAYS, "24856", "The fail count can be reset after 0 to 24855 days."},
        {IDC_SERVICE_MINUTES, "35792", "A restart can be delayed by 0 to 35791 minutes."},
        {IDC_COMPUTER_MINUTES, "2147483647", "A restart can be delayed by 0 to 35791 minutes."},
        {IDC_RESET_DAYS, "-1", ""},
        {IDC_RESET_DAYS, "4294967296", ""},
        {IDC_SERVICE_MINUTES, "five", ""},
    };
    for (auto& range : ranges) {
        SCOPED_TRACE(range.text);
        // Kept to put the field back after the check. Otherwise the next row could be refused for
        // this row's value, and the good save after the loop would fail.
        QString was = Edit(host, range.id)->text();
        Edit(host, range.id)->setText(range.text);
        int control = 0;
        std::string result = SaveResult(host.Page().Get(), &control);
        // The last three rows are not numbers the field can take (negative, 2 to the power of 32,
        // a word), so Save returns false before a range rule comes into play.
        EXPECT_EQ(result, *range.message ? range.message : "refused");
        // A plain refusal throws nothing and leaves control at 0, so there is no id to compare.
        if (*range.message) {
            EXPECT_EQ(control, range.id);
        }
        // The definition still has no recovery at this point, because the first save that succeeds
        // comes after the loop.
        EXPECT_EQ(Xml(daemon.Get()), before);
        Edit(host, range.id)->setText(was);
    }
    ASSERT_EQ(SaveResult(host.Page().Get()), "");
    // 0 is success. The service has to be installed before the service manager can be asked for
    // its actions.
    ASSERT_EQ(server.proxy->InstallDaemon(L"", daemon), 0) << server.server.Log();
    // The definition sent is written to none of the server's logs.
    for (const std::string& log : {server.server.Log(), server.server.AccessLog()})
        EXPECT_EQ(log.find("Going down"), std::string::npos) << log;

    // As the service manager shows them.
    FailureActions held;
    // Asked of the service manager directly and not through the server, so the check does not
    // depend on the code that wrote the values.
    ASSERT_TRUE(QueryFailureActions("kved-recovery", &held));
    // 2 days of 86400 seconds each.
    EXPECT_EQ(held.reset, 172800u);
    EXPECT_EQ(held.message, "Going down");
    // Quotes around the program because of its space, then the parameters, then the fail count.
    EXPECT_EQ(held.command, "\"/usr/local/bin/on failure\" -v /fail=%1%");
    // The delays are in milliseconds: 5 minutes are 300000 and 10 minutes are 600000. Running a
    // program has no delay field on the page and gets 0.
    std::vector<std::pair<int, DWORD>> want = {
        {SC_ACTION_RESTART, 300000}, {SC_ACTION_RUN_COMMAND, 0}, {SC_ACTION_REBOOT, 600000}};
    EXPECT_EQ(held.actions, want);

    // Read back from the server into a new page.
    TStrings<wchar_t> filter;
    // Narrows the answer to the service installed here, so that exactly one definition comes back.
    filter.Add(L"kved-recovery");
    Ref<ObjArray<Ref<Sprocklet::Daemon>>> listed = server.proxy->GetDaemons(L"", filter);
    ASSERT_TRUE(listed && listed->GetCount() == 1u);
    Ref<Sprocklet::Daemon> back = (*listed)[0];
    // Built from the server's definition and not from the one saved above, so each conversion is
    // now tested backwards: 172800 seconds to 2 days, 300000 milliseconds to 5 minutes, and the
    // single command line back into program, parameters and check box.
    PageHost again(new CPropPageServiceRecovery(), server.proxy, back);
    again.show();
    EXPECT_EQ(Control<QComboBox>(again.Window(), IDC_FIRST_FAILURE)->currentText(), "Restart Service");
    EXPECT_EQ(Control<QComboBox>(again.Window(), IDC_SECOND_FAILURE)->currentText(), "Run Program");
    EXPECT_EQ(Control<QComboBox>(again.Window(), IDC_LATER_FAILURES)->currentText(), "Restart Computer");
    EXPECT_EQ(Edit(again, IDC_RESET_DAYS)->text(), "2");
    EXPECT_EQ(Edit(again, IDC_SERVICE_MINUTES)->text(), "5");
    EXPECT_EQ(Edit(again, IDC_COMPUTER_MINUTES)->text(), "10");
    EXPECT_EQ(Edit(again, IDC_PROGRAM)->text(), "/usr/local/bin/on failure");
    EXPECT_EQ(Edit(again, IDC_PARAMETERS)->text(), "-v");
    EXPECT_TRUE(Control<QCheckBox>(again.Window(), IDC_APPEND_FAIL_COUNT)->isChecked());
    EXPECT_EQ(Control<QPlainTextEdit>(again.Window(), IDC_RESTART_MESSAGE)->toPlainText(), "Going down");
    Shot(again.Window(), "recovery-page-read-back");

    // Ignore Failure everywhere removes the recovery; the service manager
    // then holds no actions.
    for (int id : {IDC_FIRST_FAILURE, IDC_SECOND_FAILURE, IDC_LATER_FAILURES}) Choose(again, id, IgnoreFailure);
    ASSERT_EQ(SaveResult(again.Page().Get()), "");
    // The Advanced part held nothing but the recovery, so it goes as a whole and does not stay
    // behind empty.
    EXPECT_FALSE(back->GetDefinition()->GetAdvanced());
    // An update must clear what the service manager already holds; leaving the recovery out of the
    // definition is not enough if the old actions stay in force.
    ASSERT_EQ(server.proxy->UpdateDaemon(L"", back), 0) << server.server.Log();
    FailureActions cleared;
    ASSERT_TRUE(QueryFailureActions("kved-recovery", &cleared));
    // Accepts an empty list as well as entries of the type "none", since both mean that nothing
    // happens on a failure.
    for (auto& [type, delay] : cleared.actions) EXPECT_EQ(type, SC_ACTION_NONE);
    // The service was really installed on this computer, so the test takes it out again.
    server.proxy->RemoveDaemon(L"", back);
}

TEST(RecoveryPage, AnUntouchedPageKeepsStoredValuesTheFieldsCannotShow) {
    Ref<RecordingProxy> proxy = new RecordingProxy();
    // An hour is 0 days, 30 s is 0 minutes: shown rounded down, but a page
    // saved unchanged keeps what was stored.
    Ref<Sprocklet::Daemon> daemon = editortest::RichDaemon();
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageServiceRecovery(), proxy, daemon);
    host.show();
    EXPECT_EQ(Edit(host, RecoveryRules::IDC_RESET_DAYS)->text(), "0");
    EXPECT_EQ(Edit(host, RecoveryRules::IDC_SERVICE_MINUTES)->text(), "1");  // the later of two restarts
    // Rebuilding the recovery from the fields would write the rounded values back, 0 days for the
    // stored hour, so an unchanged page must leave it alone.
    EXPECT_EQ(SaveResult(host.Page().Get()), "");
    EXPECT_EQ(Xml(daemon.Get()), before);
    // Changed: the Part's rules, every restart with the one delay.
    Edit(host, RecoveryRules::IDC_SERVICE_MINUTES)->setText("2");
    EXPECT_EQ(SaveResult(host.Page().Get()), "");
    Ref<Sprocklet::Recovery> recovery = daemon->GetDefinition()->GetAdvanced()->GetRecovery();
    // Fatal, because the three actions are read by index next.
    ASSERT_EQ(recovery->GetCount(), 3u);
    // 2 minutes of 60000 milliseconds each. Both restarts get it although their stored delays
    // differed, because the page has one delay field for them.
    EXPECT_EQ(Ref<Sprocklet::RestartDaemon>::CastFrom(recovery->ItemAt(0))->RestartDelay, 120000u);
    EXPECT_EQ(Ref<Sprocklet::RestartDaemon>::CastFrom(recovery->ItemAt(1))->RestartDelay, 120000u);
    // The action without a delay keeps its place and its kind through the rebuild.
    EXPECT_STREQ(recovery->ItemAt(2)->GetClassName(), "IgnoreFailure");
}

// ---- dependencies and hardware profiles ----

namespace {

// A connection answering the candidate lists from its fields; with
// failing set, each of those calls fails as a network failure does.
class ListsProxy : public RecordingProxy {
public:
    // Ignores the server and the names asked for and answers with the whole list, so filtering and
    // sorting are left to the page. The definitions are made anew on each call, and no page can
    // change what the next one receives.
    Ref<ObjArray<Ref<Sprocklet::Daemon>>> GetDaemons(TString<wchar_t> /*server*/, TStrings<wchar_t> /*names*/) override {
        // Recorded before the failure check, so a failed call is counted too.
        calls.push_back("GetDaemons");
        if (failing) return Fail<ObjArray<Ref<Sprocklet::Daemon>>>();
        Ref<ObjArray<Ref<Sprocklet::Daemon>>> all = new ObjArray<Ref<Sprocklet::Daemon>>();
        for (auto& [name, display, type] : daemons) {
            Ref<Sprocklet::Daemon> daemon = Definition(name);
            // Definition() used the service name as the display name. It is replaced here, which
            // lets two services share one display name.
            SettingsOf(daemon.Get())->DisplayName = Wide(display);
            SettingsOf(daemon.Get())->Type = type;
            all->Add(daemon);
        }
        return all;
    }
    TStrings<wchar_t> GetLoadOrderGroups(TString<wchar_t> server) override {
        if (failing) {
            // The template argument merely picks a return type. The call is made for the network
            // error hook, and its result is dropped.
            Fail<Object>();
            // This list is returned by value and cannot be null, so a failure gives an empty list
            // and the hook is what tells the two apart.
            return TStrings<wchar_t>();
        }
        return RecordingProxy::GetLoadOrderGroups(server);
    }
    Ref<ObjArray<Ref<Kestrevane::HardwareProfile>>> GetHardwareProfiles(TString<wchar_t>) override {
        calls.push_back("GetHardwareProfiles");
        if (failing) return Fail<ObjArray<Ref<Kestrevane::HardwareProfile>>>();
        Ref<ObjArray<Ref<Kestrevane::HardwareProfile>>> all = new ObjArray<Ref<Kestrevane::HardwareProfile>>();
        for (const std::string& name : profiles) {
            Ref<Kestrevane::HardwareProfile> profile = new Kestrevane::HardwareProfile();
            profile->Name = Wide(name);
            all->Add(profile);
        }
        // No profiles gives an empty array, a failure an empty reference; the page can tell the
        // two apart by that.
        return all;
    }
    // The hooks a failed call runs, then the empty answer.
    template <class T>
    Ref<T> Fail() {
        bool retry = false;
        OnNetError(new Net::NetError(L"connect", 111, L"ECONNREFUSED", L"Connection refused"), &retry);
        return Ref<T>();
    }

    // Service name, display name and type of each candidate.
    std::vector<std::tuple<std::string, std::string, uint32_t>> daemons;
    std::vector<std::string> profiles;
    // Read on each call, so a test can cut the connection between two pages that share one proxy.
    bool failing = false;
};

// One text per row, the tick in front of the first column, such as "[x] Keyboard", so that order,
// names and ticks are compared in one step.
std::vector<std::string> Shown(CListViewEx* list) {
    std::vector<std::string> rows;
    for (int r = 0; r < list->GetItemCount(); ++r)
        rows.push_back((list->GetCheckState(r) ? "[x] " : "[ ] ") + Text(list->GetItemText(r, 0)));
    return rows;
}

std::string Joined(const TStrings<wchar_t>& list) { return Text(list.Join(L',')); }

}  // namespace

TEST(DependenciesPage, CandidatesByKindTickedByNameAndSavedByName) {
    Ref<ListsProxy> proxy = new ListsProxy();
    // The lists expected below put the types 0x10, 0x20 and 8 among the services and 2 and 1 among
    // the drivers. The last entry carries the edited definition's own name.
    proxy->daemons = {{"web", "Web Server", 0x10}, {"web2", "Web Server", 0x20}, {"ext4", "Ext4 Driver", 2},
                      {"kbd", "Keyboard", 1}, {"fsrec", "Recognizer", 8}, {"kved-deps", "Itself", 0x10000010}};
    // Added against the alphabet, so the order Base, Network on the page shows that it sorts.
    proxy->loadOrderGroups.Add(L"Network");
    proxy->loadOrderGroups.Add(L"Base");
    // "Gone" and "missing" are names the server does not offer. They have no row on the page, and
    // the two saves below treat them differently.
    Ref<Sprocklet::Daemon> daemon =
        Definition("kved-deps",
                   "<GroupDependencies><Dependency>Base</Dependency><Dependency>Gone</Dependency></GroupDependencies>"
                   "<ServiceDependencies><Dependency>web2</Dependency><Dependency>kbd</Dependency>"
                   "<Dependency>missing</Dependency></ServiceDependencies>");
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageServiceDependencies(), proxy, daemon);
    host.show();
    auto* page = static_cast<CPropPageServiceDependencies*>(host.Page().Get());
    std::vector<std::string> tabs;
    for (int i = 0; i < page->Tabs()->count(); ++i) tabs.push_back(page->Tabs()->tabText(i).toStdString());
    EXPECT_EQ(tabs, (std::vector<std::string>{"Services", "Drivers", "Groups"}));
    // Sorted by display name; the same display name twice; a recognizer
    // among the services; the edited service itself is not offered.
    EXPECT_EQ(Shown(page->Services()),
              (std::vector<std::string>{"[ ] Recognizer", "[ ] Web Server", "[x] Web Server"}));
    // The stored service dependencies are one list in the definition; kbd finds its tick here and
    // web2 on the Services tab.
    EXPECT_EQ(Shown(page->Drivers()), (std::vector<std::string>{"[ ] Ext4 Driver", "[x] Keyboard"}));
    EXPECT_EQ(Shown(page->Groups()), (std::vector<std::string>{"[x] Base", "[ ] Network"}));
    Shot(host.Window(), "dependencies-page");

    // Untouched: the stored lists stay, unknown names included.
    EXPECT_EQ(SaveResult(page), "");
    EXPECT_EQ(Xml(daemon.Get()), before);
    // Ticked by the user: saved by service name, services then drivers; the
    // names the server does not list are dropped.
    page->Services()->SetCheckState(1, true);
    // Row 1 is Network; Base is ticked already.
    page->Groups()->SetCheckState(1, true);
    EXPECT_EQ(SaveResult(page), "");
    // Row 1 of the services was the unticked "Web Server", which is web, so the two rows with the
    // same text are still told apart by service name. kbd follows from the drivers, and missing is
    // gone.
    EXPECT_EQ(Joined(SettingsOf(daemon.Get())->ServiceDependencies), "web,web2,kbd");
    // "Gone" had no row to be ticked in and so falls away once the list is written anew.
    EXPECT_EQ(Joined(SettingsOf(daemon.Get())->GroupDependencies), "Base,Network");

    // The server cannot be reached: empty lists, and saving leaves both
    // dependency lists as they were.
    proxy->failing = true;
    std::string stored = Xml(daemon.Get());
    // Built after failing was set, so this page meets the broken connection while it loads; the
    // first host has its lists already.
    PageHost offline(new CPropPageServiceDependencies(), proxy, daemon);
    auto* empty = static_cast<CPropPageServiceDependencies*>(offline.Page().Get());
    EXPECT_EQ(empty->Services()->GetItemCount() + empty->Drivers()->GetItemCount() + empty->Groups()->GetItemCount(),
              0);
    // Taking the empty lists at their word would erase all dependencies of a service just because
    // the server was away.
    EXPECT_EQ(SaveResult(empty), "");
    EXPECT_EQ(Xml(daemon.Get()), stored);
}

TEST(HardwareProfilesPage, EveryProfileTickedMeansNoListAndAFailedListChangesNothing) {
    Ref<ListsProxy> proxy = new ListsProxy();
    proxy->profiles = {"Docked", "Undocked", "Travel"};
    // Keeps two states apart that are easily mixed up: "none" when the definition has no list,
    // which stands for every profile, and "[]" for a list without entries, which stands for no
    // profile.
    auto profilesOf = [](Sprocklet::Daemon* daemon) {
        Ref<TStrings<wchar_t>> list = SettingsOf(daemon)->GetHardwareProfiles();
        return list ? "[" + Joined(*list) + "]" : std::string("none");
    };
    Ref<Sprocklet::Daemon> daemon = Definition("kved-profiles");
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageServiceHwProfiles(), proxy, daemon);
    host.show();
    auto* page = static_cast<CPropPageServiceHwProfiles*>(host.Page().Get());
    // No list is stored, so each profile is shown ticked.
    EXPECT_EQ(Shown(page->Profiles()), (std::vector<std::string>{"[x] Docked", "[x] Undocked", "[x] Travel"}));
    Shot(host.Window(), "hardware-profiles-page");
    EXPECT_EQ(SaveResult(page), "");
    EXPECT_EQ(Xml(daemon.Get()), before);
    page->Profiles()->SetCheckState(1, false);
    EXPECT_EQ(SaveResult(page), "");
    // Once one profile is left out, the remaining names are written in the order of the rows.
    EXPECT_EQ(profilesOf(daemon.Get()), "[Docked,Travel]");
    for (int r = 0; r < 3; ++r) page->Profiles()->SetCheckState(r, false);
    EXPECT_EQ(SaveResult(page), "");
    // An empty list has to be stored here. Leaving it out would turn "no profile" into "every
    // profile" the next time the definition is read.
    EXPECT_EQ(profilesOf(daemon.Get()), "[]");
    for (int r = 0; r < 3; ++r) page->Profiles()->SetCheckState(r, true);
    EXPECT_EQ(SaveResult(page), "");
    // With the last tick back the list is removed instead of naming the three profiles.
    EXPECT_EQ(profilesOf(daemon.Get()), "none");

    // A stored list shows its profiles ticked; the server cannot be reached:
    // nothing is listed and the stored list stays.
    SettingsOf(daemon.Get())->SetHardwareProfiles(new TStrings<wchar_t>(L"Travel"));
    PageHost stored(new CPropPageServiceHwProfiles(), proxy, daemon);
    EXPECT_EQ(Shown(static_cast<CPropPageServiceHwProfiles*>(stored.Page().Get())->Profiles()),
              (std::vector<std::string>{"[ ] Docked", "[ ] Undocked", "[x] Travel"}));
    // Affects just the pages built from here on; those above have loaded already.
    proxy->failing = true;
    PageHost offline(new CPropPageServiceHwProfiles(), proxy, daemon);
    EXPECT_EQ(static_cast<CPropPageServiceHwProfiles*>(offline.Page().Get())->Profiles()->GetItemCount(), 0);
    // No rows must not be read as no ticks, or a lost connection would replace [Travel] with [].
    EXPECT_EQ(SaveResult(offline.Page().Get()), "");
    EXPECT_EQ(profilesOf(daemon.Get()), "[Travel]");
    // A server with no profiles at all: nothing listed, saved without a list.
    proxy->failing = false;
    proxy->profiles.clear();
    PageHost none(new CPropPageServiceHwProfiles(), proxy, daemon);
    // With no rows at all, "every one ticked" and "none ticked" would both be true. The stored
    // list stays because the user changed nothing.
    EXPECT_EQ(SaveResult(none.Page().Get()), "");
    EXPECT_EQ(profilesOf(daemon.Get()), "[Travel]");  // nothing was changed on the page
}

// ---- notification accounts ----

namespace {

// Stored in the order ops, alerts, so the sorted rows differ from the definition and an untouched
// save can be seen to keep the stored order. One server has a port and the other does not.
const char* kAccountsAndActions =
    "<Notifications><Accounts><EmailAccount Name=\"ops@example\" SmtpServer=\"mail.example:587\"/>"
    "<EmailAccount Name=\"alerts@example\" SmtpServer=\"mail.example\"/></Accounts></Notifications>";

// Two e-mail actions on the same event, with the account names pasted in as they are; an empty
// argument makes an action without an account.
std::string Programs(const char* firstAccount, const char* secondAccount) {
    return std::string("<Programs><Program Name=\"main\"><Process><ProcessPath>/bin/sleep</ProcessPath></Process>"
                       "<Events><Crash><SendEmail><Account>") +
           firstAccount + "</Account></SendEmail><SendEmail><Account>" + secondAccount +
           "</Account></SendEmail></Crash></Events></Program></Programs>";
}

// The first action spells the account in capitals, unlike the account itself, so that the rename
// below has to match without regard to case.
Ref<Sprocklet::Daemon> WithAccounts() {
    std::string xml = "<?xml version=\"1.0\" ?><Daemon><Definition><Settings><Name>kved-mail</Name>"
                      "<Type>Sprocklet</Type>" +
                      std::string(kAccountsAndActions) + "</Settings>" + Programs("OPS@example", "ops@example") +
                      "</Definition></Daemon>";
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    if (!SerializableObject::LoadFromBuffer(xml.data(), static_cast<uint32_t>(xml.size()), daemon)) return {};
    return daemon;
}

// Name and server of each row, such as "ops@example|mail.example:587".
std::vector<std::string> Rows(CListViewEx* list) {
    std::vector<std::string> rows;
    for (int r = 0; r < list->GetItemCount(); ++r)
        rows.push_back(Text(list->GetItemText(r, 0)) + "|" + Text(list->GetItemText(r, 1)));
    return rows;
}

// Reads the accounts from the definition's text in document order. The loaded text has them as
// elements, but the saved text has them as attributes, which is what is searched for here.
std::vector<std::string> ActionAccounts(Sprocklet::Daemon* daemon) {
    std::vector<std::string> names;
    std::string xml = Xml(daemon);
    const std::string key = " Account=\"";
    // Continues one character after the last match, so each occurrence is found once and the loop
    // ends when none is left.
    for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1))
        names.push_back(xml.substr(at + key.size(), xml.find('"', at + key.size()) - at - key.size()));
    return names;
}

void SelectRows(CListViewEx* list, std::initializer_list<int> rows) {
    // State 0 under the mask LVIS_SELECTED clears the selection. Without this pass, rows selected
    // earlier would stay selected and be modified or deleted along with the new ones.
    for (int r = 0; r < list->GetItemCount(); ++r) list->SetItemState(r, 0, LVIS_SELECTED);
    for (int r : rows) list->SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
}

}  // namespace

TEST(NotificationAccountsPage, AccountsEditedRenamedInTheirActionsAndDeletedUnlessUsed) {
    Ref<RecordingProxy> proxy = new RecordingProxy();
    ScriptedPrompter prompter;
    Ref<Sprocklet::Daemon> daemon = WithAccounts();
    ASSERT_TRUE(daemon);
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageSettingsNotifications(), proxy, daemon);
    host.show();
    auto* page = static_cast<CPropPageSettingsNotifications*>(host.Page().Get());
    CEmailListView* list = page->List();
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"alerts@example|mail.example", "ops@example|mail.example:587"}));
    // Nothing is selected yet, so there is no account that Modify could open.
    EXPECT_FALSE(Control<QPushButton>(host.Window(), IDC_LIST_MODIFY)->isEnabled());
    Shot(host.Window(), "notification-accounts-page");
    // Untouched: the stored list and its order stay.
    EXPECT_EQ(SaveResult(page), "");
    EXPECT_EQ(Xml(daemon.Get()), before);

    // Modify the second row: it opens with the server and the port apart; the
    // new name goes into both actions that used the old one (any case).
    SelectRows(list, {1});
    EXPECT_TRUE(Control<QPushButton>(host.Window(), IDC_LIST_MODIFY)->isEnabled());
    std::string opened;
    OnNextModal([&](QWidget* modal) {
        // The e-mail fields sit on a page inside the dialog, so the callback waits until they
        // exist and are visible before it reads them.
        WaitFor([&] { return Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_NAME) &&
                             Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_NAME)->isVisible(); });
        // Read before anything is typed, so it shows how the stored "mail.example:587" was split.
        opened = Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_NAME)->text().toStdString() + "|" +
                 Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_SERVER)->text().toStdString() + "|" +
                 Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_PORT)->text().toStdString();
        Shot(modal, "account-editor");
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_NAME)->setText("oncall@example");
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_PORT)->setText("25");
        Click(modal, CAccountDlg::IDC_OK);
    });
    // Returns when the dialog has closed, so opened is filled by the next line and the locals the
    // callback refers to are still there.
    Click(host.Window(), IDC_LIST_MODIFY);
    EXPECT_EQ(opened, "ops@example|mail.example|587");
    // Port 25 is the usual one for SMTP and is left out of the server text, so the 587 disappears
    // and nothing takes its place.
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"alerts@example|mail.example", "oncall@example|mail.example"}));
    // The page has not been saved yet: the actions take the new name as soon as the dialog is
    // confirmed. Left to the save, they would meanwhile name an account that no longer exists.
    EXPECT_EQ(ActionAccounts(daemon.Get()), (std::vector<std::string>{"oncall@example", "oncall@example"}));

    // Cancel after Modify changes nothing.
    std::vector<std::string> rowsBefore = Rows(list);
    OnNextModal([&](QWidget* modal) {
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_NAME)->setText("changed@example");
        Click(modal, IDCANCEL);
    });
    Click(host.Window(), IDC_LIST_MODIFY);
    // The dialog must not write into the list's account while the user types, or Cancel would have
    // nothing to go back to.
    EXPECT_EQ(Rows(list), rowsBefore);
    EXPECT_EQ(ActionAccounts(daemon.Get()), (std::vector<std::string>{"oncall@example", "oncall@example"}));

    // A port of 0 keeps the editor open; Cancel then.
    bool stayed = false;
    OnNextModal([&](QWidget* modal) {
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_PORT)->setText("0");
        Click(modal, CAccountDlg::IDC_OK);
        // An accepted port would have closed the dialog, so being visible right after OK means
        // that it was refused.
        stayed = modal->isVisible();
        // The other end of the range: a port goes up to 65535.
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_PORT)->setText("70000");
        Click(modal, CAccountDlg::IDC_OK);
        // Joined with the first result, so one accepted value is enough to fail the check.
        stayed = stayed && modal->isVisible();
        // The click on Modify does not return while the dialog is open, so the callback has to
        // close it.
        Click(modal, IDCANCEL);
    });
    Click(host.Window(), IDC_LIST_MODIFY);
    EXPECT_TRUE(stayed);

    // Create New: a new row in name order.
    OnNextModal([&](QWidget* modal) {
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_NAME)->setText("backup@example");
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_SERVER)->setText("smtp.example");
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_PORT)->setText("465");
        Click(modal, CAccountDlg::IDC_OK);
    });
    Click(host.Window(), IDC_LIST_CREATE);
    // backup sorts between alerts and oncall, and 465 is not the usual port, so it stays in the
    // server text.
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"alerts@example|mail.example", "backup@example|smtp.example:465",
                                                    "oncall@example|mail.example"}));

    // Delete: No at the question deletes nothing; with the used account
    // first among two, its warning's Cancel deletes neither, OK deletes only
    // the unused one.
    SelectRows(list, {1, 2});
    // The prompter hands its answers out in order, one per question. Row 1 is backup@example,
    // which no action uses, and row 2 is oncall@example, which both actions use.
    prompter.answers = {IDNO};
    Click(host.Window(), IDC_LIST_DELETE);
    EXPECT_EQ(list->GetItemCount(), 3);
    // Emptied so that the count of two below covers this deletion alone.
    prompter.boxes.clear();
    SelectRows(list, {1, 2});
    prompter.answers = {IDYES, IDCANCEL};
    Click(host.Window(), IDC_LIST_DELETE);
    // Cancel at the warning has to save backup@example too, although nothing stands in the way of
    // deleting that one.
    EXPECT_EQ(list->GetItemCount(), 3);
    // Fatal, because both boxes are read by index next.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].text, "Are you sure you want to delete the selected accounts(s)?");
    EXPECT_EQ(prompter.boxes[0].caption, "Confirm Delete");
    EXPECT_EQ(prompter.boxes[1].text,
              "'oncall@example' is currently in use by an event action.\n\nPlease delete the action before deleting "
              "the account.");
    EXPECT_EQ(prompter.boxes[1].caption, "Delete Error");
    // The type also holds the bits for the buttons, so the mask picks out the icon before the
    // comparison.
    EXPECT_EQ(prompter.boxes[1].type & MB_ICONMASK, MB_ICONWARNING);
    SelectRows(list, {1, 2});
    prompter.answers = {IDYES, IDOK};
    Click(host.Window(), IDC_LIST_DELETE);
    // OK at the warning skips the used account and goes on with the rest, so backup@example is
    // gone and oncall@example stays.
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"alerts@example|mail.example", "oncall@example|mail.example"}));

    // Saved: the rows in order.
    EXPECT_EQ(SaveResult(page), "");
    Ref<Sprocklet::Accounts> accounts = SettingsOf(daemon.Get())->GetNotifications()->GetAccounts();
    // The deleted account must not come back through the save, and the two accounts are read by
    // index next.
    ASSERT_EQ(accounts->GetCount(), 2u);
    // alerts was second in the stored definition. A changed page writes the accounts in the order
    // of its rows, while the untouched one above kept the old order. The cast holds because the
    // accounts in this test are all e-mail accounts.
    EXPECT_EQ(Text(static_cast<Sprocklet::EmailAccount*>(accounts->ItemAt(0).Get())->Name), "alerts@example");
    // The stored text leaves out the usual port just as the row does.
    EXPECT_EQ(Text(static_cast<Sprocklet::EmailAccount*>(accounts->ItemAt(1).Get())->SmtpServer), "mail.example");
    Shot(host.Window(), "notification-accounts-after");
}

TEST(NotificationAccountsPage, ADefinitionWithoutNotificationsGetsThemWhenAnAccountIsCreated) {
    Ref<RecordingProxy> proxy = new RecordingProxy();
    Ref<Sprocklet::Daemon> daemon = Definition("kved-nomail", "", "");
    std::string xml = Xml(daemon.Get());
    daemon = Definition("kved-nomail", "", "");
    // A definition whose send-e-mail action has no account yet.
    Ref<Sprocklet::Daemon> withAction = new Sprocklet::Daemon();
    // The settings have no Notifications part. One action has an empty account, and the other
    // names an account that is not in the list.
    std::string text = "<?xml version=\"1.0\" ?><Daemon><Definition><Settings><Name>kved-nomail</Name>"
                       "<Type>Sprocklet</Type></Settings>" +
                       Programs("", "someone@else") + "</Definition></Daemon>";
    ASSERT_TRUE(SerializableObject::LoadFromBuffer(text.data(), static_cast<uint32_t>(text.size()), withAction));
    PageHost host(new CPropPageSettingsNotifications(), proxy, withAction);
    host.show();
    auto* page = static_cast<CPropPageSettingsNotifications*>(host.Page().Get());
    EXPECT_EQ(page->List()->GetItemCount(), 0);
    EXPECT_EQ(SaveResult(page), "");
    // Opening and saving the page must not add an empty Notifications part.
    EXPECT_FALSE(SettingsOf(withAction.Get())->GetNotifications());
    OnNextModal([&](QWidget* modal) {
        // Just the name is typed; the server and the port stay as the editor offers them, and OK
        // accepts that.
        Control<QLineEdit>(modal, CAccountPropPageEmail::IDC_NAME)->setText("first@example");
        Click(modal, CAccountDlg::IDC_OK);
    });
    Click(host.Window(), IDC_LIST_CREATE);
    EXPECT_EQ(SaveResult(page), "");
    // Fatal, because the next line goes through the notifications to the accounts.
    ASSERT_TRUE(SettingsOf(withAction.Get())->GetNotifications());
    EXPECT_EQ(SettingsOf(withAction.Get())->GetNotifications()->GetAccounts()->GetCount(), 1u);
    // The action without an account took the new account's name.
    EXPECT_EQ(ActionAccounts(withAction.Get()), (std::vector<std::string>{"first@example", "someone@else"}));
}
