// A connection whose server restarts while it is logged on, against the real
// central server on a fixed port: one logged on with a password asks for it
// once, saying why (Cancel leaves it for Restore Connection, and nothing asks
// again); one that logs on by itself (a Kerberos ticket, a local realm) comes
// back without a question, its list within 10 s of the server's return.
// The passes of the frame's one-second timer are driven by the test.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <functional>

#include "CentralServer.h"
#include "FrameTestSupport.h"
#include "gui/shell/ConnectionDialogs.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/Seams.h"
#include "gui/shell/ServiceListView.h"
#include "gui/shell/core/Strings.h"
#include "tests/support/Users.h"

using namespace frametest;

namespace {

class Administrator : public kvtest::TempAdmin {
public:
    Administrator() : TempAdmin("rc", "Rc-Adm1n-Pass") {}
};

Ref<ServerConnection> ConnectionTo(const char* address, int port, int logonType, const std::string& user) {
    Ref<ServerConnection> c = new ServerConnection();
    c->Name = L"Local server";
    c->Protocol = L"HTTP";
    c->Address = Wide(address);
    c->Port = port;
    c->SetLogonType(logonType);
    c->SetUsername(Wide(user));
    Ref<ServerConnections> list = new ServerConnections();
    list->Add(c);
    Config::Get()->SetConnections(list);
    return c;
}

// Answers the logon dialogs that open, from the event loop, for the test's
// life: each one's text is kept; it is cancelled or given the password.
class LogonAnswers {
public:
    explicit LogonAnswers(std::string password) : m_password(std::move(password)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<CAuthenticateDlg*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog->property("kvHandled").toBool()) return;
            dialog->setProperty("kvHandled", true);
            texts.push_back(Control<QLabel>(dialog, CAuthenticateDlg::IDC_TEXT)->text().toStdString());
            if (cancel) {
                Click(dialog, IDCANCEL);
                return;
            }
            Type(dialog, CAuthenticateDlg::IDC_PASSWORD, QString::fromStdString(m_password));
            Click(dialog, IDOK);
        });
        m_timer.start(20);
    }
    std::vector<std::string> texts;
    bool cancel = false;

private:
    std::string m_password;
    QTimer m_timer;
};

// Waits for the condition, running the frame's connection pass each second
// as its timer does; false when it did not come within ms.
bool WithPasses(CMainFrame& frame, int& tick, const std::function<bool()>& condition, int ms) {
    QElapsedTimer since;
    since.start();
    qint64 next = 0;
    return WaitFor(
        [&] {
            if (since.elapsed() >= next) {
                frame.RunReconnectPass(++tick);
                next += 1000;
            }
            return condition();
        },
        ms);
}

// The frame of the test's one connection, shown; its passes are the test's
// (the polls' pause is 200 ms meanwhile).
struct ShownFrame {
    ShownFrame() {
        CServiceListView::SetPollTimings(200, 2000);
        frame.resize(1000, 600);
        frame.show();
        item = frame.RootItem()->child(0);
        proxy = frame.ProxyOf(item);
    }
    ~ShownFrame() { CServiceListView::SetPollTimings(1000, 10); }
    // The connection's list, once it has one.
    CServiceListView* List() { return item->childCount() == 0 ? nullptr : frame.findChild<CServiceListView*>(); }
    bool Passes(const std::function<bool()>& condition, int ms) { return WithPasses(frame, tick, condition, ms); }

    CMainFrame frame{false};
    QTreeWidgetItem* item = nullptr;
    Ref<KestrevaneProxy> proxy;
    int tick = 0;
};

}  // namespace

TEST(Reconnect, APasswordLogonAsksOnceAfterTheServerRestarted) {
    Administrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    int fixed = guitest::FreePort();
    CentralServer server({}, CentralServer::Plain, fixed);
    ASSERT_EQ(server.port, fixed) << server.Diagnostics();
    guitest::AppHome home;
    QtPrompter prompter;
    SetPrompter(&prompter);
    ConnectionTo("127.0.0.1", fixed, 2, admin.name);
    LogonAnswers answers(admin.password);
    {
        ShownFrame shown;
        CMainFrame& frame = shown.frame;
        QTreeWidgetItem* item = shown.item;
        Ref<KestrevaneProxy> proxy = shown.proxy;
        int& tick = shown.tick;
        // Logged on with the password; the list is shown.
        frame.Tree()->setCurrentItem(item);
        frame.OnCommand(ID_CONNECTION_RESTORE);
        ASSERT_TRUE(WithPasses(frame, tick, [&] { return proxy->IsLoggedOn() && !frame.IsConnectionBusy(proxy); },
                               30000))
            << server.Log();
        CServiceListView* list = shown.List();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(WaitFor([&] { return list->isVisible() && list->GetItemCount() > 0; }, 20000));
        ASSERT_EQ(answers.texts.size(), 1u);

        // The server restarts: it no longer knows the session. The logon
        // dialog comes by itself, once, saying why; it is cancelled.
        answers.cancel = true;
        ASSERT_TRUE(server.RestartService()) << server.Diagnostics();
        ASSERT_TRUE(WithPasses(frame, tick, [&] { return answers.texts.size() == 2; }, 30000))
            << frame.ConnectionStatus(proxy).toStdString();
        EXPECT_NE(answers.texts[1].find("no longer knows your session"), std::string::npos) << answers.texts[1];
        ASSERT_TRUE(WithPasses(frame, tick, [&] { return !frame.IsConnectionBusy(proxy); }, 20000));
        EXPECT_FALSE(proxy->IsLoggedOn());
        EXPECT_EQ(frame.ConnectionStatus(proxy).toStdString(),
                  "The server ended the session (it may have restarted): Restore Connection logs on again");
        EXPECT_EQ(frame.StatusText(), frame.ConnectionStatus(proxy)) << "said in the status bar, the list selected";
        Shot(&frame, "reconnect-session-ended");
        // Nothing asks again by itself.
        EXPECT_FALSE(WithPasses(frame, tick, [&] { return answers.texts.size() > 2; }, 7000));

        // Restore Connection asks (the usual request); the password brings
        // the list back with its services, without a click on it.
        answers.cancel = false;
        frame.Tree()->setCurrentItem(item);
        frame.OnCommand(ID_CONNECTION_RESTORE);
        ASSERT_TRUE(WithPasses(frame, tick, [&] { return proxy->IsLoggedOn() && !frame.IsConnectionBusy(proxy); },
                               30000));
        ASSERT_EQ(answers.texts.size(), 3u);
        EXPECT_EQ(answers.texts[2].find("no longer knows"), std::string::npos) << answers.texts[2];
        EXPECT_TRUE(WaitFor([&] { return frame.Tree()->currentItem() == item->child(0); }, 10000))
            << "the list is what comes next";
        int calls = list->StatusCalls();
        EXPECT_TRUE(WaitFor([&] { return list->IsListEnabled() && list->StatusCalls() > calls + 2; }, 20000));
        EXPECT_EQ(frame.StatusText().toStdString(), "");
        Shot(&frame, "reconnect-list-back");
    }
    SetPrompter(nullptr);
}

TEST(Reconnect, AnAutomaticLogonComesBackByItselfAfterTheServerRestarted) {
    Administrator admin;
    ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
    guitest::LocalRealm realm;
    ASSERT_TRUE(realm.ok);
    ASSERT_TRUE(realm.AddPrincipal(admin.name));
    ASSERT_TRUE(realm.LoginAs(admin.name));
    int fixed = guitest::FreePort();
    CentralServer server({"KRB5_KTNAME=FILE:" + realm.dir / "http.keytab", "KRB5_CONFIG=" + realm.dir / "krb5.conf"},
                         CentralServer::Plain, fixed);
    ASSERT_EQ(server.port, fixed) << server.Diagnostics();
    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    ConnectionTo("localhost", fixed, 3, "");
    {
        ShownFrame shown;
        Ref<KestrevaneProxy> proxy = shown.proxy;
        // The first pass logs on with the ticket; its list.
        ASSERT_TRUE(shown.Passes([&] { return proxy->IsLoggedOn() && shown.item->childCount() == 1; }, 30000))
            << shown.frame.ConnectionStatus(proxy).toStdString() << server.Log();
        shown.frame.Tree()->setCurrentItem(shown.item->child(0));
        CServiceListView* list = shown.List();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(WaitFor([&] { return list->GetItemCount() > 0; }, 20000));

        // The server restarts: the connection logs on again by itself and
        // the list answers again within 10 s of the server's return, with
        // nothing asked.
        ASSERT_TRUE(server.RestartService()) << server.Diagnostics();
        QElapsedTimer back;
        back.start();
        int calls = list->StatusCalls();
        bool again = shown.Passes(
            [&] { return proxy->IsLoggedOn() && list->IsListEnabled() && list->StatusCalls() > calls + 2; }, 20000);
        EXPECT_TRUE(again) << shown.frame.ConnectionStatus(proxy).toStdString() << server.Log();
        EXPECT_LT(back.elapsed(), 10000);
        EXPECT_TRUE(prompter.dialogs.empty());
        EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes[0].text;
        Shot(&shown.frame, "reconnect-automatic-back");
    }
}
