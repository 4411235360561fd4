// The logon checks on their own, on every path that ends before a password
// is checked: a password sent in the clear from another computer, an
// address that has used up its allowance of checks, a logon type that is
// none, a Negotiate logon that cannot start; each refused with its fault and
// one sanitised log line, without PAM asked and without the allowance
// touched. The checks that reach PAM run end to end in LogonTest.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Framework/Debug.h"
#include "net/Socket.h"
#include "server/service/UserLogon.h"
#include "tests/server/CallFrom.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

using namespace server_test;

namespace {

// The process's log goes to a file of the test's while the object lives.
class CapturedLog {
public:
    explicit CapturedLog(const std::string& path) : m_path(path) { Debug::Open(path.c_str(), false); }
    ~CapturedLog() { Debug::Close(); }
    // The lines written so far that hold part.
    std::vector<std::string> Lines(const std::string& part) const {
        std::vector<std::string> found;
        std::istringstream in(ReadFile(m_path));
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

private:
    std::string m_path;
};

// The fault code and text a logon throws; INT32_MIN when it throws none.
int32_t FaultOf(UserLogon& logon, UserLogon::Call call, int type, const TString<wchar_t>& user,
                const TString<wchar_t>& password, std::string* text = nullptr) {
    try {
        logon.LogOn(call, type, user, password);
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        if (text) *text = fault->GetFaultString().ToUtf8().GetString();
        return fault->GetFaultCode();
    }
    return INT32_MIN;
}

// A TCP connection on loopback made by this process: the server's end as
// the server holds it, the client's end from a source address of the
// test's choosing.
class LoopbackConnection {
public:
    explicit LoopbackConnection(const char* source) {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = inet_addr(source);
        bind(m_client, reinterpret_cast<sockaddr*>(&from), sizeof from);
        if (connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            server = new Net::Socket(1, accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        close(listener);
    }
    ~LoopbackConnection() {
        if (m_client >= 0) close(m_client);
    }
    // Closes the client's end; true once the server's end has seen it.
    bool CloseClient() {
        close(m_client);
        m_client = -1;
        return WaitFor([&] { return server->HasPeerEnded(); }, 10000);
    }

    Ref<Net::Socket> server;

private:
    int m_client = -1;
};

TEST(UserLogon, LogonsRefusedBeforeAnyPasswordCheckAreFaultedAndLogged) {
    TempRoot root;
    CapturedLog log(root / "server.log");
    UserLogon logon;
    struct Row {
        const char* what;
        UserLogon::Call call;
        int type;
        const wchar_t* password;
        int32_t fault;
        const char* peer;
    } rows[] = {
        {"a password in the clear from another computer", CallFrom("10.1.2.3"), 2, L"secret", 5, "10.1.2.3"},
        {"a password in the clear from nobody known", CallFrom(""), 2, L"secret", 5, "unknown"},
        {"a logon type that is none", UserLogon::Call(), 7, L"secret", 0, "this server"},
        {"Negotiate without a web request", UserLogon::Call(), 3, L"ticket", 0, "this server"},
        {"Negotiate without a ticket", CallFrom("127.0.0.1"), 3, L"", 0, "127.0.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string user = std::string("user of ") + row.what;
        EXPECT_EQ(FaultOf(logon, row.call, row.type, TString<char>(user.c_str()).ToWide(), row.password), row.fault);
        std::vector<std::string> lines = log.Lines("User='" + user + "'");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Logon failed: Type=" + std::to_string(row.type)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::string("Peer=") + row.peer + ","), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("Fault=" + std::to_string(row.fault) + " ("), std::string::npos) << lines[0];
    }
    // None of them got as far as the allowance of password checks.
    EXPECT_EQ(logon.GetLimiter().GetAddressCount(), 0u);
}

TEST(UserLogon, AnAddressWithoutAllowanceIsRefusedBeforeItsPasswordIsChecked) {
    TempRoot root;
    CapturedLog log(root / "server.log");
    UserLogon logon;
    logon.GetLimiter().SetPerMinute(3);
    // Another computer's, over TLS (one of this computer counts for its
    // connection's owner).
    uint32_t address = inet_addr("10.1.2.3");
    while (logon.GetLimiter().Begin(address)) logon.GetLimiter().End(address, true);

    std::string text;
    EXPECT_EQ(FaultOf(logon, CallFrom("10.1.2.3", true), 2, L"root", L"whatever", &text), 1237);
    EXPECT_NE(text.find("Too many failed logons from this address"), std::string::npos) << text;
    std::vector<std::string> lines = log.Lines("Logon failed:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Peer=10.1.2.3, Fault=1237"), std::string::npos) << lines[0];
    // The refusal used nothing up: still refused, with the same allowance.
    EXPECT_EQ(FaultOf(logon, CallFrom("10.1.2.3", true), 2, L"root", L"whatever"), 1237);
    EXPECT_EQ(logon.GetLimiter().GetAddressCount(), 1u);
}

TEST(UserLogon, TheLogLineCarriesNoForgedLineAndNoIntermediateRound) {
    TempRoot root;
    CapturedLog log(root / "server.log");
    std::wstring user = L"evil\nLogon Type=2, User='root'\r" + std::wstring(300, L'u');
    Ref<Net::XMLRPC::Exception> fault =
        new Net::XMLRPC::Exception(1326, L"The user name or password is incorrect.\nSecond line");
    UserLogon::LogFailedLogon(CallFrom("10.1.2.3"), 2, user.c_str(), fault);
    // A Negotiate exchange going on is no failure.
    UserLogon::LogFailedLogon(CallFrom("10.1.2.3"), 3, L"negotiating", new Net::XMLRPC::Exception(-1, L"token"));
    UserLogon::LogFailedLogon(CallFrom("10.1.2.3"), 2, L"no fault", Ref<Net::XMLRPC::Exception>());

    std::vector<std::string> all = log.Lines("");
    ASSERT_EQ(all.size(), 1u) << ReadFile(root / "server.log");
    const std::string& line = all[0];
    EXPECT_EQ(line.rfind("Logon failed: Type=2, User='evil\\x0ALogon Type=2, User='root'\\x0Duuu", 0), 0u) << line;
    // Cut at 256 characters of the user text, the two line ends among
    // them written as four characters each.
    std::string shown = line.substr(line.find("User='") + 6);
    shown = shown.substr(0, shown.find("...'"));
    EXPECT_EQ(shown.size(), 256u + 2 * 3);
    EXPECT_NE(line.find("...', Peer=10.1.2.3, Fault=1326 (The user name or password is incorrect.)"), std::string::npos)
        << line;
    EXPECT_EQ(line.find("Second line"), std::string::npos);
}

TEST(UserLogon, OnlyTlsThisComputerOrAnInternalCallIsAPrivateChannel) {
    struct Row {
        const char* peer;
        bool secure, isPrivate;
    } rows[] = {
        {"127.0.0.1", false, true},
        {"127.0.1.1", false, true},
        {"10.1.2.3", false, false},
        {"", false, false},
        {"10.1.2.3", true, true},
        {"", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.peer) + (row.secure ? " over TLS" : " in the clear"));
        EXPECT_EQ(UserLogon::IsPrivateChannel(CallFrom(row.peer, row.secure)), row.isPrivate);
    }
    EXPECT_TRUE(UserLogon::IsPrivateChannel(UserLogon::Call()));
    // A call with a web request but no connection came from outside after
    // all: not trusted.
    Ref<Net::XMLRPC::Request> detached = new Net::XMLRPC::Request(TString<char>("Logon"), new Net::XMLRPC::Params());
    detached->SetHttpRequest(new Net::HTTP::Request("POST", "http://server/xmlrpc/kestrevane/"));
    EXPECT_FALSE(UserLogon::IsPrivateChannel(detached));
}

// A caller of this computer counts for the local account that owns its
// connection's other end; once that end is closed (its owner cannot be
// found), for one key that stands for all such callers, whatever loopback
// address it came from, and its password is not checked at all (fault 64):
// nobody waits for the answer, and a stream of fresh loopback addresses
// would otherwise each be a caller never seen.
TEST(UserLogon, ACallerOfThisComputerWhoseConnectionEndedCountsForNoAddress) {
    TempRoot root;
    CapturedLog log(root / "server.log");
    UserLogon logon;
    LoopbackConnection open("127.0.0.7");
    ASSERT_TRUE(open.server);
    UserLogon::Caller owner = logon.Identify(CallOn(Ref<RemoteIO>(open.server.Get())));
    EXPECT_TRUE(owner.account);
    EXPECT_FALSE(owner.ownerUnknown);

    std::vector<UserLogon::Caller> gone;
    for (const char* source : {"127.0.0.8", "127.3.2.1"}) {
        SCOPED_TRACE(source);
        LoopbackConnection connection(source);
        ASSERT_TRUE(connection.server);
        ASSERT_TRUE(connection.CloseClient());
        Ref<Net::XMLRPC::Request> call = CallOn(Ref<RemoteIO>(connection.server.Get()));
        gone.push_back(logon.Identify(call));
        EXPECT_TRUE(gone.back().ownerUnknown);
        EXPECT_FALSE(gone.back().account);
        EXPECT_NE(gone.back().key, owner.key);
        EXPECT_EQ(FaultOf(logon, call, 2, L"root", L"whatever"), 64);
    }
    EXPECT_EQ(gone[0].key, gone[1].key);
    // Nothing was checked, nothing used up.
    EXPECT_EQ(logon.GetLimiter().GetAddressCount(), 0u);
    EXPECT_EQ(log.Lines("Fault=64").size(), 2u);
}

// A proxy on this computer (TrustedProxy) is believed only on connections
// owned by the account TrustedProxyAccount names, by name or uid: any local
// user can connect from its address. Its connections from another account,
// or with no account named, count for their own owner.
TEST(UserLogon, AProxyOnThisComputerIsBelievedOnlyOnItsAccountsConnections) {
    struct Row {
        const char* account;
        bool believed;
    } rows[] = {{"", false}, {"root", true}, {"0", true}, {"nobody", false}, {"no-such-account-here", false}};
    LoopbackConnection connection("127.0.0.3");
    ASSERT_TRUE(connection.server);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("TrustedProxyAccount '") + row.account + "'");
        UserLogon logon;
        logon.SetTrustedProxies(L"127.0.0.3", TString<char>(row.account).ToWide());
        UserLogon::Caller caller =
            logon.Identify(CallOn(Ref<RemoteIO>(connection.server.Get()), "X-Forwarded-For: 198.51.100.9\r\n"));
        EXPECT_EQ(caller.key == inet_addr("198.51.100.9"), row.believed);
        EXPECT_EQ(caller.account, !row.believed);
        EXPECT_EQ(caller.peer.ToUtf8().GetString(),
                  std::string(row.believed ? "127.0.0.3 for 198.51.100.9" : "127.0.0.3"));
    }
}

}  // namespace
