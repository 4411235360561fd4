// The user search dialog against the real central server, whose directory is
// a slapd of the test's: the text typed is escaped for the directory (a
// trailing '*' the only wildcard), the accounts found are listed with their
// name, display name and comment, OK returns the selected one and Cancel
// none. A connection that fails and a server's fault leave the list empty
// and the dialog usable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <deque>

#include "gui/dialogs/UserSearchDlg.h"
#include "net/xmlrpc/Message.h"
#include "tests/gui/editor/AccountTestSupport.h"
#include "tests/server/Slapd.h"

using namespace accounttest;

namespace {

std::vector<std::string> Rows(CUsersListView* list) {
    std::vector<std::string> rows;
    for (int r = 0; r < list->GetItemCount(); ++r)
        rows.push_back(Text(list->GetItemText(r, 0)) + "|" + Text(list->GetItemText(r, 1)) + "|" +
                       Text(list->GetItemText(r, 2)));
    return rows;
}

std::vector<std::string> Names(CUsersListView* list) {
    std::vector<std::string> names;
    for (int r = 0; r < list->GetItemCount(); ++r) names.push_back(Text(list->GetItemText(r, 0)));
    std::sort(names.begin(), names.end());
    return names;
}

// Types the text and clicks Search; the search runs on the dialog's worker,
// and this returns once its answer is in the list.
void Search(CUserSearchDlg& dialog, const char* text) {
    Control<QLineEdit>(&dialog, CUserSearchDlg::IDC_SEARCH_TEXT)->setText(QString::fromUtf8(text));
    Click(&dialog, CUserSearchDlg::IDC_SEARCH);
    EXPECT_TRUE(widgettest::WaitFor([&] { return !dialog.IsSearching(); }, 40000));
}

}  // namespace

TEST(UserSearch, TheServersDirectoryIsSearchedWithTheTextEscaped) {
    LocalAdministrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    nettest::TempDir scratch;
    server_test::Slapd slapd(scratch / "slapd", "dc=kv,dc=test", PeopleLdif());
    ASSERT_TRUE(slapd.Start()) << ReadFile(scratch / "slapd/slapd.out") << ReadFile(scratch / "slapd/slapadd.err");
    CentralServer server({"LDAPURI=" + slapd.Uri(), "LDAPBASE=dc=kv,dc=test"});
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    Ref<KestrevaneProxy> proxy = LogOn(server, admin);
    ASSERT_TRUE(proxy->IsLoggedOn()) << server.Log();

    CUserSearchDlg dialog(nullptr, proxy, L"");
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Select Users");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(Control<QPushButton>(&dialog, IDOK)->isEnabled());
    CUsersListView* list = dialog.GetList();
    QStringList titles;
    for (int c = 0; c < 3; ++c) titles << list->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles.join("|").toStdString(), "Name|Display Name|Comment");

    using Names_ = std::vector<std::string>;
    struct {
        const char* typed;
        Names_ found;
    } rows[] = {
        {"alice", {"alice"}},
        {"Liddell", {"alice", "carol"}},
        {"Lidd*", {"alice", "carol"}},
        {"ali", {}},
        {"al*ce", {}},                  // a '*' inside the text is a character
        {"O(Brien)", {"dave"}},         // parentheses are characters
        {"Sta*", {"erin"}},             // erin's surname "Star*" begins with "Sta"
        {"Star**", {"erin"}},           // ...and with "Star*"
        {"St*r*", {}},                  // but not with "St*r"
        {"*", {}},                      // a wildcard needs something before it
        {"*)(uid=*", {}},               // no way out of the value
        {"alice)(|(objectClass=*", {}},
        {"", {"alice", "bob", "carol", "dave", "erin"}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.typed);
        Search(dialog, row.typed);
        EXPECT_EQ(Names(list), row.found);
    }

    // The columns of one account; OK with it selected returns it.
    Search(dialog, "Alice");
    ASSERT_EQ(Rows(list), std::vector<std::string>{"alice|Alice Liddell|First"});
    EXPECT_FALSE(Control<QPushButton>(&dialog, IDOK)->isEnabled());
    list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_TRUE(Control<QPushButton>(&dialog, IDOK)->isEnabled());
    Shot(&dialog, "user-search-found");
    Click(&dialog, IDOK);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.GetAccount());
    EXPECT_EQ(Text(dialog.GetAccount()->Name), "alice");
    EXPECT_EQ(Text(dialog.GetAccount()->Domain), "KV.TEST");
    EXPECT_EQ(Text(dialog.GetAccount()->Id), "S-1-22-1-5001");
}

TEST(UserSearch, CancelReturnsNothingAndAFailedConnectionLeavesTheListEmpty) {
    LocalAdministrator admin;
    ASSERT_TRUE(admin.ok);
    CentralServer server;
    ASSERT_NE(server.port, 0) << server.Diagnostics();
    Ref<KestrevaneProxy> proxy = LogOn(server, admin);
    ASSERT_TRUE(proxy->IsLoggedOn()) << server.Log();

    // Without a directory the server answers with this computer's users,
    // the test's administrator among them.
    {
        CUserSearchDlg dialog(nullptr, proxy, L"");
        dialog.show();
        Search(dialog, admin.name.c_str());
        std::vector<std::string> names = Names(dialog.GetList());
        EXPECT_NE(std::find(names.begin(), names.end(), admin.name), names.end());
        dialog.GetList()->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_TRUE(Control<QPushButton>(&dialog, IDOK)->isEnabled());
        Click(&dialog, IDCANCEL);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.GetAccount());
    }
    {
        // A connection that fails: the list stays empty, the dialog usable.
        Ref<ServerConnection> nowhere = new ServerConnection();
        nowhere->Protocol = L"HTTP";
        nowhere->Address = L"127.0.0.1";
        nowhere->Port = 1;  // nobody listens there
        Ref<KestrevaneProxy> offline = new KestrevaneProxy(nowhere);
        CUserSearchDlg failing(nullptr, offline, L"");
        failing.show();
        Search(failing, "anyone");
        EXPECT_EQ(failing.GetList()->GetItemCount(), 0);
        EXPECT_TRUE(failing.isVisible());
        EXPECT_TRUE(Control<QPushButton>(&failing, CUserSearchDlg::IDC_SEARCH)->isEnabled());
        Search(failing, "anyone");
        EXPECT_EQ(failing.GetList()->GetItemCount(), 0);
        failing.reject();
    }
}

namespace {

// A connection whose account lookups are answered from a script: a list of
// names, or a fault when the entry is "fault".
class ScriptedProxy : public KestrevaneProxy {
public:
    ScriptedProxy() : KestrevaneProxy(new ServerConnection()) {}
    Ref<ObjArray<Ref<Kestrevane::UserAccount>>> GetUserAccounts(TString<wchar_t>, TString<wchar_t> filter,
                                                                int) override {
        filters.push_back(Text(filter));
        std::vector<std::string> names = answers.empty() ? std::vector<std::string>() : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (names == std::vector<std::string>{"fault"})
            throw Net::XMLRPC::Exception::Create(1, L"The directory refused the search");
        Ref<ObjArray<Ref<Kestrevane::UserAccount>>> accounts = new ObjArray<Ref<Kestrevane::UserAccount>>();
        for (const std::string& name : names) {
            Ref<Kestrevane::UserAccount> account = new Kestrevane::UserAccount();
            account->Name = Wide(name);
            accounts->Add(account);
        }
        return accounts;
    }
    std::deque<std::vector<std::string>> answers;
    std::vector<std::string> filters;
};

}  // namespace

TEST(UserSearch, ANewSearchThatFindsNothingLeavesNothingToChoose) {
    Ref<ScriptedProxy> proxy = new ScriptedProxy();
    proxy->answers = {{"first", "second"}, {}};
    CUserSearchDlg dialog(nullptr, proxy, L"");
    dialog.show();
    Search(dialog, "someone");
    ASSERT_EQ(dialog.GetList()->GetItemCount(), 2);
    dialog.GetList()->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_TRUE(Control<QPushButton>(&dialog, IDOK)->isEnabled());
    // The empty answer clears the list and with it the selection: OK is
    // disabled again, and OK pressed anyway returns nothing.
    Search(dialog, "nobody");
    EXPECT_EQ(dialog.GetList()->GetItemCount(), 0);
    EXPECT_FALSE(Control<QPushButton>(&dialog, IDOK)->isEnabled());
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.GetAccount());
}

TEST(UserSearch, AFaultIsShownAndTheDialogStaysUsable) {
    guitest::ScriptedPrompter prompter;
    Ref<ScriptedProxy> proxy = new ScriptedProxy();
    proxy->answers = {{"fault"}, {"after"}};
    CUserSearchDlg dialog(nullptr, proxy, L"");
    dialog.show();
    Search(dialog, "a(b*");
    ASSERT_EQ(proxy->filters.size(), 1u);
    EXPECT_EQ(proxy->filters[0], "(|(sAMAccountName=a\\28b*)(sn=a\\28b*)(givenName=a\\28b*))");
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "The directory refused the search");
    EXPECT_EQ(prompter.boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(dialog.GetList()->GetItemCount(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Search(dialog, "");
    EXPECT_EQ(proxy->filters.back(), "(|(sAMAccountName=)(sn=)(givenName=))");
    EXPECT_EQ(dialog.GetList()->GetItemCount(), 1);
    Shot(&dialog, "user-search-after-fault");
}
