// The runners' reports and the registry of managed services, driven on the
// real server (main loop, web server, dispatcher) over loopback by outside
// callers (report_client.py): a local user who is not a service's runner
// can neither rewrite, hide nor report on a service of this computer, while
// the real runner's reports are taken; another computer's reports go into
// its own capped table and go when they stop; the listing follows the
// service manager without anybody logged on and keeps a running program's
// state when its definition changes; a removed service can be installed
// again at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServerSupport.h"
#include "platform/netif.h"
#include "tests/support/Sanitizers.h"
#include "tests/server/OtherComputer.h"

using namespace server_test;

namespace {

std::string Script() { return std::string(KV_TEST_SOURCE_DIR) + "/server/report_client.py"; }

RunResult Report(const std::string& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> all = {Script()};
    all.insert(all.end(), args.begin(), args.end());
    return Run("/usr/bin/python3", all, scratch);
}

class ReportsTest : public ServerFixture {
protected:
    void SetUp() override {
        ScmDaemon::SetPipeTimeout(10000);
        ServerFixture::SetUp();
    }
    std::string Url(int port, const std::string& host = "127.0.0.1") {
        return "http://" + host + ":" + std::to_string(port) + "/xmlrpc/kestrevane/";
    }
    std::vector<std::string> NamesOn(const std::string& host) {
        std::vector<std::string> names;
        auto list = service->GetDaemons(Call(), Reply(), Wide(host), TStrings<wchar_t>());
        for (uint32_t i = 0; i < list->GetCount(); ++i) names.push_back(Narrow((*list)[i]->GetName()));
        return names;
    }
    std::vector<std::string> Servers() {
        std::vector<std::string> keys;
        TStrings<wchar_t> servers = service->GetRegisteredServers(Call(), Reply());
        for (uint32_t i = 0; i < servers.GetCount(); ++i) keys.push_back(Narrow(servers[i]));
        return keys;
    }
    Ref<Kestrevane::DaemonStatus> StatusOf(const std::string& name) {
        auto list = service->GetDaemonStatus(Call(), Reply(), L"", TStrings<wchar_t>(Wide(name).GetString()));
        return list->GetCount() == 1 ? (*list)[0] : Ref<Kestrevane::DaemonStatus>();
    }
    std::string DefinitionOf(const std::string& name) {
        auto list = service->GetDaemons(Call(), Reply(), L"", TStrings<wchar_t>(Wide(name).GetString()));
        return list->GetCount() == 1 ? SerializableObject::SaveToString((*list)[0].Get(), true).GetString() : "";
    }
};

}  // namespace

TEST_F(ReportsTest, ALocalCallerNeitherRewritesNorHidesAService) {
    program.SetPlainPort(0);
    ASSERT_TRUE(program.InstallRunner("root-runner"));
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return !DefinitionOf("root-runner").empty(); }));

    RunResult client = Report(root / "forge", {"forge", Url(port), "root-runner"});
    EXPECT_EQ(client.code, 0) << client.out << client.err;
    // What an administrator would open, edit and save is the installed
    // definition.
    std::string listed = DefinitionOf("root-runner");
    EXPECT_NE(listed.find("<ProcessPath>/bin/sleep</ProcessPath>"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("forged"), std::string::npos) << listed;
}

TEST_F(ReportsTest, OnlyTheServicesOwnRunnerReportsItsStatus) {
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(program.InstallRunner("reporter"));
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("reporter")); }));
    service->StartDaemon(Call(), Reply(), L"", L"reporter", TStrings<wchar_t>());
    auto reported = [&] {
        Ref<Kestrevane::DaemonStatus> status = StatusOf("reporter");
        return status && status->GetState() == 4 && status->GetChildren() && status->GetChildren()->GetCount() == 1 &&
               status->ItemAt(0)->ProcessId > 1 && status->GetMain()->Memory > 0;
    };
    ASSERT_TRUE(WaitFor(reported)) << program.Log();

    // Another process of the same user (not the runner) reports in its name
    // for three seconds; the listing never shows it, and the runner's own
    // reports keep coming.
    std::atomic<bool> done{false};
    RunResult forger;
    std::thread thread([&] {
        forger = Report(root / "forger", {"forge-status", Url(port), "reporter", "3"});
        done = true;
    });
    int forged = 0, looks = 0;
    while (!done) {
        Ref<Kestrevane::DaemonStatus> status = StatusOf("reporter");
        for (uint32_t i = 0; status && status->GetChildren() && i < status->GetChildren()->GetCount(); ++i)
            if (Narrow(status->ItemAt(i)->Name) == "forged") ++forged;
        ++looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread.join();
    EXPECT_EQ(forger.code, 0) << forger.out << forger.err;
    EXPECT_EQ(forged, 0) << "of " << looks << " looks";
    EXPECT_TRUE(WaitFor(reported));
    service->StopDaemon(Call(), Reply(), L"", L"reporter");
}

// The finding that a connection's other end is the runner's is kept with
// that connection only: while the runner's reports are taken on its kept
// connection, another process of the same user is refused on its own; after
// a restart of the service the new runner (another process, another
// connection) is checked afresh and taken, and the forger is still refused.
TEST_F(ReportsTest, ARunnersKeptConnectionVouchesForNoOtherConnection) {
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(program.InstallRunner("vouched"));
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("vouched")); }));
    Ref<CService> handle = manager->OpenService(L"vouched", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(handle);
    auto runner = [&] {
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = handle->QueryStatus();
        return status && status->Get() ? status->Get()->dwProcessId : 0u;
    };
    // The runner's own reports: its pid as Main, its one program.
    auto reportedBy = [&](DWORD pid) {
        Ref<Kestrevane::DaemonStatus> status = StatusOf("vouched");
        return pid != 0 && status && status->GetMain() && status->GetMain()->ProcessId == pid &&
               status->GetChildren() && status->GetChildren()->GetCount() == 1 &&
               Narrow(status->ItemAt(0)->Name) != "forged";
    };
    // How often the listing showed the forger's report while it sent them.
    auto forgedWhile = [&](const std::string& scratch) {
        std::atomic<bool> done{false};
        RunResult forger;
        std::thread thread([&] {
            forger = Report(root / scratch, {"forge-status", Url(port), "vouched", "3"});
            done = true;
        });
        int forged = 0;
        while (!done) {
            Ref<Kestrevane::DaemonStatus> status = StatusOf("vouched");
            for (uint32_t i = 0; status && status->GetChildren() && i < status->GetChildren()->GetCount(); ++i)
                if (Narrow(status->ItemAt(i)->Name) == "forged") ++forged;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread.join();
        EXPECT_EQ(forger.code, 0) << forger.out << forger.err;
        return forged;
    };

    service->StartDaemon(Call(), Reply(), L"", L"vouched", TStrings<wchar_t>());
    DWORD first = 0;
    ASSERT_TRUE(WaitFor([&] { return reportedBy(first = runner()); }, 30000)) << program.Log();
    EXPECT_EQ(forgedWhile("forger1"), 0);
    EXPECT_TRUE(WaitFor([&] { return reportedBy(first); }, 30000));

    service->StopDaemon(Call(), Reply(), L"", L"vouched");
    service->StartDaemon(Call(), Reply(), L"", L"vouched", TStrings<wchar_t>());
    DWORD second = 0;
    ASSERT_TRUE(WaitFor([&] { return (second = runner()) != 0 && second != first && reportedBy(second); }, 30000))
        << program.Log();
    EXPECT_EQ(forgedWhile("forger2"), 0);
    EXPECT_TRUE(WaitFor([&] { return reportedBy(second); }, 30000));
    service->StopDaemon(Call(), Reply(), L"", L"vouched");
}

// A report that is not the runner's costs the server little: the other end
// of its connection is looked for among the service's own processes only,
// and what was found is kept with the connection. While 150 other processes
// hold 300 descriptors each, 200 forged reports (100 on one connection,
// 100 on new ones) take the server well under a second of processor time
// (looking through every process's descriptors took tens of milliseconds
// each), and the runner's own reports are still taken.
TEST_F(ReportsTest, AForgedReportCostsTheServerNoLookThroughOtherProcesses) {
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(program.InstallRunner("watched"));
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("watched")); }));
    service->StartDaemon(Call(), Reply(), L"", L"watched", TStrings<wchar_t>());
    auto reported = [&] {
        Ref<Kestrevane::DaemonStatus> status = StatusOf("watched");
        return status && status->GetState() == 4 && status->GetChildren() && status->GetChildren()->GetCount() == 1 &&
               status->GetMain()->Memory > 0;
    };
    ASSERT_TRUE(WaitFor(reported, 30000)) << program.Log();

    std::vector<pid_t> holders;
    for (int i = 0; i < 150; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open("/dev/null", O_RDONLY);
            for (int k = 0; k < 300; ++k) dup(fd);
            pause();
            _exit(0);
        }
        if (pid > 0) holders.push_back(pid);
    }
    auto cpu = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double before = cpu();
    RunResult forger = Report(root / "forger", {"forge-many", Url(port), "watched", "100"});
    double spent = cpu() - before;
    for (pid_t pid : holders) kill(pid, SIGKILL);
    for (pid_t pid : holders) waitpid(pid, nullptr, 0);
    EXPECT_EQ(forger.code, 0) << forger.out << forger.err;
    // Loosely: the rest of the server (its update thread, the runner's
    // reports, the answers) takes a small part of this. A sanitizer's build
    // takes some three times the processor time for everything it does.
    const double bound = kvtest::kAddressSanitizer || kvtest::kThreadSanitizer ? 4.5 : 1.5;
    EXPECT_LT(spent, bound) << "seconds of processor time for 200 forged reports";
    Ref<Kestrevane::DaemonStatus> status = StatusOf("watched");
    ASSERT_TRUE(status && status->GetMain());
    EXPECT_NE(status->GetMain()->ProcessId, 1u);
    EXPECT_TRUE(WaitFor(reported));
    service->StopDaemon(Call(), Reply(), L"", L"watched");
}

// Without cgroups (the service manager set to process groups), a service's
// group is its runner's process group and what descends from the runner,
// found in a list of every process that all checks share. A program of the
// service (a child of its runner) that reports in the service's name is
// taken, as the runner is; forged reports from a process outside the group,
// a hundred of them on one connection and a hundred each on a new one, are
// refused, and all of them together list the processes about once a second
// at most (each one listed them before). After a restart (a new runner, a
// new program) the new program's reports are taken and the forger's are
// still refused.
class ReportsWithoutCgroupsTest : public ReportsTest {
protected:
    // The service manager, started here, inherits the setting.
    void SetUp() override {
        setenv("KESTREVANE_JOBS", "process-groups", 1);
        ReportsTest::SetUp();
        unsetenv("KESTREVANE_JOBS");
    }
};

TEST_F(ReportsWithoutCgroupsTest, AServicesProgramReportsAndForgersCostOneListASecond) {
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress("http://127.0.0.1:" + std::to_string(port));
    WriteFile(program.Path("grouped.xml"),
              "<?xml version=\"1.0\" ?><Service><Settings><Name>grouped</Name><Type>Sprocklet</Type>"
              "<StartMode>Manual</StartMode><AcceptStop>true</AcceptStop></Settings><Programs>"
              "<Program Name=\"reporter\"><Process><ProcessPath>/usr/bin/python3</ProcessPath>"
              "<StartupPath>/tmp</StartupPath><StartupParameters>" +
                  Script() + " forge-status " + Url(port) + " grouped 3600 from-program</StartupParameters>"
                  "<ConsoleApp>true</ConsoleApp></Process></Program></Programs></Service>");
    ASSERT_EQ(program.RunRunner({"-i", program.Path("grouped.xml")}).code, 0);
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("grouped")); }));
    // The process id of the child the status names, 0 when none.
    auto child = [&](const char* name) {
        Ref<Kestrevane::DaemonStatus> status = StatusOf("grouped");
        for (uint32_t i = 0; status && status->GetChildren() && i < status->GetChildren()->GetCount(); ++i)
            if (Narrow(status->ItemAt(i)->Name) == name) return status->ItemAt(i)->ProcessId;
        return 0u;
    };
    // A forger on a hundred new connections: never listed, and the lists it
    // cost against the seconds it took.
    auto forge = [&](const std::string& scratch) {
        std::atomic<bool> done{false};
        RunResult forger;
        uint64_t listings = platform::ProcessListings();
        auto start = std::chrono::steady_clock::now();
        std::thread thread([&] {
            forger = Report(root / scratch, {"forge-many", Url(port), "grouped", "100"});
            done = true;
        });
        int forged = 0;
        while (!done) {
            if (child("forged") != 0) ++forged;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        uint64_t lists = platform::ProcessListings() - listings;
        EXPECT_EQ(forger.code, 0) << forger.out << forger.err;
        EXPECT_EQ(forged, 0);
        EXPECT_LE(static_cast<double>(lists), seconds + 2) << lists << " lists of every process in " << seconds << " s";
    };

    service->StartDaemon(Call(), Reply(), L"", L"grouped", TStrings<wchar_t>());
    DWORD first = 0;
    ASSERT_TRUE(WaitFor([&] { return (first = child("from-program")) != 0; }, 30000)) << program.Log();
    forge("forger1");

    service->StopDaemon(Call(), Reply(), L"", L"grouped");
    service->StartDaemon(Call(), Reply(), L"", L"grouped", TStrings<wchar_t>());
    DWORD second = 0;
    ASSERT_TRUE(WaitFor([&] { return (second = child("from-program")) != 0 && second != first; }, 30000))
        << program.Log();
    forge("forger2");
    service->StopDaemon(Call(), Reply(), L"", L"grouped");
}

// Other computers' tables together hold at most ReportTotalBytes, each entry
// counted for five bytes of memory a byte of its text: once it is reached, a
// further computer's registrations are not kept, whatever room its own table
// has.
TEST_F(ReportsTest, OtherComputersReportsShareOneTotalCap) {
    Kestrevane::Config defaults;
    EXPECT_EQ(defaults.ReportTotalBytes, 64u * 1024 * 1024);
    OtherComputer other;
    if (!other.Ok()) GTEST_SKIP() << "the test needs a network namespace of its own";
    WriteFile(program.Path("Kestrevane.cfg"),
              "<?xml version=\"1.0\" ?><Config><ReportTotalBytes>150000</ReportTotalBytes><Bindings><Socket><Address>*"
              "</Address><Port>0</Port></Socket></Bindings></Config>");
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    std::string url = Url(port, other.Here());
    RunResult client = other.Client(root / "first", {"flood", url, "8", "1000", other.There()}, "report_client.py");
    ASSERT_EQ(client.code, 0) << client.out << client.err;
    client = other.Client(root / "second", {"flood", url, "8", "1000", other.Third()}, "report_client.py");
    ASSERT_EQ(client.code, 0) << client.out << client.err;
    size_t first = NamesOn(other.There()).size(), second = NamesOn(other.Third()).size();
    auto listed = service->GetDaemons(Call(), Reply(), Wide(other.There()), TStrings<wchar_t>());
    ASSERT_GT(listed->GetCount(), 0u);
    size_t entry = SerializableObject::SaveToString((*listed)[0].Get(), true).GetLength();
    // The first computer's eight fit; of the second's, what the total has
    // room for.
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(second, 150000 / (5 * entry) - 8) << entry << " bytes an entry";
}

TEST_F(ReportsTest, AnotherComputersReportsGoIntoItsOwnCappedTable) {
    // The defaults that a configuration without the settings gets.
    Kestrevane::Config defaults;
    EXPECT_EQ(defaults.ReportHostEntries, 256u);
    EXPECT_EQ(defaults.ReportEntryBytes, 65536u);
    EXPECT_EQ(defaults.ReportLifetime, 60u);
    // The defaults that a configuration without the settings gets.

    OtherComputer other;
    if (!other.Ok()) GTEST_SKIP() << "the test needs a network namespace of its own";
    // Its entries live 15 s past its last report: long enough for both
    // floods and the looks at the tables on a busy machine.
    WriteFile(program.Path("Kestrevane.cfg"),
              "<?xml version=\"1.0\" ?><Config><ReportHostEntries>5</ReportHostEntries><ReportEntryBytes>2000"
              "</ReportEntryBytes><ReportLifetime>15</ReportLifetime><Bindings><Socket><Address>*</Address><Port>0"
              "</Port></Socket></Bindings></Config>");
    ASSERT_TRUE(CreateTestService(manager, "local-svc"));
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return NamesOn("") == std::vector<std::string>{"local-svc"}; }));

    // Eight small entries and then eight too large ones: five are kept.
    std::string url = Url(port, other.Here());
    RunResult client = other.Client(root / "flood", {"flood", url, "8", "100"}, "report_client.py");
    ASSERT_EQ(client.code, 0) << client.out << client.err;
    client = other.Client(root / "big", {"flood", url, "8", "3000"}, "report_client.py");
    ASSERT_EQ(client.code, 0) << client.out << client.err;
    EXPECT_EQ(NamesOn(other.There()),
              (std::vector<std::string>{"flood-000", "flood-001", "flood-002", "flood-003", "flood-004"}));
    // This computer's listing is its own.
    EXPECT_EQ(NamesOn(""), std::vector<std::string>{"local-svc"});
    EXPECT_EQ(NamesOn("localhost"), std::vector<std::string>{"local-svc"});
    EXPECT_EQ(Servers(), (std::vector<std::string>{other.There(), "127.0.0.1"}));

    // Its reports stop: its entries and table go.
    EXPECT_TRUE(WaitFor([&] { return Servers() == std::vector<std::string>{"127.0.0.1"}; }, 60000));
    EXPECT_EQ(NamesOn(other.There()), std::vector<std::string>{"local-svc"});
}

TEST_F(ReportsTest, TheListingFollowsTheServiceManagerWithoutASession) {
    program.SetPlainPort(0);
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    EXPECT_TRUE(NamesOn("").empty());

    // Installed after the server started, by somebody else.
    ASSERT_TRUE(program.InstallRunner("late-runner"));
    EXPECT_TRUE(WaitFor([&] { return NamesOn("") == std::vector<std::string>{"late-runner"}; }, 10000));
    // Changed outside the server: listed as it now is.
    std::string changed = RunnerDefinition("late-runner");
    changed.replace(changed.find("Sleeps for the server tests."), 28, "Changed by its runner.");
    WriteFile(program.Path("late-runner.xml"), changed);
    RunResult up = program.RunRunner({"-up", program.Path("late-runner.xml")});
    ASSERT_EQ(up.code, 0) << up.out << up.err;
    EXPECT_TRUE(WaitFor([&] { return DefinitionOf("late-runner").find("Changed by its runner.") != std::string::npos; },
                        10000))
        << DefinitionOf("late-runner");
    EXPECT_EQ(service->SessionCount(), 0u);
}

// A definition changed while its service runs ("-up") changes nothing of
// what runs: the listing keeps the running program's state, with its
// process, until the runner's next report, rather than list it as not
// running meanwhile. The runner's next reports are held here (its process
// stopped) so that the listing is looked at before any.
TEST_F(ReportsTest, ARunningProgramKeepsItsStateInTheListingWhenItsDefinitionChanges) {
    program.SetPlainPort(0);
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(program.InstallRunner("changing"));
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("changing")); }));
    service->StartDaemon(Call(), Reply(), L"", L"changing", TStrings<wchar_t>());
    auto running = [&](uint32_t pid) {
        Ref<Kestrevane::DaemonStatus> status = StatusOf("changing");
        return status && status->GetState() == 4 && status->GetChildren() && status->GetChildren()->GetCount() == 1 &&
               status->ItemAt(0)->ProgramState == 3 && status->ItemAt(0)->ProcessId != 0 &&
               (pid == 0 || status->ItemAt(0)->ProcessId == pid);
    };
    ASSERT_TRUE(WaitFor([&] { return running(0); })) << program.Log();
    Ref<Kestrevane::DaemonStatus> before = StatusOf("changing");
    uint32_t child = before->ItemAt(0)->ProcessId;
    pid_t runner = static_cast<pid_t>(before->GetMain()->ProcessId);
    ASSERT_GT(runner, 1);
    ASSERT_EQ(kill(runner, SIGSTOP), 0);
    struct Continued {
        pid_t pid;
        ~Continued() { kill(pid, SIGCONT); }
    } continued{runner};

    std::string changed = RunnerDefinition("changing");
    changed.replace(changed.find("Sleeps for the server tests."), 28, "Changed while it runs.");
    WriteFile(program.Path("changing.xml"), changed);
    RunResult up = program.RunRunner({"-up", program.Path("changing.xml")});
    ASSERT_EQ(up.code, 0) << up.out << up.err;
    ASSERT_TRUE(WaitFor([&] { return DefinitionOf("changing").find("Changed while it runs.") != std::string::npos; },
                        10000))
        << DefinitionOf("changing");
    EXPECT_TRUE(running(child)) << SerializableObject::SaveToString(StatusOf("changing").Get(), true).GetString();
    kill(runner, SIGCONT);
    EXPECT_TRUE(WaitFor([&] { return running(child); }));
    service->StopDaemon(Call(), Reply(), L"", L"changing");
}

TEST_F(ReportsTest, ARemovedServiceCanBeInstalledAgainAtOnce) {
    program.SetPlainPort(0);
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    WriteFile(program.Path("again.xml"), RunnerDefinition("again"));
    RunResult client = Report(root / "again", {"reinstall", Url(port), program.Path("again.xml")});
    EXPECT_EQ(client.code, 0) << client.out << client.err;
}

// Other computers' tables filled to their total: what they hold in memory
// stays within it (each entry counted for what its parsed form takes, their
// listings keeping nothing more), and goes back to the system once the
// tables go. The server runs in the test's process; the bounds leave the
// test's own memory generous room.
TEST_F(ReportsTest, OtherComputersTablesHoldInMemoryNoMoreThanTheirTotalAndGiveItBack) {
    const long kTotal = 16 * 1024 * 1024;
    OtherComputer other;
    if (!other.Ok()) GTEST_SKIP() << "the test needs a network namespace of its own";
    std::vector<std::string> sources;
    ASSERT_TRUE(other.AddAddresses(4, &sources));
    WriteFile(program.Path("Kestrevane.cfg"),
              "<?xml version=\"1.0\" ?><Config><ReportTotalBytes>" + std::to_string(kTotal) +
                  "</ReportTotalBytes><ReportLifetime>20</ReportLifetime><Bindings><Socket><Address>*</Address>"
                  "<Port>0</Port></Socket></Bindings></Config>");
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    std::string url = Url(port, other.Here());
    long before = StatusKb("VmRSS");
    // The peak so far is forgotten (5: the peak resident size).
    WriteFile("/proc/self/clear_refs", "5");
    // Four computers at once, each with 40 services of 60 KB of text: more
    // than the total takes.
    std::vector<std::thread> floods;
    std::vector<RunResult> runs(sources.size());
    for (size_t i = 0; i < sources.size(); ++i)
        floods.emplace_back([&, i] {
            runs[i] = other.Client(root / ("flood" + std::to_string(i)), {"flood", url, "40", "60000", sources[i]},
                                   "report_client.py");
        });
    for (auto& t : floods) t.join();
    for (const RunResult& run : runs) ASSERT_EQ(run.code, 0) << run.out << run.err;
    size_t entries = 0, entryBytes = 0;
    for (const std::string& source : sources) {
        auto listed = service->GetDaemonsWithStatus(Call(), Reply(), Wide(source), TStrings<wchar_t>());
        entries += listed->GetCount();
        if (listed->GetCount()) entryBytes = SerializableObject::SaveToString((*listed)[0]->GetDaemon().Get(), true).GetLength();
    }
    ASSERT_GT(entryBytes, 60000u);
    // Five bytes held for each byte of text, the status's included.
    EXPECT_LE(entries, static_cast<size_t>(kTotal / (5 * entryBytes)));
    long grown = StatusKb("VmHWM") - before;
#if defined(KV_TEST_ASAN) || defined(KV_TEST_TSAN)
    (void)grown;
    GTEST_SKIP() << "a sanitizer keeps freed memory aside (and the thread sanitizer shadow memory), and slows the "
                    "floods past the reports' lifetime: the figures say nothing of the server's";
#else
    EXPECT_GE(entries, static_cast<size_t>(kTotal / (5 * (entryBytes + 200))));
    EXPECT_LT(grown, 2 * kTotal / 1024) << "the peak grew by " << grown << " kB for " << entries << " entries";

    // The tables go with their reports; what they took goes back.
    EXPECT_TRUE(WaitFor([&] { return Servers() == std::vector<std::string>{"127.0.0.1"}; }, 60000));
    long after = 0;
    EXPECT_TRUE(WaitFor([&] { return (after = StatusKb("VmRSS")) < before + 8 * 1024; }, 10000))
        << "kept " << (after - before) << " kB after the tables went";
#endif
}
