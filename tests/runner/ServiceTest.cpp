// A runner service end to end: installed with sprocklet -i into a state root
// of the test's own, started by its service manager, reporting its status
// once a second to a stand-in central server on loopback, paused,
// continued and stopped, with its log file and event-log entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <regex>

#include "Framework/System/Win32/Service.h"
#include "runner/Config.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Tool.h"
#include "tests/support/Wait.h"

namespace {

// The service's entries in the event log, as "type:category:id" in order.
std::vector<std::string> Entries(const std::string& root) {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(root + "/eventlog/Sprocklet.jsonl"));
    std::regex type("\"type\":(\\d+)"), category("\"category\":(\\d+)"), id("\"id\":(\\d+)");
    for (std::string line; std::getline(in, line);) {
        std::smatch t, c, i;
        if (std::regex_search(line, t, type) && std::regex_search(line, c, category) && std::regex_search(line, i, id))
            out.push_back(t[1].str() + ":" + c[1].str() + ":" + i[1].str());
    }
    return out;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
}

// The id of a child process of pid (empty when it has none). Children are
// listed by the thread that started them.
std::string FirstChild(DWORD pid) {
    std::string child;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        if (children >> child) break;
    }
    return child;
}

constexpr const char* kStarting = "4:1:536870928";      // 0x20000010
constexpr const char* kPausing = "4:1:536870929";       // 0x20000011
constexpr const char* kResuming = "4:1:536870930";      // 0x20000012
constexpr const char* kShuttingDown = "4:1:536870931";  // 0x20000013

}  // namespace

class RunnerService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scm.Start());
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_GT(server.Port(), 0);
    }
    void TearDown() override {
        manager = CServiceManager();
        scm.Stop();
    }

    Ref<CService> Open(const std::string& name) {
        std::wstring w(name.begin(), name.end());
        return manager.OpenService(w.c_str(), SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    }
    static DWORD WaitState(CService& s, DWORD state, int ms = 20000) {
        DWORD last = 0;
        for (int waited = 0; waited <= ms; waited += 50) {
            auto st = s.QueryStatus();
            if (st) last = st->Get()->dwCurrentState;
            if (last == state) break;
            usleep(50 * 1000);
        }
        return last;
    }

    TempRoot root;
    ScmDaemon scm;
    CServiceManager manager;
    ProgramCopy program{root / "prog"};
    StatusServer server{root / "reports.txt"};
};

TEST_F(RunnerService, ExampleReportsPausesContinuesAndStopsWithItsEntries) {
    program.SetServerAddress(server.Address());
    std::string example = std::string(KV_TEST_SOURCE_DIR) + "/../examples/example.xml";
    RunResult r = program.Run({"-i", example});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Installing the service 'kestrevane-example'\n");

    Ref<CService> service = Open("kestrevane-example");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError() << ReadFile(root / "scmd.log");
    ASSERT_EQ(WaitState(*service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    DWORD pid = service->QueryStatus()->Get()->dwProcessId;

    ASSERT_TRUE(server.WaitReports(2)) << ReadFile(root / "services/kestrevane-example.log");
    std::string first = server.Reports()[0];
    EXPECT_EQ(first.rfind("kestrevane-example\t<DaemonStatus State=\"0\">", 0), 0u) << first;
    EXPECT_NE(first.find("<Main Name=\"kestrevane-example\" ProcessId=\"" + std::to_string(pid) + "\""),
              std::string::npos)
        << first;

    // The log: root-only, in Logs/Sprocklet beside the program.
    std::string log = program.LogPath("kestrevane-example");
    EXPECT_NE(ReadFile(log).find("Sprocklet Service Starting\n"), std::string::npos);
    struct stat st = {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The example's program, a child of the runner.
    std::string programPid;
    ASSERT_TRUE(WaitFor([&] { return !(programPid = FirstChild(pid)).empty(); }));
    auto programState = [&] {
        std::ifstream stat("/proc/" + programPid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    };

    // Paused: no reports (one already under way may still land), and the
    // program is suspended.
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, 20000)) << GetLastError();
    size_t atPause = server.Reports().size();
    sleep(3);  // the point: three report intervals without a report
    size_t duringPause = server.Reports().size();
    EXPECT_LE(duringPause, atPause + 1);
    EXPECT_EQ(programState(), 'T');
    // Continued: reports again, and the program runs on (resumed, not restarted).
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING, 20000)) << GetLastError();
    EXPECT_TRUE(server.WaitReports(duringPause + 2));
    EXPECT_TRUE(WaitFor([&] { return programState() != 'T'; }));
    EXPECT_NE(programState(), '?');

    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("Sprocklet Service Stopping\n") != std::string::npos; }));
    std::vector<std::string> expected = {kStarting, kPausing, kResuming, kShuttingDown};
    std::vector<std::string> entries = Entries(root.Path());
    std::vector<std::string> runnerEntries;
    for (const std::string& e : entries)
        if (e == kStarting || e == kPausing || e == kResuming || e == kShuttingDown) runnerEntries.push_back(e);
    EXPECT_EQ(runnerEntries, expected) << Join(entries);
    EXPECT_EQ(entries.back(), kShuttingDown) << Join(entries);

    // The update and the removal of the stopped service.
    r = program.Run({"-up", example});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Updating the service 'kestrevane-example'\n");
    service = Ref<CService>();
    r = program.Run({"-u", "kestrevane-example"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "UnInstalling the service 'kestrevane-example'\n");
    EXPECT_FALSE(Open("kestrevane-example"));
}

TEST_F(RunnerService, WithoutProgramsAndWithoutAConfigurationReportsAnEmptyChildrenListToTheDefault) {
    // No Sprocklet.cfg: the runner writes the default one and reports to
    // https://127.0.0.1:1020, which nobody serves here; the service runs on.
    WriteFile(root / "empty.xml",
              "<Service><Settings><Name>kvtest-empty</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptPause>false</AcceptPause><AcceptStop>true</AcceptStop></Settings><Programs/></Service>");
    ASSERT_EQ(program.Run({"-i", root / "empty.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-empty");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr));
    ASSERT_EQ(WaitState(*service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.ConfigPath()); }));
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(program.ConfigPath()).find("<ServerAddress>https://127.0.0.1:1020</ServerAddress>") !=
               std::string::npos;
    }));
    // AcceptPause false: a pause is refused.
    EXPECT_FALSE(service->Control(SERVICE_CONTROL_PAUSE, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));

    // Pointed at the stand-in server, the next start reports an empty list.
    program.SetServerAddress(server.Address());
    ASSERT_TRUE(service->Start(0, nullptr));
    ASSERT_TRUE(server.WaitReports(1));
    std::string report = server.Reports()[0];
    EXPECT_TRUE(std::regex_search(report, std::regex("<Children ?/>|<Children></Children>"))) << report;
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));
    std::string log = ReadFile(program.LogPath("kvtest-empty"));
    EXPECT_NE(log.find("Sprocklet Service Stopping\n"), std::string::npos) << log;
}

// A server that comes up while the service runs gets, with its first report,
// the program as it runs then: here the replacement of one that was killed
// while no report could be sent (the passes build no status list meanwhile).
TEST_F(RunnerService, TheFirstReportToAServerThatComesUpListsTheProgramAsItRunsNow) {
    int port = 0;
    {
        LoopbackListener probe;  // a free port, nobody listening once it goes
        port = probe.port;
    }
    ASSERT_NE(port, 0);
    program.SetServerAddress("http://127.0.0.1:" + std::to_string(port));
    WriteFile(root / "late.xml",
              "<Service><Settings><Name>kvtest-late</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs><Program Name=\"p\"><Enabled>true</Enabled>"
              "<Process><ProcessPath>/bin/sleep</ProcessPath><StartupPath>/tmp</StartupPath>"
              "<StartupParameters>100000</StartupParameters><ConsoleApp>true</ConsoleApp></Process>"
              "<Events><Crash Position=\"0\"><Restart Delay=\"0\" Position=\"0\" /></Crash></Events>"
              "</Program></Programs></Service>");
    ASSERT_EQ(program.Run({"-i", root / "late.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-late");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr));
    ASSERT_EQ(WaitState(*service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    DWORD runner = service->QueryStatus()->Get()->dwProcessId;
    auto child = [&] { return FirstChild(runner); };
    std::string first, second;
    ASSERT_TRUE(WaitFor([&] { return !(first = child()).empty(); }));
    // A report has failed (named in the log once the list is no longer
    // wanted); the outage lasts until the server comes up, past the restart.
    std::string log = program.LogPath("kvtest-late");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(" fail: ") != std::string::npos; }))
        << ReadFile(log);
    ASSERT_EQ(kill(std::stoi(first), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] {
        second = child();
        return !second.empty() && second != first;
    }));

    StatusServer late(root / "late.txt", port);
    ASSERT_EQ(late.Port(), port);
    ASSERT_TRUE(late.WaitReports(1)) << ReadFile(log);
    std::string report = late.Reports()[0];
    EXPECT_NE(report.find("ProcessId=\"" + second + "\""), std::string::npos) << report;
    EXPECT_EQ(report.find("ProcessId=\"" + first + "\""), std::string::npos) << report;
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));
}

// The reports of a service go over one connection kept from report to
// report; when the server goes and comes back on its port, the runner
// connects again and goes on over that one new connection.
TEST_F(RunnerService, ReportsShareOneConnectionAndFollowTheServerAcrossARestart) {
    WriteFile(root / "kept.xml",
              "<Service><Settings><Name>kvtest-kept</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs/></Service>");
    program.SetServerAddress(server.Address());
    ASSERT_EQ(program.Run({"-i", root / "kept.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-kept");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr));
    ASSERT_TRUE(server.WaitReports(5, 30000)) << ReadFile(program.LogPath("kvtest-kept"));
    EXPECT_EQ(server.Connections(), 1u) << server.Reports().size() << " reports";

    int port = server.Port();
    server.Stop();
    StatusServer again(root / "again.txt", port);
    ASSERT_EQ(again.Port(), port);
    ASSERT_TRUE(again.WaitReports(1, 30000)) << ReadFile(program.LogPath("kvtest-kept"));
    size_t connections = again.Connections();
    EXPECT_GE(connections, 1u);
    ASSERT_TRUE(again.WaitReports(5, 30000));
    EXPECT_EQ(again.Connections(), connections) << "reports after the first one made new connections";
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));
}

namespace {

// A self-signed certificate for 127.0.0.1: the certificate alone at crt,
// and with its key at pem. False when openssl failed.
bool MakeCertificate(const std::string& scratch, const std::string& crt, const std::string& pem) {
    std::string key = scratch + "/key.pem";
    RunResult made = RunProgram("/usr/bin/openssl",
                                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                 "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                 "-keyout", key, "-out", crt},
                                scratch);
    if (made.code != 0) return false;
    WriteFile(pem, ReadFile(crt) + ReadFile(key));
    return true;
}

}  // namespace

// The default address follows the server's configuration beside the runner
// only to a binding that no ordinary user can take while the server is
// down. A plain binding on an ordinary port (here held by a listener that
// stands for another user's) is not followed: the reports stay at the
// default address and the log says why once, however many of them fail. A
// TLS binding is followed, and the reports reach only the holder of the
// server's own certificate (the one in the runner's trust file): another
// certificate on it fails the handshake before anything is sent.
TEST_F(RunnerService, TheDefaultAddressFollowsOnlyABindingNoOrdinaryUserCanTake) {
    std::filesystem::create_directories(root / "own");
    std::filesystem::create_directories(root / "stranger");
    ASSERT_TRUE(MakeCertificate(root / "own", program.Folder() + "/kestrevane.crt", root / "own/server.pem"));
    ASSERT_TRUE(MakeCertificate(root / "stranger", root / "stranger/server.crt", root / "stranger/server.pem"));
    const std::string config = program.Folder() + "/Kestrevane.cfg";
    auto bind = [&](const std::string& kind, int port) {
        WriteFile(config, "<?xml version=\"1.0\" ?><Config><Bindings><" + kind + "><Address>127.0.0.1</Address><Port>" +
                              std::to_string(port) + "</Port></" + kind + "></Bindings></Config>");
    };
    StatusServer taker(root / "taker.txt");
    ASSERT_GT(taker.Port(), 0);
    ASSERT_GE(taker.Port(), 1024);
    bind("Socket", taker.Port());
    program.SetServerAddress(Config::kDefaultServerAddress);
    WriteFile(root / "follow.xml",
              "<Service><Settings><Name>kvtest-follow</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs/></Service>");
    ASSERT_EQ(program.Run({"-i", root / "follow.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-follow");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr));
    const std::string log = program.LogPath("kvtest-follow");
    const std::string endpoint = std::string(Config::kDefaultServerAddress) + "/xmlrpc/kestrevane/";
    const std::string why = "Status reports stay at " + endpoint + ": the central server's binding http://127.0.0.1:" +
                            std::to_string(taker.Port()) + " in Kestrevane.cfg beside the runner is plain HTTP";
    // The reports have been tried at the default address.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Status reports to " + endpoint + " fail: ") != std::string::npos; },
                        30000))
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(why), std::string::npos) << ReadFile(log);

    // TLS on an ordinary port, held by another certificate: followed, and
    // the handshake fails.
    StatusServer stranger(root / "stranger.txt", 0, root / "stranger/server.pem");
    ASSERT_GT(stranger.Port(), 0);
    bind("SecureSocket", stranger.Port());
    const std::string strangerEndpoint = "https://127.0.0.1:" + std::to_string(stranger.Port()) + "/xmlrpc/kestrevane/";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Status reports to " + strangerEndpoint + " fail: ") !=
                                     std::string::npos; },
                        30000))
        << ReadFile(log);

    // TLS with the server's own certificate: the reports go through.
    StatusServer own(root / "own.txt", 0, root / "own/server.pem");
    ASSERT_GT(own.Port(), 0);
    bind("SecureSocket", own.Port());
    EXPECT_TRUE(own.WaitReports(2, 30000)) << ReadFile(log);
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));

    std::string text = ReadFile(log);
    size_t said = 0;
    for (size_t at = text.find(why); at != std::string::npos; at = text.find(why, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << text;
    EXPECT_EQ(taker.Connections(), 0u);
    EXPECT_TRUE(taker.Reports().empty());
    EXPECT_TRUE(stranger.Reports().empty());
}

TEST_F(RunnerService, AConfigurationThatDoesNotLoadIsReplacedAndALowerCaseRootIsAccepted) {
    WriteFile(root / "cfg.xml",
              "<Service><Settings><Name>kvtest-cfg</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "</Settings><Programs/></Service>");
    ASSERT_EQ(program.Run({"-i", root / "cfg.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-cfg");
    ASSERT_TRUE(service);

    WriteFile(program.ConfigPath(), "<config ServerAddress=\"" + server.Address() + "\"/>");
    ASSERT_TRUE(service->Start(0, nullptr));
    EXPECT_TRUE(server.WaitReports(1)) << "the address read from the attribute of a lower-case root";
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));

    WriteFile(program.ConfigPath(), "<Config><ServerAddress>oops</Config>");
    ASSERT_TRUE(service->Start(0, nullptr));
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(program.ConfigPath()).find("<ServerAddress>https://127.0.0.1:1020</ServerAddress>") !=
               std::string::npos;
    }));
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));
    std::string console = ReadFile(root / "services/kvtest-cfg.log");
    size_t using_ = console.rfind("Using Config => \"" + program.ConfigPath() + "\"\n");
    size_t creating = console.rfind("Creating Config => \"" + program.ConfigPath() + "\"\n");
    EXPECT_NE(using_, std::string::npos) << console;
    EXPECT_NE(creating, std::string::npos) << console;
    EXPECT_LT(using_, creating);
}

TEST_F(RunnerService, SignalsStopTheServiceAndAHangUpIsIgnored) {
    WriteFile(root / "sig.xml",
              "<Service><Settings><Name>kvtest-sig</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "</Settings><Programs/></Service>");
    program.SetServerAddress(server.Address());
    ASSERT_EQ(program.Run({"-i", root / "sig.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-sig");
    ASSERT_TRUE(service);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGPWR}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_TRUE(service->Start(0, nullptr));
        ASSERT_EQ(WaitState(*service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
        pid_t pid = static_cast<pid_t>(service->QueryStatus()->Get()->dwProcessId);
        size_t before = server.Reports().size();
        ASSERT_TRUE(server.WaitReports(before + 1));
        ASSERT_EQ(kill(pid, SIGHUP), 0);
        ASSERT_TRUE(server.WaitReports(before + 3)) << "the service runs on after a hang-up";
        EXPECT_EQ(service->QueryStatus()->Get()->dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(WaitState(*service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(service->QueryStatus()->Get()->dwWin32ExitCode, 0u) << "a clean stop, not a crash";
        EXPECT_EQ(Entries(root.Path()).back(), kShuttingDown);
    }
}

namespace {

// A server that takes every connection and hangs up at once: to a runner, a
// server it cannot reach (its report ends at the connection, the TLS
// handshake failing), with the count of the reports it tried.
class HangingUpServer {
public:
    HangingUpServer() : m_thread([this] { Run(); }) {}
    ~HangingUpServer() {
        m_stop = true;
        m_thread.join();
    }
    HangingUpServer(const HangingUpServer&) = delete;
    HangingUpServer& operator=(const HangingUpServer&) = delete;

    int Port() const { return m_listener.port; }
    int Connections() const { return m_connections; }

private:
    void Run() {
        while (!m_stop) {
            if (!m_listener.Offered(50)) continue;
            int fd = m_listener.Accept();
            if (fd < 0) continue;
            close(fd);
            ++m_connections;
        }
    }

    LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;  // last: it runs once the rest is made
};

}  // namespace

// A runner of the default kind (a TLS address) whose server cannot be
// reached and whose trust file is missing: its log names the missing file
// once, not at every report, and again only when the file's state changes;
// its TLS context is made once and again only when the trust file changes.
// The server counts the reports tried.
TEST_F(RunnerService, AMissingTrustFileIsLoggedOncePerChangeOfItsState) {
    HangingUpServer away;
    ASSERT_NE(away.Port(), 0);
    program.SetServerAddress("https://127.0.0.1:" + std::to_string(away.Port()));
    std::string trust = program.Folder() + "/kestrevane.crt";  // the default trust file
    std::filesystem::remove(trust);
    WriteFile(root / "trust.xml",
              "<Service><Settings><Name>kvtest-trust</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs/></Service>");
    ASSERT_EQ(program.Run({"-i", root / "trust.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-trust");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr));
    ASSERT_EQ(WaitState(*service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    std::string log = program.LogPath("kvtest-trust");
    auto count = [&](const std::string& what) {
        std::string all = ReadFile(log);
        int n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    };
    // Until the server has seen that many more reports (each one's context
    // was asked for, and anything it logs written, before it connected).
    auto reportsMore = [&](int more) {
        int from = away.Connections();
        return WaitFor([&] { return away.Connections() >= from + more; });
    };
    const std::string missing = "Cannot load the trust file ";
    const std::string made = "Loading Context, using no SSL Certificate (Client)";
    ASSERT_TRUE(WaitFor([&] { return count(missing) >= 1; })) << ReadFile(log);
    ASSERT_TRUE(reportsMore(4));
    EXPECT_EQ(count(missing), 1) << ReadFile(log);
    EXPECT_EQ(count(made), 1) << ReadFile(log);

    // The file comes (a valid bundle of certificates): a new context, no
    // line about the file. It comes whole, by a rename: a copy in place
    // changes the file while it is written, and a report that sees it half
    // written rightly makes a context of its own for that state.
    std::filesystem::copy_file("/etc/ssl/certs/ca-certificates.crt", trust + ".part");
    std::filesystem::rename(trust + ".part", trust);
    EXPECT_TRUE(WaitFor([&] { return count(made) == 2; })) << ReadFile(log);
    ASSERT_TRUE(reportsMore(3));
    EXPECT_EQ(count(made), 2) << ReadFile(log);
    EXPECT_EQ(count(missing), 1) << ReadFile(log);

    // Gone again: named once more.
    std::filesystem::remove(trust);
    EXPECT_TRUE(WaitFor([&] { return count(missing) == 2; })) << ReadFile(log);
    ASSERT_TRUE(reportsMore(3));
    EXPECT_EQ(count(missing), 2) << ReadFile(log);
    EXPECT_EQ(count(made), 3) << ReadFile(log);
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000));
}

// Programs that ignore their request to end are stopped one after another,
// each after its wait; meanwhile the runner reports its progress (the check
// point advances before each program, with a wait hint that covers one), so
// a control that waits for the stop with a shorter time-out than the whole
// stop waits on instead of giving up on a runner still at work.
TEST_F(RunnerService, AStopThatTakesLongReportsItsProgress) {
    program.SetServerAddress(server.Address());
    std::string programs;
    const int count = 3;
    for (int i = 0; i < count; ++i)
        programs += "<Program Name=\"stubborn" + std::to_string(i) +
                    "\"><Enabled>true</Enabled><Process><ProcessPath>/bin/sh</ProcessPath>"
                    "<StartupPath>/tmp</StartupPath><StartupParameters>-c \"trap '' TERM; exec sleep 1000\""
                    "</StartupParameters><ConsoleApp>true</ConsoleApp></Process></Program>";
    WriteFile(root / "slow.xml",
              "<Service><Settings><Name>kvtest-slow</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs>" +
                  programs + "</Programs></Service>");
    ASSERT_EQ(program.Run({"-i", root / "slow.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-slow");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr));
    ASSERT_EQ(WaitState(*service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    DWORD runner = service->QueryStatus()->Get()->dwProcessId;
    auto children = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(runner) + "/task", ec)) {
            std::ifstream list(task.path() / "children");
            for (std::string pid; list >> pid;) ++n;
        }
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return children() == count; }));
    // The shells have set their trap and become sleep.
    auto sleeping = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(runner) + "/task", ec)) {
            std::ifstream list(task.path() / "children");
            for (std::string pid; list >> pid;) n += Trimmed(ReadFile("/proc/" + pid + "/comm")) == "sleep";
        }
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return sleeping() == count; }));

    // The stop itself, and what the manager shows while it goes on.
    std::atomic<bool> stopped{false};
    std::atomic<DWORD> error{0};
    auto started = std::chrono::steady_clock::now();
    std::thread stop([&] {
        Ref<CService> other = Open("kvtest-slow");
        // Shorter than the whole stop (about 3 s a program), longer than one step.
        stopped = other->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 4500);
        if (!stopped) error = GetLastError();
    });
    std::vector<DWORD> checkPoints;
    DWORD hint = 0;
    while (!stopped && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
        auto st = service->QueryStatus();
        if (st && st->Get()->dwCurrentState == SERVICE_STOP_PENDING) {
            if (checkPoints.empty() || checkPoints.back() != st->Get()->dwCheckPoint) {
                checkPoints.push_back(st->Get()->dwCheckPoint);
                hint = st->Get()->dwWaitHint;
            }
        }
        if (st && st->Get()->dwCurrentState == SERVICE_STOPPED) break;
        usleep(100 * 1000);
    }
    stop.join();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(stopped) << "the control gave up with " << error;
    EXPECT_EQ(WaitState(*service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    // Each program was waited for in turn: the stop took the waits of all.
    EXPECT_GE(took, std::chrono::milliseconds(count * 3000 - 500));
    // A new check point before each program, each with room for one stop.
    ASSERT_GE(checkPoints.size(), static_cast<size_t>(count)) << checkPoints.size();
    for (size_t i = 1; i < checkPoints.size(); ++i) EXPECT_GT(checkPoints[i], checkPoints[i - 1]);
    EXPECT_GE(hint, 3000u);
    EXPECT_EQ(Entries(root.Path()).back(), kShuttingDown);
}

// Sprocklet.cfg's RotatedFiles: the service's output file, rotated at every
// line its program writes, keeps that many archives, the newest; the oldest
// go as new ones come, whatever else lies beside them stays.
TEST_F(RunnerService, AnOutputKeepsTheConfiguredNumberOfArchives) {
    WriteFile(program.ConfigPath(), "<?xml version=\"1.0\" ?>\n<Config><ServerAddress>" + server.Address() +
                                        "</ServerAddress><RotatedFiles>2</RotatedFiles></Config>\n");
    const std::string folder = root / "out";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/app.txt", "another file\n");
    WriteFile(root / "rotating.xml",
              "<Service><Settings><Name>kvtest-rotating</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs><Program Name=\"lines\"><Process>"
              "<ProcessPath>/bin/sh</ProcessPath><StartupPath>/tmp</StartupPath><StartupParameters>-c \"for i in "
              "1 2 3 4 5 6; do echo line $i; sleep 0.2; done; exec sleep 1000\"</StartupParameters>"
              "<Redirection><StandardOutput><File Path=\"" + folder + "/app.log\"><RotateOn><Size MaxSize=\"5\" "
              "Compress=\"false\"/></RotateOn></File></StandardOutput></Redirection></Process></Program></Programs>"
              "</Service>");
    ASSERT_EQ(program.Run({"-i", root / "rotating.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-rotating");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr));

    // The archives (regular files named app.<time>[.<n>].bak), oldest first,
    // with what they hold.
    auto archives = [&] {
        std::vector<std::pair<std::string, std::string>> found;
        std::regex name(R"(app\.\d{14}(\.\d+)?\.bak)");
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (std::regex_match(entry.path().filename().string(), name))
                found.emplace_back(entry.path().filename().string(), ReadFile(entry.path().string()));
        std::sort(found.begin(), found.end());
        return found;
    };
    auto holds = [&](const std::string& line) {
        for (const auto& archive : archives())
            if (archive.second.find(line) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return holds("line 6\n"); }, 20000)) << ReadFile(program.LogPath("kvtest-rotating"));
    auto kept = archives();
    std::string names;
    for (const auto& archive : kept) names += archive.first + " ";
    EXPECT_EQ(kept.size(), 2u) << names;
    EXPECT_FALSE(holds("line 1\n")) << "the oldest archives went: " << names;
    EXPECT_FALSE(holds("line 2\n")) << names;
    EXPECT_EQ(ReadFile(folder + "/app.txt"), "another file\n");
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
}

namespace {

// The soft and hard limits of open files of a process, from /proc.
std::pair<std::string, std::string> FileLimits(const std::string& pid) {
    std::istringstream in(ReadFile("/proc/" + pid + "/limits"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream words(line.substr(14));
            std::string soft, hard;
            words >> soft >> hard;
            return {soft, hard};
        }
    return {};
}

}  // namespace

// A runner of 500 programs, each with its output to a file of its own,
// started by a manager that holds the usual soft limit of 1,024 open files
// (such a program takes about eight: its process, its output's pipes and
// file; under that limit a runner started 127 of them): every program
// starts, one that is killed is started again, and the stop ends them all.
// The runner itself takes its hard limit; its programs keep the limit it was
// given. Not under the thread sanitizer: there each start forks the
// instrumented runner, and 500 of them took minutes (159 started in the
// minute the test waits); what a program's descriptors cost is the same in
// every build.
TEST_F(RunnerService, FiveHundredProgramsStartRestartAndStopUnderTheUsualFileLimit) {
    if (kvtest::kThreadSanitizer) GTEST_SKIP() << "500 forks of a runner under the thread sanitizer take minutes";
    struct rlimit usual = {1024, 1024};
    ASSERT_EQ(prlimit(scm.Pid(), RLIMIT_NOFILE, nullptr, &usual), 0);
    // About eight descriptors a program here.
    if (usual.rlim_max < 5000) GTEST_SKIP() << "the hard limit of open files is too low for 500 programs";
    usual.rlim_cur = 1024;
    ASSERT_EQ(prlimit(scm.Pid(), RLIMIT_NOFILE, &usual, nullptr), 0);
    const int count = 500;
    std::string programs;
    for (int i = 0; i < count; ++i)
        programs += "<Program Name=\"p" + std::to_string(i) +
                    "\"><Enabled>true</Enabled><StartupDelay>0</StartupDelay><Process><ProcessPath>/bin/sleep"
                    "</ProcessPath><StartupPath>/tmp</StartupPath><StartupParameters>100000</StartupParameters>"
                    "<ConsoleApp>true</ConsoleApp><Redirection><StandardOutput><File Path=\"" +
                    (root / "out") + "/p" + std::to_string(i) +
                    ".log\"/></StandardOutput></Redirection></Process><Events><Crash Position=\"0\"><Restart "
                    "Delay=\"0\" "
                    "Position=\"0\" /></Crash></Events></Program>";
    std::filesystem::create_directories(root / "out");
    WriteFile(root / "many.xml",
              "<Service><Settings><Name>kvtest-many</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs>" +
                  programs + "</Programs></Service>");
    program.SetServerAddress(server.Address());
    ASSERT_EQ(program.Run({"-i", root / "many.xml"}).code, 0);
    Ref<CService> service = Open("kvtest-many");
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    ASSERT_EQ(WaitState(*service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    std::string runner = std::to_string(service->QueryStatus()->Get()->dwProcessId);
    auto children = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + runner + "/task", ec)) {
            std::ifstream list(task.path() / "children");
            for (std::string pid; list >> pid;)
                if (Trimmed(ReadFile("/proc/" + pid + "/comm")) == "sleep") found.push_back(pid);
        }
        return found;
    };
    // Nothing below goes on with fewer (the killed one is picked from the
    // middle of the list).
    std::vector<std::string> running;
    ASSERT_TRUE(WaitFor([&] { return (running = children()).size() == static_cast<size_t>(count); }, 60000))
        << running.size() << " of " << count << " programs running\n"
        << ReadFile(program.LogPath("kvtest-many")).substr(0, 4000);
    EXPECT_EQ(FileLimits(runner).first, FileLimits(runner).second) << "the runner kept the soft limit";
    EXPECT_EQ(FileLimits(running.front()).first, "1024") << "a program did not get the limit the runner was given";

    // One program killed: started again, the others left as they were.
    std::string killed = running[count / 2];
    ASSERT_EQ(kill(std::stoi(killed), SIGKILL), 0);
    std::vector<std::string> after;
    EXPECT_TRUE(WaitFor([&] {
        after = children();
        return after.size() == static_cast<size_t>(count) &&
               std::find(after.begin(), after.end(), killed) == after.end();
    }, 30000)) << after.size() << " programs running after the kill";

    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 60000)) << GetLastError();
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& pid : after)
            if (Trimmed(ReadFile("/proc/" + pid + "/comm")) == "sleep") return false;
        return true;
    }, 30000)) << "programs outlived the stop";
}
