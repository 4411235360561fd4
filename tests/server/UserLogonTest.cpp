// The logon checks on their own, on every path that ends before a password
// is checked: a password sent in the clear from another computer, an
// address that has used up its allowance of checks, a logon type that is
// none, a Negotiate logon that cannot start; each refused with its fault and
// one sanitised log line, without PAM asked and without the allowance
// touched. The checks that reach PAM run end to end in LogonTest.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Framework/Debug.h"
#include "server/service/UserLogon.h"
#include "tests/server/CallFrom.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"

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
    uint32_t address = inet_addr("127.0.0.1");
    while (logon.GetLimiter().Begin(address)) logon.GetLimiter().End(address, true);

    std::string text;
    EXPECT_EQ(FaultOf(logon, CallFrom("127.0.0.1"), 2, L"root", L"whatever", &text), 1237);
    EXPECT_NE(text.find("Too many failed logons from this address"), std::string::npos) << text;
    std::vector<std::string> lines = log.Lines("Logon failed:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Peer=127.0.0.1, Fault=1237"), std::string::npos) << lines[0];
    // The refusal used nothing up: still refused, with the same allowance.
    EXPECT_EQ(FaultOf(logon, CallFrom("127.0.0.1"), 2, L"root", L"whatever"), 1237);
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

}  // namespace
