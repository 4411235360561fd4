// Logon, sessions and the session check of the central server, end to end:
// the real service object on a temporary root, two local users the test
// makes (one administrator through the admin group, one not) checked by PAM
// through a test service without the failure delay, and Python's
// xmlrpc.client as the outside client (logon_client.py).
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/System/Win32/ComputerName.h"
#include "tests/server/OtherComputer.h"
#include "tests/server/Slapd.h"
#include "tests/support/Loopback.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/server/ServerSupport.h"
#include "tests/server/LocalUsers.h"
#ifdef KV_TEST_DESKTOP_LOGON
#include "gui/shell/core/KestrevaneProxy.h"
#endif

using namespace server_test;

namespace {

// A Kerberos realm "KV.TEST" in a folder of the test's, its KDC on a
// loopback port, the service principal HTTP/localhost in a keytab
// (KRB5_KTNAME, the server's acceptor) and principals for local users, whose
// tickets Login puts into the credential cache (KRB5CCNAME). The
// environment points at the realm for the object's life.
class LocalRealm {
public:
    explicit LocalRealm(const std::string& dir)
        : m_dir(dir),
          m_config("KRB5_CONFIG", (dir + "/krb5.conf").c_str()),
          m_profile("KRB5_KDC_PROFILE", (dir + "/kdc.conf").c_str()),
          m_cache("KRB5CCNAME", ("FILE:" + dir + "/ccache").c_str()),
          m_keytab("KRB5_KTNAME", ("FILE:" + dir + "/http.keytab").c_str()) {
        std::filesystem::create_directories(dir);
        WriteConfiguration(Slapd::FreePort());
        m_ok = Tool("/usr/sbin/kdb5_util", {"create", "-s", "-r", "KV.TEST", "-P", "master-pw"}) &&
               Admin("addprinc -randkey HTTP/localhost") && Admin("ktadd -k " + dir + "/http.keytab HTTP/localhost");
        if (!m_ok) return;
        // The port was free when it was looked at, but the tests run side by
        // side and make many connections: one may take it before the KDC
        // binds it, and a KDC that cannot bind ends. Another port is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0) WriteConfiguration(Slapd::FreePort());
            m_kdc = fork();
            if (m_kdc == 0) {
                execl("/usr/sbin/krb5kdc", "krb5kdc", "-n", "-r", "KV.TEST", static_cast<char*>(nullptr));
                _exit(127);
            }
            bool ended = false;
            WaitFor([&] { return (ended = waitpid(m_kdc, nullptr, WNOHANG) == m_kdc) || kvtest::LoopbackListens(m_port); }, 15000);
            if (!ended) return;
            m_kdc = -1;
        }
    }
    ~LocalRealm() {
        if (m_kdc > 0) {
            kill(m_kdc, SIGTERM);
            waitpid(m_kdc, nullptr, 0);
        }
    }
    bool Ok() const { return m_ok && m_kdc > 0; }
    bool AddUser(const std::string& name) {
        return Admin("addprinc -randkey " + name) && Admin("ktadd -k " + m_dir + "/" + name + ".keytab " + name);
    }
    // The user's ticket into the cache (the KDC may need a moment to listen).
    bool Login(const std::string& name) {
        return WaitFor([&] { return Tool("/usr/bin/kinit", {"-k", "-t", m_dir + "/" + name + ".keytab", name}); },
                       15000);
    }

private:
    void WriteConfiguration(int kdcPort) {
        m_port = kdcPort;
        std::string port = std::to_string(kdcPort);
        WriteFile(m_dir + "/krb5.conf",
                  "[libdefaults]\n default_realm = KV.TEST\n dns_lookup_realm = false\n dns_lookup_kdc = false\n"
                  " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                  "[realms]\n KV.TEST = {\n  kdc = 127.0.0.1:" + port + "\n }\n[domain_realm]\n localhost = KV.TEST\n");
        WriteFile(m_dir + "/kdc.conf", "[kdcdefaults]\n kdc_ports = " + port + "\n kdc_tcp_ports = " + port +
                                           "\n[realms]\n KV.TEST = {\n  database_name = " + m_dir +
                                           "/principal\n  key_stash_file = " + m_dir + "/stash\n  acl_file = " + m_dir +
                                           "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + m_dir + "/kdc.log\n");
    }
    bool Tool(const std::string& program, const std::vector<std::string>& args) {
        return Run(program, args, m_dir + "/tool").code == 0;
    }
    bool Admin(const std::string& query) { return Tool("/usr/sbin/kadmin.local", {"-r", "KV.TEST", "-q", query}); }

    std::string m_dir;
    ScopedEnv m_config, m_profile, m_cache, m_keytab;
    bool m_ok = false;
    int m_port = 0;
    pid_t m_kdc = -1;
};

// A PAM service of the test's as the installed one is: pam_unix with its
// delay of about two seconds after a failure. The server's logons use it
// for the object's life.
class DelayingPamService {
public:
    DelayingPamService()
        : m_name("kestrevane-delay-" + std::to_string(getpid() % 100000)),
          m_env("KESTREVANE_PAM_SERVICE", m_name.c_str()) {
        WriteFile("/etc/pam.d/" + m_name, "auth required pam_unix.so\naccount required pam_unix.so\n");
    }
    ~DelayingPamService() { unlink(("/etc/pam.d/" + m_name).c_str()); }

private:
    std::string m_name;
    ScopedEnv m_env;
};

// The real service object (its own session check) running its main loop.
class LiveAgentService : public LoopingAgentService {
public:
    using LoopingAgentService::LoopingAgentService;
    Ref<SessionTable> Sessions() { return GetSessions(); }
    // The client count the web server last reported.
    uint32_t ClientCount() { return m_clientCount.load(); }
    // What OnSessionCreated was told, in order (kept flag and user Id).
    std::vector<std::pair<bool, std::string>> Created() {
        std::lock_guard<std::mutex> lock(m_createdLock);
        return m_created;
    }

protected:
    void OnSessionCreated(Ref<ActiveUserAccount> session, bool kept) override {
        AgentService::OnSessionCreated(session, kept);
        std::lock_guard<std::mutex> lock(m_createdLock);
        m_created.emplace_back(kept, Narrow(session->GetUserId()));
    }

private:
    std::mutex m_createdLock;
    std::vector<std::pair<bool, std::string>> m_created;
};

class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make users";
        ASSERT_TRUE(users.Ok()) << "useradd/chpasswd failed";
        ASSERT_TRUE(scm.Start());
    }
    void TearDown() override {
        if (service) service->StopLoop();
        service = Ref<LiveAgentService>();
        scm.Stop();
    }
    int StartServer() {
        service = new LiveAgentService(program.Server());
        service->StartLoop();
        int port = 0;
        WaitFor([&] {
            return program.Log().find("Up and running") != std::string::npos && (port = program.ListeningPort()) != 0;
        });
        return port;
    }
    // Adds settings (elements of Config) to Kestrevane.cfg.
    void AddSettings(const std::string& settings) {
        std::string config = ReadFile(program.Path("Kestrevane.cfg"));
        config.insert(config.rfind("</Config>"), settings);
        WriteFile(program.Path("Kestrevane.cfg"), config);
    }
    // An allowance of password checks that grows back only after a day:
    // what a test counts does not hang on how fast the machine checks.
    static constexpr const char* kAllowancesKeptADay = "<LogonChecksRefillSeconds>86400</LogonChecksRefillSeconds>";
    // The setting LogonChecksPerMinute, the allowance of each caller.
    static std::string ChecksPerMinute(int checks) {
        return "<LogonChecksPerMinute>" + std::to_string(checks) + "</LogonChecksPerMinute>";
    }
    // Starts the server on a plain loopback port with the settings given,
    // trusting 127.0.0.3 as a proxy (the setting TrustedProxy) on the
    // connections of this process's account (TrustedProxyAccount); its
    // port, 0 when it did not start.
    int StartServerBehindTrustedProxy(const std::string& settings = "") {
        program.SetPlainPort(0);
        AddSettings("<TrustedProxy>127.0.0.3</TrustedProxy><TrustedProxyAccount>root</TrustedProxyAccount>" + settings);
        return StartServer();
    }
    // logon_client.py, run as this process's account; some of its scenarios
    // run it again as another account, who must be able to read it.
    static std::string ClientScript() {
        return kvtest::ForEveryAccount(std::string(KV_TEST_SOURCE_DIR) + "/server/logon_client.py");
    }
    RunResult Client(const std::string& scratch, const std::vector<std::string>& args) {
        std::vector<std::string> all = {ClientScript()};
        all.insert(all.end(), args.begin(), args.end());
        return server_test::Run("/usr/bin/python3", all, root / scratch);
    }
    void RunSessions(bool tls);
    std::string Url(int port, bool tls, const std::string& host = "127.0.0.1") {
        return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + "/xmlrpc/kestrevane/";
    }

    TestUsers users;
    TempRoot root;
    ScmDaemon scm;
    ProgramFolder program{root / "bin"};
    Ref<LiveAgentService> service;
};

// Its tests with another computer (a network namespace), found before the
// set-up.
using LogonFromAnotherComputerTest = WithAnotherComputer<LogonTest>;

}  // namespace

// Logon and its faults, fresh keys, Logoff and the next call's 401, Basic
// credentials with and without a cookie, concurrent Basic callers: the
// scenario of logon_client.py, over TLS or over plain HTTP on loopback.
void LogonTest::RunSessions(bool tls) {
    if (tls)
        program.SetTlsPort("127.0.0.1", 0);
    else
        program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    std::string ca = tls ? program.Path("kestrevane.crt") : "";
    if (tls) {
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ca); }));
    }

    RunResult run = Client("sessions", {"sessions", Url(port, tls), ca, users.admin, users.adminPassword, users.plain,
                                        users.plainPassword, Narrow(GetLocalComputerName())});
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;

    // Every logon wrote its line first; no password reached the log.
    std::string log = program.Log();
    EXPECT_NE(log.find("Logon Type=2, User='" + users.admin + "'"), std::string::npos);
    EXPECT_NE(log.find("Logon Type=2, User='" + users.plain + "'"), std::string::npos);
    EXPECT_EQ(log.find(users.adminPassword), std::string::npos);
    EXPECT_EQ(log.find(users.plainPassword), std::string::npos);
    // Every failed logon is logged with its user, outcome and peer.
    for (const std::string& line :
         {"Logon failed: Type=2, User='nobody-" + users.admin +
              "', Peer=127.0.0.1, Fault=1326 (The user name or password is incorrect.)",
          "Logon failed: Type=2, User='" + users.plain +
              "', Peer=127.0.0.1, Fault=8344 (You are not an Administrator on this machine.)",
          "Logon failed: Type=2, User='" + users.admin + "@ELSEWHERE', Peer=127.0.0.1, Fault=1326",
          "Logon failed: Type=1, User='" + users.admin + "', Peer=127.0.0.1, Fault=0 (Unable to find the account"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Only the administrator's sessions were made, with its Id.
    std::string id = "S-1-22-1-" + std::to_string(users.AdminUid());
    for (auto& [kept, user] : service->Created()) EXPECT_EQ(user, id);
    // The kept sessions opened the user's preferences.
    EXPECT_TRUE(std::filesystem::exists(program.Path("Users/" + id + "/Preferences.xml")));
}

TEST_F(LogonTest, AdministratorsLogOnOverTls) { RunSessions(true); }
TEST_F(LogonTest, AdministratorsLogOnOverPlainHttpOnLoopback) { RunSessions(false); }

// A Basic caller without a cookie is let in for its call, and leaves no
// session (nor a kept one for the user's files) behind.
TEST_F(LogonTest, BasicCallsWithoutACookieLeaveNoSession) {
    program.SetTlsPort("127.0.0.1", 0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
    RunResult run = Client("basic", {"basic-nocookie", Url(port, true), program.Path("kestrevane.crt"), users.admin,
                                     users.adminPassword, "5"});
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
    EXPECT_EQ(service->GetSessionCount(), 0u);
    auto created = service->Created();
    EXPECT_EQ(created.size(), 5u);
    for (auto& [kept, user] : created) EXPECT_FALSE(kept);
    EXPECT_FALSE(std::filesystem::exists(program.Path("Users")));
}

// From another computer over plain HTTP, neither Logon nor Basic takes a
// password; over TLS from there, both do.
TEST_F(LogonFromAnotherComputerTest, PasswordsFromAnotherComputerOnlyOverTls) {
    OtherComputer& other = Other();
    program.SetPlainPort(0, "*");
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = other.Client(root / "clear", {"cleartext", Url(port, false, other.Here()), users.admin,
                                                  users.adminPassword},
                                 "logon_client.py");
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
    EXPECT_EQ(service->GetSessionCount(), 0u);
    // The same from this computer is fine.
    run = Client("local", {"logon", Url(port, false), "", users.admin, users.adminPassword});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.size(), 33u) << run.out;
    EXPECT_EQ(service->GetSessionCount(), 1u);
}

// Idle sessions end once a second while a client is connected: one idle for
// longer than AccountTimeout goes, one idle for less stays; the next call
// with the gone one's cookie gets 401. The session table stays bounded.
TEST_F(LogonTest, IdleSessionsExpireAndTheTableIsBounded) {
    WriteFile(program.Path("Kestrevane.cfg"),
              "<?xml version=\"1.0\" ?><Config><AccountTimeout>100</AccountTimeout><Bindings><Socket><Address>"
              "127.0.0.1</Address><Port>0</Port></Socket></Bindings></Config>");
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    auto logon = [&](const std::string& scratch) {
        RunResult run = Client(scratch, {"logon", Url(port, false), "", users.admin, users.adminPassword});
        EXPECT_EQ(run.out.size(), 33u) << run.out << run.err;
        return run.out.substr(0, 32);
    };
    std::string stale = logon("stale"), fresh = logon("fresh");
    Ref<ActiveUserAccount> staleSession = service->Sessions()->Find(Wide(stale));
    Ref<ActiveUserAccount> freshSession = service->Sessions()->Find(Wide(fresh));
    ASSERT_TRUE(staleSession && freshSession);
    uint64_t now = CDateTime::NowGmt().GetValue();
    staleSession->SetLastAccess(CDateTime(now - 102));
    freshSession->SetLastAccess(CDateTime(now - 70));
    // Nothing expires while nobody is connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(service->Sessions()->Contains(Wide(stale)));

    // The web server reports its count as it was before each new
    // connection, so connections are opened (and held) until it shows one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> held;
    EXPECT_TRUE(WaitFor(
        [&] {
            if (!service->Sessions()->Contains(Wide(stale))) return true;
            if (held.size() < 8) {
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) held.push_back(fd);
                else close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return false;
        },
        15000));
    EXPECT_TRUE(service->Sessions()->Contains(Wide(fresh)));
    for (int fd : held) close(fd);
    RunResult run = Client("after", {"call", Url(port, false), "", stale, "GetDaemons", ""});
    EXPECT_EQ(run.out, "http 401\n") << run.err;
    run = Client("fresh-call", {"call", Url(port, false), "", fresh, "GetDaemons", ""});
    EXPECT_EQ(run.out, "ok\n") << run.err;

    // Past the bound, the sessions idle longest make room.
    Ref<AgentService::SessionTable> sessions = service->Sessions();
    for (uint32_t i = 0; i < AgentService::kMaxSessions + 10; ++i) {
        Ref<ActiveUserAccount> filler = new ActiveUserAccount();
        filler->SetLastAccess(CDateTime(now - 50 - i % 7));
        sessions->Set(Wide("filler-" + std::to_string(i)), filler);
    }
    ASSERT_NE(logon("over").size(), 0u);
    EXPECT_LE(service->GetSessionCount(), AgentService::kMaxSessions);
    EXPECT_TRUE(service->Sessions()->Contains(Wide(fresh)));
}

// A session idle for longer than AccountTimeout is refused when its cookie
// comes back, with nothing else connected (the periodic expiry runs only
// while clients are connected): the call gets 401 and the session is gone.
// One idle for less goes on.
TEST_F(LogonTest, AnIdleSessionIsRefusedWhateverElseIsConnected) {
    WriteFile(program.Path("Kestrevane.cfg"),
              "<?xml version=\"1.0\" ?><Config><AccountTimeout>100</AccountTimeout><Bindings><Socket><Address>"
              "127.0.0.1</Address><Port>0</Port></Socket></Bindings></Config>");
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    auto logon = [&](const std::string& scratch) {
        RunResult run = Client(scratch, {"logon", Url(port, false), "", users.admin, users.adminPassword});
        EXPECT_EQ(run.out.size(), 33u) << run.out << run.err;
        return run.out.substr(0, 32);
    };
    std::string stale = logon("stale"), fresh = logon("fresh");
    Ref<ActiveUserAccount> staleSession = service->Sessions()->Find(Wide(stale));
    Ref<ActiveUserAccount> freshSession = service->Sessions()->Find(Wide(fresh));
    ASSERT_TRUE(staleSession && freshSession);
    // The logons' connections are gone.
    ASSERT_TRUE(WaitFor([&] { return service->ClientCount() == 0; }, 10000));
    uint64_t now = CDateTime::NowGmt().GetValue();
    staleSession->SetLastAccess(CDateTime(now - 102));
    freshSession->SetLastAccess(CDateTime(now - 50));

    RunResult run = Client("stale-call", {"call", Url(port, false), "", stale, "GetDaemons", ""});
    EXPECT_EQ(run.out, "http 401\n") << run.err;
    EXPECT_FALSE(service->Sessions()->Contains(Wide(stale)));
    run = Client("fresh-call", {"call", Url(port, false), "", fresh, "GetDaemons", ""});
    EXPECT_EQ(run.out, "ok\n") << run.err;
    // The call refreshed it.
    EXPECT_GE(freshSession->GetLastAccess().GetValue(), now);
}

// Wrong passwords sent without pause by another local account (nobody,
// from 127.0.0.1 like the administrator, with PAM's delay after each
// failure as installed) neither block nor slow the administrator's logons
// from this account, and do not refuse a wrong password from here; the
// flooding account is refused once it has used up its failures, even with
// the right password. Every failure is logged with its peer. The allowance
// is 6 checks, growing back only after a day: what is counted does not hang
// on how long the checks take, and the flood's checks and log lines stay
// few.
TEST_F(LogonTest, WrongPasswordFloodsFromOneLocalAccountLeaveOthersAlone) {
    DelayingPamService pam;
    program.SetPlainPort(0);
    AddSettings(kAllowancesKeptADay + ChecksPerMinute(6));
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run =
        Client("flood", {"flood", Url(port, false), users.admin, users.adminPassword, "65534", "4", "6"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("ok ", 0), 0u) << run.out;
    std::string log = program.Log();
    for (const std::string& line :
         {"Logon failed: Type=2, User='" + users.admin +
              "', Peer=127.0.0.1, Fault=1326 (The user name or password is incorrect.)",
          "Logon failed: Type=2, User='" + users.admin + "', Peer=127.0.0.1, Fault=1237 ("})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Behind a proxy that the setting TrustedProxy names, a logon counts for
// the client its X-Forwarded-For line names last: one client's wrong
// passwords leave another's logon alone. Anybody else's forwarded lines
// count for nothing. The allowance is 2 checks, growing back only after a
// day: a refused client stays refused however long the checks took.
TEST_F(LogonTest, ForwardedClientsCountOnlyBehindTheProxyTheSettingNames) {
    int port = StartServerBehindTrustedProxy(kAllowancesKeptADay + ChecksPerMinute(2));
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = Client("proxy", {"proxy", Url(port, false), users.admin, users.adminPassword, "127.0.0.3",
                                     "127.0.0.4", "2"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "ok\n") << run.out;
}

// A proxy on this computer is believed only on the connections of the
// account TrustedProxyAccount names: any local user can connect from its
// address. Another local account (nobody) relaying from there, each wrong
// password for a client never named before, is counted for its own account
// (refused once its allowance is used up, its right password too); the
// proxy's own account relaying the same is believed, every client apart.
TEST_F(LogonTest, ALocalUserCannotPoseAsTheTrustedProxyOfThisComputer) {
    int port = StartServerBehindTrustedProxy(kAllowancesKeptADay);
    ASSERT_NE(port, 0) << program.Log();
    struct Row {
        const char* who;
        std::vector<std::string> prefix;  // how the relay runs
        int checked, right;               // wrong passwords answered 1326; the right password's fault
    } rows[] = {
        {"another local account", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, 20, 1237},
        {"the proxy's account", {}, 30, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        std::vector<std::string> command = row.prefix;
        command.insert(command.end(), {"/usr/bin/python3", ClientScript(),
                                       "relay", Url(port, false), users.admin, users.adminPassword, "127.0.0.3", "30"});
        RunResult run = server_test::Run(command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                                         root / ("relay-" + std::to_string(&row - rows)));
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "relay " + std::to_string(row.checked) + " " + std::to_string(30 - row.checked) + " " +
                               std::to_string(row.right) + "\n")
            << run.err;
    }
}

// One local user who knows no password cannot shut administrators out by
// sending password logons each from a loopback address never used before
// and closing the connection right after the request (the other end's
// owner can no longer be found, and every fresh address would be a caller
// never seen): such a caller is not checked. The administrator's logons
// from this computer all pass, counted in quiet and attacked windows taken
// in turn.
TEST_F(LogonTest, CallersThatCloseTheirConnectionAtOnceShutNoAdministratorOut) {
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = Client("gone", {"gone-callers", Url(port, false), users.admin, users.adminPassword, "65534", "8"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("ok ", 0), 0u) << run.out;
}

// Another computer's addresses, each logging on without pause, shut no
// administrator of this computer out: neither 80 that know an ordinary
// account's password (whose successes are not remembered as an
// administrator's are) nor 128 with wrong passwords only (more than can
// wait for a check: the administrator, who logged on lately, takes the
// waiting place of the worst of them). Counted in quiet and attacked
// windows taken in turn.
TEST_F(LogonFromAnotherComputerTest, ManyAddressesOfAnotherComputerShutNoLocalAdministratorOut) {
    OtherComputer& other = Other();
    std::vector<std::string> sources;
    ASSERT_TRUE(other.AddAddresses(128, &sources));
    program.SetTlsPort("*", 0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
    struct Row {
        const char* what;
        size_t addresses;
        std::string user, secret;
    } rows[] = {
        {"an ordinary account's right password", 80, users.plain, users.plainPassword},
        {"wrong passwords", 128, users.admin, "wrong-" + users.adminPassword},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string joined;
        for (size_t i = 0; i < row.addresses; ++i) joined += sources[i] + " ";
        ScopedEnv list("KV_SOURCES", joined.c_str());
        RunResult run = Client("crowded", {"crowded", Url(port, true, other.Here()), program.Path("kestrevane.crt"),
                                           users.admin, users.adminPassword, other.NamespaceFile(), row.user, row.secret});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(run.out.rfind("ok ", 0), 0u) << run.out;
    }
}

// The place kept for a clean caller goes first to one whose password
// check succeeded lately: behind the trusted proxy, an administrator who
// logged on once before is checked ahead of a stream of wrong passwords
// from clients never seen before (clean too), which wait in turn; 40
// threads leave the waiters below their cap.
TEST_F(LogonTest, AnAdministratorWhoLoggedOnBeforeGoesAheadOfNewcomers) {
    int port = StartServerBehindTrustedProxy();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = Client("newcomers", {"newcomers", Url(port, false), users.admin, users.adminPassword,
                                         "127.0.0.3", "40"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("ok ", 0), 0u) << run.out;
}

// Refused logons cannot flood the server's log: a user text is cut and its
// control characters escaped (no line of its own can start inside it),
// refusals past a handful a minute from one caller are summed up instead of
// written one by one, and Server.log and the access log turn over at the
// size the settings give, keeping the set number of older files.
TEST_F(LogonTest, RefusedLogonsCannotFloodTheLogs) {
    program.SetPlainPort(0);
    AddSettings("<ServerLogBytes>2048</ServerLogBytes><ServerLogFiles>2</ServerLogFiles>"
                "<AccessLogBytes>16384</AccessLogBytes><AccessLogFiles>2</AccessLogFiles>");
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    std::string folder = program.Path("Logs/Kestrevane");
    // Server.log and its older files, oldest first, and their names.
    auto serverLogs = [&](std::vector<std::string>* names) {
        std::vector<std::string> found;
        for (auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("Server.log", 0) == 0) found.push_back(name);
        }
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() > b.size() : a > b;
        });
        std::string all;
        for (const std::string& name : found) all += ReadFile(folder + "/" + name);
        if (names) *names = found;
        return all;
    };
    // 400 logons with a user text of 16 KB each: some 6.5 MB of text.
    RunResult run = Client("log", {"log-flood", Url(port, false), "400", "16384"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    // What was left out is summed up within seconds (a minute at most on a
    // machine slowed by a sanitizer and other work).
    EXPECT_TRUE(WaitFor([&] { return serverLogs(nullptr).find("more logon messages from Peer=127.0.0.1") != std::string::npos; },
                        60000));

    std::vector<std::string> logs;
    std::string all = serverLogs(&logs);
    // Server.log and its two older files, each about the set size.
    EXPECT_EQ(logs, (std::vector<std::string>{"Server.log.2", "Server.log.1", "Server.log"}));
    for (const std::string& name : logs)
        EXPECT_LE(std::filesystem::file_size(folder + "/" + name), 2048u) << name;
    std::istringstream lines(all);
    int failed = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 1024u) << line.substr(0, 200);
        EXPECT_NE(line.rfind("Logon failed: Type=2, User='forged'", 0), 0u) << line;
        if (line.rfind("Logon failed:", 0) == 0) ++failed;
    }
    // Far fewer lines than refusals.
    EXPECT_LT(failed, 100) << failed;

    // The access log of this month: its file and its two older parts.
    int parts = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder + "/Web")) {
        ++parts;
        EXPECT_LE(entry.file_size(), 16384u) << entry.path();
    }
    EXPECT_EQ(parts, 3);
}

// Password checks cost memory (the accounts' hashes take megabytes each):
// wrong passwords from 40 addresses of another computer at once, one
// thread each without pause, are checked a few at a time, so the server's
// peak memory grows by a few checks' worth, not by one per address; the
// administrator's logons from a further address are answered meanwhile.
TEST_F(LogonFromAnotherComputerTest, PasswordChecksFromManyAddressesAreCappedAndLeaveTheAdministratorASlot) {
    OtherComputer& other = Other();
    std::vector<std::string> sources;
    ASSERT_TRUE(other.AddAddresses(40, &sources));
    program.SetTlsPort("*", 0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
    std::string joined;
    for (const std::string& source : sources) joined += source + " ";
    ScopedEnv list("KV_SOURCES", joined.c_str());
    ScopedEnv admin("KV_ADMIN_SOURCE", other.Third().c_str());
    // The peak so far is forgotten (5: the peak resident size).
    WriteFile("/proc/self/clear_refs", "5");
    long before = StatusKb("VmHWM");
    RunResult run = other.Client(root / "many", {"many-addresses", Url(port, true, other.Here()),
                                                 program.Path("kestrevane.crt"), users.admin, users.adminPassword,
                                                 "40"},
                                 "logon_client.py");
    long grown = StatusKb("VmHWM") - before;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("ok ", 0), 0u) << run.out;
    // The log takes the lines of all callers together up to its total a
    // minute (each caller's share is well within it); the rest is summed up.
    std::istringstream log(program.Log());
    uint32_t lines = 0;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("Logon", 0) == 0 || line.find("more logon messages from Peer=") != std::string::npos) ++lines;
    EXPECT_LE(lines, UserLogon::kAllLinesPerMinute);
    // The address sanitizer keeps freed blocks aside for a while, and the
    // thread sanitizer keeps shadow memory and every thread's history: their
    // peak says nothing of the checks'.
    if (!kvtest::kAddressSanitizer && !kvtest::kThreadSanitizer) {
        EXPECT_LT(grown, 120 * 1024) << "peak grew by " << grown << " kB; " << run.out;
    }
}

// The allowance per address is the setting LogonChecksPerMinute: with 2,
// two wrong passwords are checked and answered 1326, the third logon is
// refused at once with 1237 even with the right password (as long as the
// two take less than the 30 s in which one check comes back).
TEST_F(LogonTest, TheAllowanceOfPasswordChecksPerAddressIsASetting) {
    program.SetPlainPort(0);
    AddSettings(ChecksPerMinute(2));
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    for (int i = 0; i < 2; ++i) {
        RunResult run = Client("wrong", {"logon", Url(port, false), "", users.admin, "wrong-" + users.adminPassword});
        EXPECT_EQ(run.out.rfind("fault (1326,", 0), 0u) << i << ": " << run.out << run.err;
    }
    RunResult run = Client("right", {"logon", Url(port, false), "", users.admin, users.adminPassword});
    EXPECT_EQ(run.out.rfind("fault (1237,", 0), 0u) << run.out << run.err;
}

// An unknown user is not answered in a fraction of the time of a known
// user's wrong password (checked loosely; PAM here has no delay, which
// leaves the hashing as the difference).
TEST_F(LogonTest, AnUnknownUserTakesAsLongAsAWrongPassword) {
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = Client("unknown", {"unknown-user", Url(port, false), users.admin, users.adminPassword, "7"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
}

// Logon type 3: Python's gssapi drives the SPNEGO exchange with the ticket
// of a principal whose local account is an administrator; the server
// accepts with the keytab of KRB5_KTNAME whatever the user text names. A
// principal of a non-administrator gets 8344; an empty ticket without an
// exchange, a failed step and a token over 8000 bytes give no session.
TEST_F(LogonTest, NegotiateLogonWithAKerberosTicket) {
    LocalRealm realm(root / "realm");
    ASSERT_TRUE(realm.Ok()) << ReadFile(root / "realm/tool.err");
    ASSERT_TRUE(realm.AddUser(users.admin) && realm.AddUser(users.plain)) << ReadFile(root / "realm/tool.err");
    program.SetTlsPort("127.0.0.1", 0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    std::string ca = program.Path("kestrevane.crt");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ca); }));

    ASSERT_TRUE(realm.Login(users.admin)) << ReadFile(root / "realm/tool.err") << ReadFile(root / "realm/kdc.log");
    RunResult run = Client("negotiate", {"negotiate", Url(port, true), ca, users.admin, "8001"});
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log() << ReadFile(root / "realm/kdc.log");
    std::string log = program.Log();
    EXPECT_NE(log.find("Kerberos Logon Completed, '" + users.admin + "' is authenticated."), std::string::npos) << log;

    ASSERT_TRUE(realm.Login(users.plain));
    run = Client("refused", {"negotiate-refused", Url(port, true), ca});
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
}

#ifdef KV_TEST_DESKTOP_LOGON
// The desktop application's automatic logon against this server: its proxy
// of a connection of logon type 3 takes the user's ticket from the
// credential cache, completes the exchange with mutual authentication and is
// logged on as that user without asking anything; without a ticket it asks
// for a manual logon instead (LogonRequired in the background).
TEST_F(LogonTest, TheDesktopApplicationLogsOnWithTheUsersTicket) {
    LocalRealm realm(root / "realm");
    ASSERT_TRUE(realm.Ok()) << ReadFile(root / "realm/tool.err");
    ASSERT_TRUE(realm.AddUser(users.admin)) << ReadFile(root / "realm/tool.err");
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();

    auto connection = [&] {
        Ref<ServerConnection> c = new ServerConnection();
        c->Name = L"Local";
        c->Protocol = L"HTTP";
        c->Address = L"localhost";
        c->Port = port;
        c->SetLogonType(3);
        return c;
    };
    Ref<KestrevaneProxy> without = new KestrevaneProxy(connection());
    EXPECT_EQ(without->Logon(L"", L"", true), LogonRequired);
    EXPECT_FALSE(without->HasAccount());

    ASSERT_TRUE(realm.Login(users.admin)) << ReadFile(root / "realm/tool.err") << ReadFile(root / "realm/kdc.log");
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection());
    EXPECT_EQ(proxy->Logon(L"", L"", true), LoggedOn) << program.Log();
    ASSERT_TRUE(proxy->HasAccount());
    std::string log = program.Log();
    EXPECT_NE(log.find("Kerberos Logon Completed, '" + users.admin + "' is authenticated."), std::string::npos) << log;
    // The session the logon made carries the next calls; Logoff ends it.
    EXPECT_EQ(service->GetSessionCount(), 1u);
    proxy->Logoff();
    EXPECT_TRUE(WaitFor([&] { return service->GetSessionCount() == 0; }, 5000));
}
#endif
