// The desktop application's proxy of one server: connection states, the
// manual logon with its dialog and boxes, the automatic (Kerberos) logon
// against a local KDC, HTTP 401, the wrapped remote methods and Logoff.
// The server is the scripted stand-in (stub_server.py) with a Python GSSAPI
// acceptor.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>

#include <QCoreApplication>
#include <thread>

#include "gui/shell/core/KerberosAuthClient.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "gui/shell/core/Strings.h"
#include "net/SecureSocket.h"
#include "platform/sspi.h"
#include "remote/DaemonTypes.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::LocalRealm;
using guitest::ScriptedPrompter;
using guitest::StubServer;
using guitest::Text;
using guitest::Wide;

namespace {

// Logon type 2 is manual, with the name and password dialog; 3 is automatic, through Kerberos.
// Only the settings are filled in; nothing is contacted.
Ref<ServerConnection> Connection(const std::string& address, int port, int logonType,
                                 const char* protocol = "HTTP") {
    Ref<ServerConnection> c = new ServerConnection();
    c->Name = L"Test";
    c->Protocol = Wide(protocol);
    c->Address = Wide(address);
    c->Port = port;
    c->SetLogonType(logonType);
    return c;
}

// Counts the log lines that begin with the method's name. The space after the name keeps longer
// names out, and the check for a line start keeps out the same word inside an argument. In "Logon
// 2|alice|*" followed by a "Logoff " line, "Logon" counts once.
int CountOf(const std::string& calls, const std::string& method) {
    int n = 0;
    for (size_t at = calls.find(method + " "); at != std::string::npos; at = calls.find(method + " ", at + 1))
        if (at == 0 || calls[at - 1] == '\n') ++n;
    return n;
}

// A non-loopback IPv4 address of this computer, or "".
std::string OwnAddress() {
    ifaddrs* list = nullptr;
    std::string found;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        // The whole 127.x.x.x range is loopback, not just 127.0.0.1. The first other address ends
        // the loop.
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    // The text was copied into found, so the list can be freed before returning.
    freeifaddrs(list);
    return found;
}


}  // namespace

TEST(ProxyStates, ANewProxyIsOfflineAndItsPredicatesFollowTheState) {
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", 1, 2));
    EXPECT_EQ(proxy->GetState(), NotConnected);
    EXPECT_TRUE(proxy->IsOffline());
    // The class name matches in a different case, and the name "_Kestrevane" is accepted for the
    // same object.
    EXPECT_TRUE(proxy->IsKindOf("kestrevaneproxy"));
    EXPECT_TRUE(proxy->IsKindOf("_Kestrevane"));
    // Offline means NotConnected or Failed. Disconnected is not offline, and neither is any state
    // in which the server has answered. Each predicate depends on the state alone.
    struct Row {
        ConnectionStates state;
        bool offline, connecting, unauthorised, loggedOn;
    } rows[] = {{NotConnected, true, false, false, false}, {Disconnected, false, false, false, false},
                {Connecting, false, true, false, false},   {Connected, false, false, false, false},
                {LogonRequired, false, false, false, false}, {Unauthorised, false, false, true, false},
                {LoggedOn, false, false, false, true},     {Failed, true, false, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        proxy->SetState(row.state);
        EXPECT_EQ(proxy->IsOffline(), row.offline);
        EXPECT_EQ(proxy->IsConnecting(), row.connecting);
        EXPECT_EQ(proxy->IsUnauthorised(), row.unauthorised);
        EXPECT_EQ(proxy->IsLoggedOn(), row.loggedOn);
        // Setting the state to LoggedOn does not create an account; only a real logon does.
        EXPECT_FALSE(proxy->HasAccount()) << "no account was set";
    }
}

TEST(ProxyLogon, AnUnreachableServerIsShownOnlyToAnInteractiveLogon) {
    ScriptedPrompter prompter;
    int port = guitest::FreePort();  // nothing listens there
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", port, 2));
    // The last argument is true for a logon in the background. The result is the same Failed, but
    // the reason is only kept in GetLastError and not shown.
    EXPECT_EQ(proxy->Logon(L"", L"", true), Failed);
    EXPECT_TRUE(prompter.boxes.empty());
    ASSERT_TRUE(proxy->GetLastError());

    // A failed proxy may simply be asked again: it tries the connection anew, this time with the
    // user there to see the box.
    EXPECT_EQ(proxy->Logon(L"", L"", false), Failed);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Connection");
    // The refusal in words of this system, not the platform's text of the code.
    EXPECT_EQ(prompter.boxes[0].text,
              "Unable to connect to '127.0.0.1' due to the following reason:\n\n"
              "Connection refused: nothing answers at that address and port (is the server running?)");
    EXPECT_EQ(prompter.boxes[0].type, MB_SYSTEMMODAL | MB_ICONERROR);
    // The connection comes before the credentials, so a server that cannot be reached never leads
    // to a password dialog.
    EXPECT_TRUE(prompter.dialogs.empty());
}

TEST(ProxyLogon, AManualConnectionInTheBackgroundEndsLogonRequired) {
    StubServer server;
    ScriptedPrompter prompter;
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    // The server is reached, but a manual logon needs the dialog, which the background may not
    // open. The user name given does not help without a password, and no Logon call is made.
    EXPECT_EQ(proxy->Logon(L"alice", L"", true), LogonRequired);
    EXPECT_TRUE(prompter.dialogs.empty());
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(CountOf(server.Calls(), "Logon"), 0);
}

TEST(ProxyLogon, ThreeWrongPasswordsThenTheLogonGivesUpConnected) {
    StubServer server;
    ScriptedPrompter prompter;
    for (int i = 0; i < 3; ++i) prompter.credentials.push_back({true, "alice", "wrong"});
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    // After the third refusal the logon stops asking. The server is still connected, so the state
    // is Connected and not Failed, and there is no account.
    EXPECT_EQ(proxy->Logon(L"", L"", false), Connected);
    EXPECT_EQ(prompter.dialogs.size(), 3u);
    ASSERT_EQ(prompter.boxes.size(), 3u);
    for (const auto& box : prompter.boxes) {
        EXPECT_EQ(box.caption, "Logon");
        EXPECT_EQ(box.text, "The user name or password is incorrect.");
        EXPECT_EQ(box.type, MB_ICONERROR);
    }
    std::string calls = server.Calls();
    EXPECT_EQ(CountOf(calls, "Logon"), 3);
    // The log shows * in the place of the password.
    EXPECT_NE(calls.find("Logon 2|alice|*"), std::string::npos);
    EXPECT_FALSE(proxy->GetAccount());
    // The first dialog offers the user's own account name.
    EXPECT_EQ(prompter.dialogs[0].user, Text(GetCallingUserName()));
    EXPECT_EQ(prompter.dialogs[0].server, "127.0.0.1");
}

TEST(ProxyLogon, AnEmptyUserUsesAnAttemptWithoutACallAndTheRightPasswordLogsOn) {
    StubServer server;
    ScriptedPrompter prompter;
    // An empty name leads straight to the next dialog: no box is shown and the server is not
    // called.
    prompter.credentials.push_back({true, "", "secret"});
    prompter.credentials.push_back({true, "alice", "secret"});
    Ref<ServerConnection> connection = Connection("127.0.0.1", server.port, 2);
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection);
    // The name passed in only fills the dialog. What the user types wins, and that name is kept in
    // the connection as well.
    EXPECT_EQ(proxy->Logon(L"bob", L"", false), LoggedOn);
    EXPECT_EQ(prompter.dialogs.size(), 2u);
    EXPECT_EQ(prompter.dialogs[0].user, "bob");
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(CountOf(server.Calls(), "Logon"), 1);
    EXPECT_TRUE(proxy->HasAccount());
    EXPECT_EQ(Text(proxy->GetAccount()->Name), "alice");
    EXPECT_EQ(Text(connection->GetUsername()), "alice");
    // A second logon makes no call at all.
    EXPECT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
    EXPECT_EQ(CountOf(server.Calls(), "Logon"), 1);
    // Cancel leaves the state as it was.
    Ref<KestrevaneProxy> other = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    // False as the first value stands for Cancel. By then the server has been connected, so
    // Connected is the state that remains.
    prompter.credentials.push_back({false, "", ""});
    EXPECT_EQ(other->Logon(L"", L"", false), Connected);
}

TEST(ProxyLogon, APasswordIsNeverSentUnencryptedToAnotherComputer) {
    // The computer's own network address plays the part of another computer: it is not loopback,
    // so the rule applies although the packets never leave the machine.
    std::string own = OwnAddress();
    if (own.empty()) GTEST_SKIP() << "this computer has no address besides loopback";
    // Listening on all interfaces is needed here, since a server bound to loopback would not
    // answer at the other address.
    StubServer server({"--host", "0.0.0.0"});
    ScriptedPrompter prompter;
    prompter.credentials.push_back({true, "alice", "secret"});
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection(own, server.port, 2));
    // The user did fill in the dialog, so the password was at hand. The logon stops before the
    // call, and the log shows no Logon at all.
    EXPECT_EQ(proxy->Logon(L"", L"", false), Connected);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Logon");
    EXPECT_NE(prompter.boxes[0].text.find("not encrypted"), std::string::npos);
    EXPECT_EQ(CountOf(server.Calls(), "Logon"), 0);
}

TEST(ProxyLogon, OverHttpsTheServerMustBeTrusted) {
    nettest::Pki pki;
    ASSERT_TRUE(pki.ok);
    StubServer server({"--tls", pki / "server.pem"});
    ScriptedPrompter prompter;
    // Not trusted: the connection fails before any password could leave,
    // and the user is asked about the certificate (and cancels).
    Net::SecureSocket::SetTrustFile("");
    prompter.credentials.push_back({true, "alice", "secret"});
    Ref<KestrevaneProxy> untrusted = new KestrevaneProxy(Connection("localhost", server.port, 2, "HTTPS"));
    EXPECT_EQ(untrusted->Logon(L"", L"", false), Failed);
    // The queued credentials were not used up, so the trusted logon below can still take them.
    EXPECT_TRUE(prompter.dialogs.empty());
    EXPECT_TRUE(prompter.boxes.empty());
    ASSERT_EQ(prompter.certificates.size(), 1u);
    // The certificate question names the server as host, colon, port and a space, followed by more
    // text that is not checked here.
    EXPECT_EQ(prompter.certificates[0].rfind("localhost:" + std::to_string(server.port) + " ", 0), 0u);

    // Trusted explicitly through the trust file: the logon goes through.
    Net::SecureSocket::SetTrustFile((pki / "ca.pem").c_str());
    Ref<KestrevaneProxy> trusted = new KestrevaneProxy(Connection("localhost", server.port, 2, "HTTPS"));
    EXPECT_EQ(trusted->Logon(L"", L"", false), LoggedOn);
    Net::SecureSocket::SetTrustFile("");
}

TEST(DesktopProxyCalls, Http401LeavesTheProxyUnauthorisedWithItsConnection) {
    StubServer server({"--mode", "unauthorised"});
    ScriptedPrompter prompter;
    prompter.credentials.push_back({true, "alice", "secret"});
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    ASSERT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
    EXPECT_FALSE(proxy->StopDaemon(L"127.0.0.1", L"svc"));
    EXPECT_EQ(proxy->GetState(), Unauthorised);
    // A refused session is of no further use, so the account is dropped and HasAccount can no
    // longer claim a logon.
    EXPECT_FALSE(proxy->GetAccount());
    ASSERT_TRUE(proxy->GetLastError());
    EXPECT_EQ(proxy->GetLastError()->GetCode(), 401);
    // A 401 is still an answer, so the transport is intact and a new logon can go over the same
    // connection.
    Ref<Net::HTTP::Connector> connector = proxy->GetConnector();
    EXPECT_TRUE(connector->GetConnection() && connector->GetConnection()->IsOpen()) << "the connection stays";
    EXPECT_TRUE(prompter.boxes.empty()) << "only faults are shown";
}

TEST(DesktopProxyCalls, FaultsOfWrappedMethodsAreShownWithTheirCaption) {
    StubServer server;
    ScriptedPrompter prompter;
    prompter.credentials.push_back({true, "alice", "secret"});
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    ASSERT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
    TStrings<wchar_t> none;
    EXPECT_FALSE(proxy->StartDaemon(L"127.0.0.1", L"svc", none));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Start");
    EXPECT_EQ(prompter.boxes[0].text, "An instance of the service is already running.");
    EXPECT_EQ(prompter.boxes[0].type, MB_ICONERROR);
    EXPECT_EQ(proxy->GetState(), LoggedOn) << "a fault does not change the state";
    // A fault comes from the service, not from the network, so it is not recorded as a connection
    // error.
    EXPECT_FALSE(proxy->GetLastError());
}

TEST(DesktopProxyCalls, EachThreadReadsTheErrorOfItsOwnCall) {
    StubServer server({"--mode", "unauthorised"});
    ScriptedPrompter prompter;
    prompter.credentials.push_back({true, "alice", "secret"});
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    ASSERT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
    EXPECT_FALSE(proxy->GetCallError()) << "the logon was answered";
    // Another thread's call is refused (401): that thread reads its error,
    // this one still reads the outcome of its own last call.
    Ref<Net::NetError> otherThreads;
    // The thread is joined at once, so otherThreads is complete when it is read below and the two
    // threads never use the proxy at the same time.
    std::thread([&] {
        proxy->StopDaemon(L"127.0.0.1", L"svc");
        otherThreads = proxy->GetCallError();
    }).join();
    ASSERT_TRUE(otherThreads);
    EXPECT_EQ(otherThreads->GetCode(), 401);
    // There are two separate records: GetCallError belongs to the calling thread, while
    // GetLastError belongs to the connection and shows the 401 to each thread.
    EXPECT_FALSE(proxy->GetCallError());
    ASSERT_TRUE(proxy->GetLastError()) << "the connection's error, for its state";
    EXPECT_EQ(proxy->GetLastError()->GetCode(), 401);
    // A thread that has made no call through this proxy reads none, whatever
    // another proxy's call on it gave.
    Ref<KestrevaneProxy> second = new KestrevaneProxy(Connection("127.0.0.1", guitest::FreePort(), 2));
    bool secondFailed = false, firstClean = false;
    std::thread([&] {
        // This connection is refused, so the thread has an error for second. Its empty answer for
        // the first proxy shows that errors are kept per proxy as well as per thread.
        second->Connect();
        secondFailed = static_cast<bool>(second->GetCallError());
        firstClean = !proxy->GetCallError();
    }).join();
    EXPECT_TRUE(secondFailed);
    EXPECT_TRUE(firstClean);
}

TEST(DesktopProxyCalls, AFaultMetOffTheWindowsThreadIsShownOnIt) {
    StubServer server;
    ScriptedPrompter prompter;
    prompter.credentials.push_back({true, "alice", "secret"});
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    ASSERT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
    bool empty = false;
    // The wrapped call returns on the worker without waiting for the box to be answered; a wait
    // would deadlock here, because this thread is blocked in join.
    std::thread([&] { empty = !proxy->StartDaemon(L"127.0.0.1", L"svc", TStrings<wchar_t>()); }).join();
    EXPECT_TRUE(empty);
    // Posted, not shown on the calling thread: it appears when this thread
    // handles its events.
    EXPECT_TRUE(prompter.boxes.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Start");
    EXPECT_EQ(prompter.boxes[0].text, "An instance of the service is already running.");
}

TEST(DesktopProxyCalls, LogoffSendsThePreferencesBackOnlyWhileLoggedOn) {
    StubServer server;
    ScriptedPrompter prompter;
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("127.0.0.1", server.port, 2));
    // Without a logon there are no preferences to send and no session to end, so the server is not
    // contacted.
    proxy->Logoff();  // not logged on: nothing
    EXPECT_EQ(server.Calls(), "");

    prompter.credentials.push_back({true, "alice", "secret"});
    ASSERT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
    // The first request fetches the preferences; later ones give the same object, which is why the
    // log holds a single GetPreferences.
    Ref<Kestrevane::UserPreferences> prefs = proxy->GetCachedPreferences();
    ASSERT_TRUE(prefs);  // the server had none: a new default one
    EXPECT_EQ(proxy->GetCachedPreferences().Get(), prefs.Get()) << "cached";
    // The change is made in the cached object itself. No save call follows: Logoff is what sends
    // it.
    prefs->GetDaemonsView()->List->ShowKernelDrivers = true;
    proxy->Logoff();
    EXPECT_EQ(proxy->GetState(), Disconnected);
    EXPECT_FALSE(proxy->GetAccount());
    std::string calls = server.Calls();
    EXPECT_EQ(CountOf(calls, "GetPreferences"), 1);
    EXPECT_EQ(CountOf(calls, "UpdatePreferences"), 1);
    EXPECT_NE(calls.find("<ShowKernelDrivers>true</ShowKernelDrivers>"), std::string::npos) << calls;
    // The order matters: the preferences have to go while the session still exists, so the update
    // comes before the Logoff call.
    EXPECT_LT(calls.find("UpdatePreferences"), calls.find("Logoff"));
    proxy->Logoff();  // Disconnected now: nothing more
    EXPECT_EQ(CountOf(server.Calls(), "Logoff"), 1);
}

TEST(KerberosLogon, CompletesWithMutualAuthenticationAgainstALocalKdc) {
    LocalRealm realm;
    ASSERT_TRUE(realm.ok);
    // Login gets the ticket that the client uses. From here on the calling user's name is the
    // Kerberos principal, realm included.
    ASSERT_TRUE(realm.Login());
    EXPECT_EQ(Text(GetCallingUserName()), "alice@KV.TEST");
    StubServer server;
    ScriptedPrompter prompter;
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("localhost", server.port, 3));
    // The background is enough for an automatic logon, since it has nothing to ask the user.
    EXPECT_EQ(proxy->Logon(L"", L"", true), LoggedOn);
    EXPECT_TRUE(prompter.boxes.empty());
    ASSERT_TRUE(proxy->GetAccount());
    EXPECT_EQ(Text(proxy->GetAccount()->Name), "alice@KV.TEST");
    std::string calls = server.Calls();
    // The first token goes out, the server's last token comes back as fault
    // -1, and an empty ticket completes the logon.
    EXPECT_EQ(CountOf(calls, "Logon"), 2) << calls;
    // The line ends right after the last bar, so the ticket was empty. This is the second of the
    // two calls, the one that completes the logon.
    EXPECT_NE(calls.find("Logon 3|alice@KV.TEST|\n"), std::string::npos) << calls;
}

TEST(KerberosLogon, AServerThatDoesNotProveItsIdentityIsNotTrusted) {
    LocalRealm realm;
    ASSERT_TRUE(realm.ok);
    ASSERT_TRUE(realm.Login());
    StubServer server({"--mode", "nomutual"});
    ScriptedPrompter prompter;
    // Cancel turns down the offer to switch to manual logon, so no dialog follows and the logon
    // ends there.
    prompter.answers.push_back(IDCANCEL);
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("localhost", server.port, 3));
    // The server accepted the user but did not authenticate itself in return. That counts as a
    // failed logon: no account is kept, and the connection stays open.
    EXPECT_EQ(proxy->Logon(L"", L"", false), Connected);
    EXPECT_FALSE(proxy->GetAccount());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Automatic Logon");
    EXPECT_EQ(prompter.boxes[0].text,
              "Automatic logon failed on 'localhost' due to the following reason:\n\nThe server did not prove its "
              "identity.\n\nWould you like to switch over to Manual logon from now on?");
    EXPECT_NE(server.Calls().find("Logoff"), std::string::npos) << "the session it made is given up";
}

TEST(KerberosLogon, WithoutATicketNoCallIsMadeAndTheUserChoosesManualLogon) {
    // The realm is set up but Login is not called, so there is no ticket for the client to use.
    LocalRealm realm;
    ASSERT_TRUE(realm.ok);
    StubServer server;
    {
        // Yes: manual logon from now on, for this call and the connection.
        ScriptedPrompter prompter;
        // Yes changes the logon type stored in the connection from 3 to 2 and goes on to the
        // dialog within the same Logon call.
        prompter.answers.push_back(IDYES);
        prompter.credentials.push_back({true, "alice", "secret"});
        Ref<ServerConnection> connection = Connection("localhost", server.port, 3);
        Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection);
        EXPECT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
        ASSERT_GE(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text,
                  "Automatic logon failed on 'localhost' due to the following reason:\n\nNo credentials are "
                  "available in the security package.\n\nWould you like to switch over to Manual logon from now "
                  "on?");
        EXPECT_EQ(prompter.boxes[0].type, MB_SYSTEMMODAL | MB_ICONERROR | MB_YESNOCANCEL);
        EXPECT_EQ(connection->GetLogonType(), 2);
        // The automatic attempt failed on this computer before anything was sent, so the one Logon
        // in the log is the manual one.
        EXPECT_EQ(CountOf(server.Calls(), "Logon"), 1) << "only the manual one: " << server.Calls();
        EXPECT_NE(server.Calls().find("Logon 2|alice|*"), std::string::npos);
    }
    {
        // No: manual this time only, and the user is told.
        ScriptedPrompter prompter;
        // Two answers are needed: No to the question, then OK to the box that says the automatic
        // logon will be tried again.
        prompter.answers = {IDNO, IDOK};
        prompter.credentials.push_back({false, "", ""});
        Ref<ServerConnection> connection = Connection("localhost", server.port, 3);
        Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection);
        EXPECT_EQ(proxy->Logon(L"", L"", false), Connected);
        ASSERT_EQ(prompter.boxes.size(), 2u);
        EXPECT_EQ(prompter.boxes[1].text, "Automatic logon will be retried next time.");
        EXPECT_EQ(prompter.boxes[1].caption, "Automatic Logon");
        // The stored type is still 3, so the next logon starts with Kerberos again, although the
        // manual dialog was offered this time and cancelled.
        EXPECT_EQ(connection->GetLogonType(), 3);
        EXPECT_EQ(prompter.dialogs.size(), 1u);
    }
    {
        // In the background nothing is shown: the connection needs the user.
        ScriptedPrompter prompter;
        Ref<KestrevaneProxy> proxy = new KestrevaneProxy(Connection("localhost", server.port, 3));
        // The failure to find a ticket ends as LogonRequired and not as Failed, since the server
        // itself was reached.
        EXPECT_EQ(proxy->Logon(L"", L"", true), LogonRequired);
        EXPECT_TRUE(prompter.boxes.empty());
    }
}

TEST(KerberosClient, RefusesOversizedServerTokensAndAsksForNoDelegation) {
    // The two flags are checked as constants, because they decide what each logon asks for: mutual
    // authentication yes, passing the user's credentials on to the server no.
    EXPECT_EQ(KerberosAuthClient::kRequirements & ISC_REQ_DELEGATE, 0u);
    EXPECT_NE(KerberosAuthClient::kRequirements & ISC_REQ_MUTUAL_AUTH, 0u);
    // This is the host-based form of a service name in GSSAPI, service@host.
    EXPECT_EQ(Text(KerberosAuthClient::TargetFor(L"server.lan")), "HTTP@server.lan");
    KerberosAuthClient client;
    std::string huge(12000, 'A');  // 9000 bytes once decoded
    try {
        // No ticket was set up for this test, yet the error concerns the token and not missing
        // credentials: the size is checked first.
        client.Step(TString<char>(huge.c_str()), L"HTTP@localhost");
        ADD_FAILURE() << "an oversized token was taken";
    } catch (Ref<Exception>& e) {
        // The code has its top bit set and would be negative as a signed number, so it is compared
        // as unsigned.
        EXPECT_EQ(static_cast<uint32_t>(e->GetCode()), 0x80090308u);
        EXPECT_EQ(Text(e->GetMessage()), "The token supplied to the function is invalid.");
    }
}

TEST(KerberosClient, TheUserNameFallsBackToTheLoginNameWithoutACache) {
    // The variable points Kerberos to a cache file that does not exist, so no principal can be
    // found and the login name has to serve.
    guitest::ScopedEnv cache("KRB5CCNAME", "FILE:/nonexistent/kv-ccache");
    ULONG size = 0;
    // A call without a buffer fails on purpose and puts the needed length, with the terminating
    // zero, into size.
    EXPECT_FALSE(GetUserNameExW(NameSamCompatible, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::vector<wchar_t> buffer(size);
    // One character too few must fail as well. A separate variable is used so that size keeps the
    // right value for the next call.
    ULONG short_size = size - 1;
    EXPECT_FALSE(GetUserNameExW(NameSamCompatible, buffer.data(), &short_size));
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, buffer.data(), &size));
    // On success size no longer counts the terminating zero, so it is one less than the length
    // asked for before. For "alice" that would be 6 first and 5 now.
    EXPECT_EQ(size + 1, buffer.size());
    EXPECT_EQ(Text(TString<wchar_t>(buffer.data())), std::string(getpwuid(geteuid())->pw_name));
    // The fallback covers only the account name; a display name is refused even with a buffer that
    // is large enough.
    EXPECT_FALSE(GetUserNameExW(NameDisplay, buffer.data(), &size));
}
