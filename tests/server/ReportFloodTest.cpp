// A service's program that floods the real server with report connections
// over TLS (report_flood.py hold: 4,400 connections, each with a report the
// server credits to the service, and a second report on each 8 s later,
// all held) while an administrator lists the services once a second on a
// new connection each time (report_flood.py list, Python's xmlrpc.client):
// every listing is answered, the program holds no more than the reports'
// share of the connections and the rest of its reports are refused, a
// runner's one connection stays open and credited the whole time (and a
// runner restarted meanwhile is taken at once), and Server.log says what
// was refused, with the counts, at most once every few seconds. The same
// with the server's open-file limit lowered to 1,500, where the server says
// at its start how far it lowered its connections, and with the
// administrator on another computer, where runners of that computer that
// start while this computer's program fills the reports' share have their
// reports taken all the same (report_flood.py runners).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerSupport.h"
#include "tests/server/OtherComputer.h"

using namespace server_test;

namespace {

std::string Script() { return std::string(KV_TEST_SOURCE_DIR) + "/server/report_flood.py"; }

// The inodes of the established TCP connections of pid to the port.
std::set<unsigned long> ConnectionsTo(pid_t pid, int port) {
    std::set<unsigned long> toPort, held;
    std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/net/tcp"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        size_t colon = remote.find(':');
        if (state == "01" && colon != std::string::npos &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
            toPort.insert(inode);
    }
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string link = std::filesystem::read_symlink(entry.path(), error).string();
        unsigned long inode = 0;
        if (sscanf(link.c_str(), "socket:[%lu]", &inode) == 1 && toPort.count(inode)) held.insert(inode);
    }
    return held;
}

// Counts the lines of the text that hold the words.
int LinesWith(const std::string& text, const std::string& words) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(words) != std::string::npos) ++n;
    return n;
}

// The test process's (and so the server's) open-file limit, soft and hard
// (the server raises its soft limit to the hard one), lowered for the
// object's life.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t limit) {
        getrlimit(RLIMIT_NOFILE, &m_old);
        if (limit == 0) return;
        rlimit lowered{limit, limit};
        m_set = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~OpenFileLimit() {
        if (m_set) setrlimit(RLIMIT_NOFILE, &m_old);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

class ReportFloodTest : public ServerFixture {
protected:
    void SetUp() override {
        ScmDaemon::SetPipeTimeout(10000);
        ServerFixture::SetUp();
    }

    Ref<Kestrevane::DaemonStatus> StatusOf(const std::string& name) {
        auto list = service->GetDaemonStatus(Call(), Reply(), L"", TStrings<wchar_t>(Wide(name).GetString()));
        return list->GetCount() == 1 ? (*list)[0] : Ref<Kestrevane::DaemonStatus>();
    }
    DWORD ServicePid(const std::string& name) {
        Ref<CService> handle = manager->OpenService(Wide(name).GetString(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status =
            handle ? handle->QueryStatus() : Ref<PtrBuffer<SERVICE_STATUS_PROCESS>>();
        return status && status->Get() ? status->Get()->dwProcessId : 0u;
    }
    // Whether the listing shows the runner's own report of the service, sent
    // by the runner process pid.
    bool ReportedBy(const std::string& name, DWORD pid) {
        Ref<Kestrevane::DaemonStatus> status = StatusOf(name);
        return pid != 0 && status && status->GetState() == 4 && status->GetMain() &&
               status->GetMain()->ProcessId == pid && status->GetMain()->Memory > 0 && status->GetChildren() &&
               status->GetChildren()->GetCount() == 1;
    }

    struct Flood {
        rlim_t openFiles = 0;            // the server's open-file limit; 0: as it is
        bool fromAnotherComputer = false;  // where the administrator lists from
        OtherComputer* other = nullptr;
    };
    void FloodWhileListing(const Flood& flood);
};

void ReportFloodTest::FloodWhileListing(const Flood& flood) {
    constexpr int kConnections = 4400;
    OpenFileLimit limit(flood.openFiles);
    if (flood.openFiles != 0) {
        ASSERT_TRUE(limit.Set());
    }
    program.SetTlsPort(flood.fromAnotherComputer ? "*" : "127.0.0.1", 0);
    const int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    const std::string here = flood.fromAnotherComputer ? flood.other->Here() : std::string("127.0.0.1");
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
    const std::string listUrl = "https://" + here + ":" + std::to_string(port) + "/xmlrpc/kestrevane/";
    const std::string cafile = program.Path("kestrevane.crt");
    program.SetReportAddress("https://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(cafile); }));

    // A runner that reports once a second on its one connection.
    ASSERT_TRUE(program.InstallRunner("steady"));
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("steady")); }));
    service->StartDaemon(Call(), Reply(), L"", L"steady", TStrings<wchar_t>());
    DWORD runner = 0;
    ASSERT_TRUE(WaitFor([&] { return ReportedBy("steady", runner = ServicePid("steady")); }, 30000)) << program.Log();
    std::set<unsigned long> runnerConnection;
    ASSERT_TRUE(WaitFor([&] { return (runnerConnection = ConnectionsTo(runner, port)).size() == 1; }, 10000));

    // The flooding service: its one program holds the connections.
    const std::string folder = root / "flood";
    std::filesystem::create_directories(folder);
    WriteFile(program.Path("flooder.xml"),
              "<?xml version=\"1.0\" ?><Service><Settings><Name>flooder</Name><Type>Sprocklet</Type>"
              "<StartMode>Manual</StartMode><AcceptStop>true</AcceptStop></Settings><Programs>"
              "<Program Name=\"holder\"><Process><ProcessPath>/usr/bin/python3</ProcessPath>"
              "<StartupPath>/tmp</StartupPath><StartupParameters>" +
                  Script() + " hold " + url + " " + cafile + " flooder " + std::to_string(kConnections) + " " +
                  folder + "</StartupParameters><ConsoleApp>true</ConsoleApp></Process></Program></Programs>"
                  "</Service>");
    ASSERT_EQ(program.RunRunner({"-i", program.Path("flooder.xml")}).code, 0);
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("flooder")); }));

    // The administrator lists from the start of the flood to 10 s after
    // its second round of reports.
    const std::string stop = root / "stop-listing", listed = root / "listed";
    RunResult lister;
    std::thread listing([&] {
        std::vector<std::string> args = {"list", listUrl, cafile, stop, "280", listed};
        if (flood.fromAnotherComputer)
            lister = flood.other->Client(root / "lister", args, "report_flood.py");
        else
            lister = server_test::Run("/usr/bin/python3", [&] {
                std::vector<std::string> all = {Script()};
                all.insert(all.end(), args.begin(), args.end());
                return all;
            }(), root / "lister");
    });
    struct Joined {
        std::thread& thread;
        std::string stop;
        ~Joined() {
            WriteFile(stop, "");
            if (thread.joinable()) thread.join();
        }
    } joined{listing, stop};
    auto started = std::chrono::steady_clock::now();
    service->StartDaemon(Call(), Reply(), L"", L"flooder", TStrings<wchar_t>());
    bool done = WaitFor([&] { return std::filesystem::exists(folder + "/done"); }, 200000, 200);
    std::this_thread::sleep_for(std::chrono::seconds(10));

    // Runners of another computer that start now, with the reports' share
    // taken by this computer's program, have their reports taken: the
    // flood gives up its own places for them.
    RunResult farRunners;
    if (flood.fromAnotherComputer)
        farRunners = flood.other->Client(root / "far-runners", {"runners", listUrl, cafile, "3"}, "report_flood.py");

    // A runner that starts now, with the reports' share taken, has its
    // reports taken at once.
    const std::set<unsigned long> runnerAfter = ConnectionsTo(runner, port);
    const bool steadyListed = ReportedBy("steady", runner);
    service->StopDaemon(Call(), Reply(), L"", L"steady");
    service->StartDaemon(Call(), Reply(), L"", L"steady", TStrings<wchar_t>());
    DWORD restarted = 0;
    const bool restartedListed = WaitFor(
        [&] {
            restarted = ServicePid("steady");
            return restarted != 0 && restarted != runner && ReportedBy("steady", restarted);
        },
        30000);
    WriteFile(stop, "");
    listing.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    WriteFile(folder + "/end", "");
    service->StopDaemon(Call(), Reply(), L"", L"flooder");
    service->StopDaemon(Call(), Reply(), L"", L"steady");

    const std::string log = program.Log();
    const std::string listings = ReadFile(listed);
    EXPECT_EQ(ReadFile(folder + "/opened"), std::to_string(kConnections)) << "the program could not open them all";
    const int held = atoi(ReadFile(folder + "/held-after").c_str());
    const int refused = atoi(ReadFile(folder + "/refused").c_str());
    std::cout << "the program opened " << ReadFile(folder + "/opened") << " connections in "
              << ReadFile(folder + "/seconds") << " s, held " << held << " after its second report, " << refused
              << " refused; " << LinesWith(listings, "ok") << " listings answered of "
              << LinesWith(listings, "ok") + LinesWith(listings, "failed") << std::endl
              << farRunners.out;
    ASSERT_TRUE(done) << "the program opened " << ReadFile(folder + "/opened") << " and held "
                      << ReadFile(folder + "/held") << "\n" << log;

    // Every listing was answered, about one a second all along.
    EXPECT_EQ(lister.code, 0) << lister.out << lister.err << listings << log;
    EXPECT_EQ(LinesWith(listings, "failed"), 0) << listings;
    EXPECT_GE(LinesWith(listings, "ok"), 15) << listings;
    // The program held no more than the reports' share, as the server gave
    // it at its start; the rest of its reports were refused at once.
    const size_t share = log.find("connections at most, ");
    ASSERT_NE(share, std::string::npos) << log;
    const int reports = atoi(log.c_str() + share + strlen("connections at most, "));
    EXPECT_GT(held, 0);
    EXPECT_LE(held, reports) << "held by the program";
    EXPECT_LT(reports, kConnections - 256);
    EXPECT_GT(refused, 0);
    // The runner's one connection stayed open, its reports taken; a
    // restarted runner's too.
    EXPECT_EQ(runnerAfter, runnerConnection);
    EXPECT_TRUE(steadyListed);
    EXPECT_TRUE(restartedListed) << log;
    if (flood.fromAnotherComputer) {
        EXPECT_EQ(farRunners.code, 0) << "the other computer's runners:\n" << farRunners.out << farRunners.err;
    }
    // Server.log: the refusals with their counts, a line every few seconds
    // at most.
    const int lines = LinesWith(log, "For want of room on port");
    EXPECT_GE(lines, 1) << log;
    EXPECT_LE(lines, seconds / 5 + 2) << log;
    EXPECT_GE(LinesWith(log, "reports on connections past the reports' share refused"), 1) << log;
    if (flood.openFiles != 0) {
        EXPECT_EQ(LinesWith(log, "The open-file limit is " + std::to_string(flood.openFiles) + ", lower than"), 1)
            << log;
    }
}

using ReportFloodFromAnotherComputerTest = WithAnotherComputer<ReportFloodTest>;

}  // namespace

TEST_F(ReportFloodTest, AServicesProgramHolding4400CreditedReportConnectionsLeavesEveryListingAnswered) {
    FloodWhileListing(Flood{});
}

TEST_F(ReportFloodTest, WithTheOpenFileLimitAt1500EveryListingIsAnswered) {
    Flood flood;
    flood.openFiles = 1500;
    FloodWhileListing(flood);
}

TEST_F(ReportFloodFromAnotherComputerTest, AnAdministratorOnAnotherComputerHasEveryListingAnswered) {
    Flood flood;
    flood.fromAnotherComputer = true;
    flood.other = &Other();
    FloodWhileListing(flood);
}
