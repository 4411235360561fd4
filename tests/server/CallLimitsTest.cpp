// The central server's limits against callers that would exhaust it, end to
// end on a temporary root with Python as the outside client
// (limits_client.py): calls with too many parts are refused before they are
// parsed, a method that needs a logon is refused before its parameters are
// read, every documented limit holds at its figure and refuses one past it,
// idle connections of another address keep nobody out, and slow requests
// leave threads for the callers the server vouches for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/server/LocalUsers.h"
#include "tests/server/ServerSupport.h"

using namespace server_test;

namespace {

RunResult LimitsClient(const std::string& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string(KV_TEST_SOURCE_DIR) + "/server/limits_client.py"};
    all.insert(all.end(), args.begin(), args.end());
    return Run("/usr/bin/python3", all, scratch);
}

std::string Url(int port, bool tls) {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
}

// The real service object, its session table in reach.
class SessionsAgentService : public LoopingAgentService {
public:
    using LoopingAgentService::LoopingAgentService;
    Ref<SessionTable> Sessions() { return GetSessions(); }
};

class CallLimitsTest : public ServerFixture {
protected:
    // The real service object (its own session check) on a plain loopback
    // binding (without plain, the binding set before); the port, 0 when it
    // did not come up.
    int StartLive(bool plain = true) {
        if (plain) program.SetPlainPort(0);
        live = new SessionsAgentService(program.Server());
        live->StartLoop();
        int port = 0;
        WaitFor([&] {
            return program.Log().find("Up and running") != std::string::npos && (port = program.ListeningPort()) != 0;
        });
        return port;
    }
    void TearDown() override {
        if (live) live->StopLoop();
        live = Ref<SessionsAgentService>();
        ServerFixture::TearDown();
    }
    Ref<SessionsAgentService> live;
};

}  // namespace

// With the server's own session check: oversized calls get 413 whatever
// the method, and a protected method's 401 comes before its parameters are
// parsed.
TEST_F(CallLimitsTest, OversizedCallsAndCallsWithoutALogonAreRefusedBeforeParsing) {
    program.SetPlainPort(0);
    Ref<LoopingAgentService> live = new LoopingAgentService(program.Server());
    live->StartLoop();
    int port = 0;
    WaitFor([&] {
        return program.Log().find("Up and running") != std::string::npos && (port = program.ListeningPort()) != 0;
    });
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = LimitsClient(root / "calls", {"calls", Url(port, false)});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ok"), std::string::npos);
    live->StopLoop();
}

// 254 connections from 127.0.0.2 that send nothing: the server keeps the
// per-address limit of them (the default, or the configuration's), and 17
// calls from 127.0.0.1 over TLS are all answered meanwhile.
TEST_F(CallLimitsTest, IdleConnectionsOfAnotherAddressKeepNoCallerOut) {
    for (int limit : {64, 5}) {
        SCOPED_TRACE(limit);
        program.SetTlsPort("127.0.0.1", 0);
        if (limit != 64) {
            std::string config = ReadFile(program.Path("Kestrevane.cfg"));
            config.insert(config.rfind("</Config>"),
                          "<MaxConnectionsPerAddress>" + std::to_string(limit) + "</MaxConnectionsPerAddress>");
            WriteFile(program.Path("Kestrevane.cfg"), config);
        }
        int port = StartServer();
        ASSERT_NE(port, 0) << program.Log();
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
        RunResult run = LimitsClient(root / "crowd", {"crowd", Url(port, true), program.Path("kestrevane.crt"),
                                                      std::to_string(limit)});
        EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
        EXPECT_NE(run.out.find("ok"), std::string::npos);
        service->StopLoop();
        service = Ref<OpenAgentService>();
        // The next start is waited for in a log of its own.
        std::filesystem::remove(program.Path("Logs/Kestrevane/Server.log"));
    }
}

// The runners' reports need no logon, so the document inside their string
// is held to what a real report needs before it is parsed: a status of
// 240,000 processes or a definition of 75,000 programs is refused at once,
// as is one nested deeper than any report; a runner of 500 programs is
// taken as before. A report over its byte cap is refused before the call
// is read however its string is written (a comment, an instruction, CDATA
// sections, attributes, references, a method name in pieces): the call is
// broken after the string, so a string read in part would be answered with
// the malformed call's fault instead.
TEST_F(CallLimitsTest, ReportsHoldingTooMuchAreRefusedBeforeTheirDocumentIsParsed) {
    int port = StartLive();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = LimitsClient(root / "reports", {"reports", Url(port, false)});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
}

// Every documented limit of a call, a runner's report and a registration
// (docs/security.md), at its figure and one past it: the figure is taken,
// one more is refused (limits_client.py "edges" prints a line per row). A
// limit raised or lowered in the code fails its row.
TEST_F(CallLimitsTest, EveryLimitOfACallOrAReportTakesItsFigureAndRefusesOneMore) {
    int port = StartLive();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = LimitsClient(root / "edges", {"edges", Url(port, false)});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nok"), std::string::npos) << run.out;
}

// The server keeps 1,024 sessions (docs/security.md): a real logon that
// makes the 1,024th ends none, the next one ends the session idle longest
// and only it, and both logged-on clients go on calling.
TEST_F(CallLimitsTest, SessionsAreKeptUpToTheirFigureAndOneMoreEndsTheOneIdleLongest) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make users";
    constexpr uint32_t kDocumentedSessions = 1024;
    TestUsers users;
    ASSERT_TRUE(users.Ok()) << "useradd/chpasswd failed";
    int port = StartLive();
    ASSERT_NE(port, 0) << program.Log();
    // Sessions idle from 1,124 s down to 102 s (none near the time-out):
    // "filler-0" is idle longest.
    Ref<SessionTable> sessions = live->Sessions();
    uint64_t now = CDateTime::NowGmt().GetValue();
    for (uint32_t i = 0; i + 1 < kDocumentedSessions; ++i) {
        Ref<ActiveUserAccount> filler = new ActiveUserAccount();
        filler->SetLastAccess(CDateTime(now - 100 - (kDocumentedSessions - i)));
        sessions->Set(Wide("filler-" + std::to_string(i)), filler);
    }
    auto client = [&](const std::string& scratch, const std::vector<std::string>& args) {
        std::vector<std::string> all = {std::string(KV_TEST_SOURCE_DIR) + "/server/logon_client.py"};
        all.insert(all.end(), args.begin(), args.end());
        return server_test::Run("/usr/bin/python3", all, root / scratch);
    };
    struct Row {
        const char* what;
        bool fillerKept;
    } rows[] = {{"the logon that makes the figure", true}, {"one logon more", false}};
    std::vector<std::string> keys;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunResult run = client("logon-" + std::to_string(keys.size()),
                               {"logon", Url(port, false), "", users.admin, users.adminPassword});
        ASSERT_EQ(run.out.size(), 33u) << run.out << run.err;
        keys.push_back(run.out.substr(0, 32));
        EXPECT_EQ(sessions->GetCount(), kDocumentedSessions);
        EXPECT_EQ(sessions->Contains(L"filler-0"), row.fillerKept);
        EXPECT_TRUE(sessions->Contains(L"filler-1"));
        for (const std::string& key : keys) {
            RunResult call = client("call", {"call", Url(port, false), "", key, "GetDaemons", ""});
            EXPECT_EQ(call.out, "ok\n") << call.err;
        }
    }
}

// A logon type outside 1-3 is answered as a bad parameter (87).
TEST_F(CallLimitsTest, ALogonTypeOutsideTheThreeIsABadParameter) {
    int port = StartLive();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = LimitsClient(root / "type", {"logon-type", Url(port, false)});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
}

// Connections of this computer that had an answer and stay idle, as many as
// the binding takes, shut out neither this computer's newcomers (an
// administrator's calls, each on a new connection) nor a runner that starts
// again meanwhile: its new process's reports are taken within seconds.
TEST_F(CallLimitsTest, IdleConnectionsOfOneAddressShutOutNeitherItsNewcomersNorARestartedRunner) {
    program.SetPlainPort(0);
    std::string config = ReadFile(program.Path("Kestrevane.cfg"));
    config.insert(config.rfind("</Config>"), "<MaxConnections>40</MaxConnections>");
    WriteFile(program.Path("Kestrevane.cfg"), config);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(program.InstallRunner("held"));
    Ref<CService> handle = manager->OpenService(L"held", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(handle);
    auto runner = [&] {
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = handle->QueryStatus();
        return status && status->Get() ? status->Get()->dwProcessId : 0u;
    };
    auto reportedBy = [&](DWORD pid) {
        auto list = service->GetDaemonStatus(Call(), Reply(), L"", TStrings<wchar_t>(L"held"));
        Ref<Kestrevane::DaemonStatus> status = list->GetCount() == 1 ? (*list)[0] : Ref<Kestrevane::DaemonStatus>();
        return pid != 0 && status && status->GetMain() && status->GetMain()->ProcessId == pid;
    };
    ASSERT_TRUE(WaitFor([&] { return service->GetDaemonStatus(Call(), Reply(), L"", TStrings<wchar_t>(L"held"))->GetCount() == 1; }));
    service->StartDaemon(Call(), Reply(), L"", L"held", TStrings<wchar_t>());
    DWORD first = 0;
    ASSERT_TRUE(WaitFor([&] { return reportedBy(first = runner()); }, 30000)) << program.Log();

    RunResult crowd;
    std::thread thread([&] { crowd = LimitsClient(root / "idle", {"idle-served", Url(port, false), "40", "12"}); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    service->StopDaemon(Call(), Reply(), L"", L"held");
    service->StartDaemon(Call(), Reply(), L"", L"held", TStrings<wchar_t>());
    DWORD second = 0;
    bool taken = WaitFor([&] { return (second = runner()) != 0 && second != first && reportedBy(second); }, 8000);
    thread.join();
    EXPECT_TRUE(taken) << "the restarted runner's reports";
    int probes = 0, answered = 0;
    double slowest = 0;
    ASSERT_EQ(3, sscanf(crowd.out.c_str(), "probes %d answered %d slowest %lf", &probes, &answered, &slowest))
        << crowd.out << crowd.err;
    EXPECT_GT(probes, 10);
    EXPECT_EQ(answered, probes) << crowd.out;
    service->StopDaemon(Call(), Reply(), L"", L"held");
}

// Requests that trickle in a byte a second on four connections of each of
// 130 addresses (twice the binding's 256 threads) leave threads for the
// callers the server vouches for and for runners: the requests past what
// the binding lets such requests hold are refused with 503 at once, and an
// administrator's calls on its logged-on kept-alive connection and on new
// connections with its session, and reports on new connections, are all
// answered meanwhile.
TEST_F(CallLimitsTest, SlowRequestsFromManyAddressesLeaveThreadsForLoggedOnCallersAndReports) {
    TestUsers users;
    ASSERT_TRUE(users.Ok()) << "useradd/chpasswd failed";
    program.SetTlsPort("127.0.0.1", 0);
    int port = StartLive(false);
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
    RunResult run = LimitsClient(root / "slow", {"slow-crowd", Url(port, true), program.Path("kestrevane.crt"),
                                                 users.admin, users.adminPassword, "130", "4", "17"});
    int probes = 0, kept = 0, fresh = 0, reports = 0, crowd = 0, refused = 0;
    ASSERT_EQ(6, sscanf(run.out.c_str(), "probes %d kept %d new %d reports %d crowd %d refused %d", &probes, &kept,
                        &fresh, &reports, &crowd, &refused))
        << run.out << run.err;
    EXPECT_EQ(kept, probes) << run.out << run.err;
    EXPECT_EQ(fresh, probes) << run.out << run.err;
    EXPECT_EQ(reports, probes) << run.out << run.err;
    // The crowd was there, and was held back.
    EXPECT_GE(crowd, 400) << run.out;
    EXPECT_GT(refused, 0) << run.out;
}
