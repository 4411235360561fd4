// The runners' reports and the registry of managed services, driven on the
// real server (main loop, web server, dispatcher) over loopback by outside
// callers (report_client.py): a local user who is not a service's runner
// can neither rewrite, hide nor report on a service of this computer, while
// the real runner's reports are taken, and a process that left the service
// with a connection found to be its own loses the credit; another
// computer's reports go into its own capped table and go when they stop;
// the listing follows the service manager without anybody logged on and
// keeps a running program's state when its definition changes; a removed
// service can be installed again at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerSupport.h"
#include "platform/netif.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/Skipped.h"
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
    void EscapedHolderLosesTheCredit(bool cgroups);
    void HolderThatLeavesLosesTheCredit(bool cgroups);
    // Starts the server and installs and starts the service `name`, whose
    // one program runs report_client.py in `mode` against it and writes
    // what it did in `folder`. Its reports as the child "in-group" are taken
    // on a connection found to be the service's once the server's refresh
    // has the runner's process (the finding is made again until then): it
    // returns after a few seconds of them, with the program's process id in
    // `reporter`.
    void StartReportingService(const std::string& name, const char* mode, const std::string& folder,
                               DWORD* reporter) {
        program.SetPlainPort(0);
        int port = StartServer();
        ASSERT_NE(port, 0) << program.Log();
        program.SetReportAddress("http://127.0.0.1:" + std::to_string(port));
        std::filesystem::create_directories(folder);
        WriteFile(program.Path(name + ".xml"),
                  "<?xml version=\"1.0\" ?><Service><Settings><Name>" + name +
                      "</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode><AcceptStop>true</AcceptStop>"
                      "</Settings><Programs><Program Name=\"holder\"><Process><ProcessPath>/usr/bin/python3"
                      "</ProcessPath><StartupPath>/tmp</StartupPath><StartupParameters>" +
                      Script() + " " + mode + " " + Url(port) + " " + name + " " + folder +
                      "</StartupParameters><ConsoleApp>true</ConsoleApp></Process></Program></Programs></Service>");
        ASSERT_EQ(program.RunRunner({"-i", program.Path(name + ".xml")}).code, 0);
        ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf(name)); }));
        service->StartDaemon(Call(), Reply(), L"", Wide(name), TStrings<wchar_t>());
        ASSERT_TRUE(WaitFor(
            [&] {
                return ReportsSent(folder, "in-group") >= 150 &&
                       (*reporter = ListedChild(name, "in-group")) != 0;
            },
            60000))
            << program.Log();
    }
    // The process id of the child the listed status of `service` names, 0
    // when none.
    DWORD ListedChild(const std::string& service, const char* name) {
        Ref<Kestrevane::DaemonStatus> status = StatusOf(service);
        for (uint32_t i = 0; status && status->GetChildren() && i < status->GetChildren()->GetCount(); ++i)
            if (Narrow(status->ItemAt(i)->Name) == name) return status->ItemAt(i)->ProcessId;
        return 0;
    }
    // How many reports of one kind a reporting program wrote it has sent.
    static int ReportsSent(const std::string& folder, const char* what) {
        std::string text = ReadFile(folder + "/" + what);
        return text.empty() ? 0 : std::stoi(text);
    }
    // The cgroup.procs file of this test's own cgroup, when the service's
    // program pid lives in a cgroup the service manager made; empty when not.
    std::string OwnCgroupProcs(uint32_t pid) {
        std::string own;
        std::istringstream lines(ReadFile("/proc/self/cgroup"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("0::", 0) == 0) own = line.substr(3);
        std::string procs;
        for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
            if (Exists(std::string(mount) + own + "/cgroup.procs") &&
                ReadFile("/proc/" + std::to_string(pid) + "/cgroup").find("/scmd-") != std::string::npos)
                procs = std::string(mount) + own + "/cgroup.procs";
        return procs;
    }
};

// Its tests with another computer (a network namespace), found before the
// set-up.
using ReportsFromAnotherComputerTest = WithAnotherComputer<ReportsTest>;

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
    // Each holder has made its 300 handles before the reports come.
    auto holding = [&] {
        for (pid_t pid : holders) {
            std::error_code error;
            std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error), end;
            if (error || std::distance(fds, end) < 300) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(holding, 30000, 50)) << "the holders never held their handles";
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

// The credit of a connection follows the process that holds it. A program
// of the service reports as the child "in-group" on its kept connection and
// is taken; then a process of its making leaves the service with that
// connection (a double fork and a new session, and where the service has a
// cgroup, a move into the test's own) and keeps reporting on it as
// "escaped": the runner's own reports take the listing back while it does,
// and from then on none of its reports is listed, neither on the connection
// it took along nor on new ones ("escaped-new").
void ReportsTest::EscapedHolderLosesTheCredit(bool cgroups) {
    const std::string folder = root / "escape";
    DWORD program = 0;
    StartReportingService("escaping", "escape", folder, &program);
    if (HasFatalFailure()) return;
    auto child = [&](const char* name) { return ListedChild("escaping", name); };
    // How many reports the escaped process has sent on the kept connection
    // (kept) or on new ones (new-sent).
    auto sent = [&](const char* what) { return ReportsSent(folder, what); };
    if (cgroups) {
        // Out of the service's cgroup: into the test's own.
        std::string procs = OwnCgroupProcs(program);
        if (procs.empty()) {
            service->StopDaemon(Call(), Reply(), L"", L"escaping");
            // The machine gives a writable cgroup2 (ReportsWithCgroupsTest):
            // a service without a cgroup of its own is the manager's fault.
            FAIL() << "the service manager made the service no cgroup on a machine with a writable cgroup2 "
                      "hierarchy:\n"
                   << ReadFile("/proc/" + std::to_string(program) + "/cgroup") << this->program.Log();
        }
        WriteFile(folder + "/cgroup", procs);
    }
    WriteFile(folder + "/go", "");
    pid_t escaped = 0;
    ASSERT_TRUE(WaitFor([&] { return (escaped = atoi(ReadFile(folder + "/escaped.pid").c_str())) > 0; }, 30000));
    // The escaped process runs outside the service: stopped here whatever
    // happens.
    struct Stop {
        pid_t pid;
        ~Stop() { kill(pid, SIGKILL); }
    } stop{escaped};

    // The runner's own report (its own process as Main, where the others
    // name process 1) is listed again while the escaped process goes on
    // reporting on the connection it took along, after fifty reports of it
    // (a second at least, 20 ms apart: the finding made before it left
    // stood only while the holder it found kept the connection).
    auto runners = [&] {
        Ref<Kestrevane::DaemonStatus> status = StatusOf("escaping");
        return status && status->GetMain() && status->GetMain()->ProcessId > 1 && child("escaped") == 0 &&
               child("in-group") == 0;
    };
    ASSERT_TRUE(WaitFor([&] { return runners() && sent("kept") >= 50; }, 30000))
        << "sent " << sent("kept") << ", listed "
        << (StatusOf("escaping") ? SerializableObject::SaveToString(StatusOf("escaping").Get(), true).GetString() : "");
    // From then on none of its reports is taken, on that connection or on
    // new ones.
    for (const char* what : {"kept", "new-sent"}) {
        SCOPED_TRACE(what);
        const int from = sent(what);
        int listed = 0, looks = 0;
        bool ended = !WaitFor(
            [&] {
                ++looks;
                if (child("escaped") != 0 || child("escaped-new") != 0) ++listed;
                return sent(what) >= from + 100;
            },
            60000, 10);
        EXPECT_FALSE(ended) << "the escaped process stopped reporting";
        EXPECT_EQ(listed, 0) << "of " << looks << " looks";
        if (std::string(what) == "kept") WriteFile(folder + "/new", "");
    }
    WriteFile(folder + "/end", "");
    service->StopDaemon(Call(), Reply(), L"", L"escaping");
}

// With cgroups: the machine must give a writable cgroup2 hierarchy, found
// before the set-up; where it does, the service manager makes the service
// its cgroup.
class ReportsWithCgroupsTest : public ReportsTest {
protected:
    void SetUp() override {
        std::string why = kvtest::WhyNoWritableCgroup2();
        if (!why.empty()) GTEST_SKIP() << why;
        ReportsTest::SetUp();
    }
};

TEST_F(ReportsWithCgroupsTest, AProcessThatLeftTheServiceCgroupWithTheRunnersConnectionLosesTheCredit) {
    EscapedHolderLosesTheCredit(true);
}

TEST_F(ReportsWithoutCgroupsTest, AProcessThatLeftTheServiceGroupWithTheRunnersConnectionLosesTheCredit) {
    EscapedHolderLosesTheCredit(false);
}

// A connection's credit stands while the process found holding it keeps it
// in the service, with no new look for it at each report; the holder that
// leaves the service itself, keeping the connection on the very same
// descriptor, loses it at once. A program of the service reports as
// "in-group" on its kept connection, then hands it to a process of its
// making (through a child between, both closing their copies), whose
// reports as "handed" are taken; then that process leaves the service (the
// child between ends, a new session, and where the service has a cgroup, a
// move into the test's own) and goes on reporting on the connection as
// "left": none of those is ever listed, and the runner's own reports take
// the listing back.
void ReportsTest::HolderThatLeavesLosesTheCredit(bool cgroups) {
    const std::string folder = root / "leave";
    DWORD program = 0;
    StartReportingService("leaving", "leave", folder, &program);
    if (HasFatalFailure()) return;
    auto child = [&](const char* name) { return ListedChild("leaving", name); };
    auto sent = [&](const char* what) { return ReportsSent(folder, what); };
    std::string procs;
    if (cgroups) {
        // The machine gives cgroups (the fixture checked before its set-up):
        // a service without one is the service manager's fault.
        procs = OwnCgroupProcs(program);
        if (procs.empty()) service->StopDaemon(Call(), Reply(), L"", L"leaving");
        ASSERT_FALSE(procs.empty()) << "the service manager made the service no cgroup";
    }
    WriteFile(folder + "/go", "");
    // Its reports are taken once it is the connection's only holder (the
    // others close their copies at once): after fifty of them.
    ASSERT_TRUE(WaitFor([&] { return sent("handed") >= 50 && child("handed") != 0; }, 30000))
        << "sent " << sent("handed");
    if (cgroups) WriteFile(folder + "/cgroup", procs);
    WriteFile(folder + "/leave", "");
    pid_t left = 0;
    ASSERT_TRUE(WaitFor([&] { return (left = atoi(ReadFile(folder + "/left.pid").c_str())) > 0; }, 30000));
    struct Stop {
        pid_t pid;
        ~Stop() { kill(pid, SIGKILL); }
    } stop{left};
    // It reports only once it has left: none of those is listed, while the
    // runner's own reports (its own process as Main) are.
    int listed = 0, looks = 0, runners = 0;
    bool ended = !WaitFor(
        [&] {
            ++looks;
            if (child("left") != 0) ++listed;
            Ref<Kestrevane::DaemonStatus> status = StatusOf("leaving");
            if (status && status->GetMain() && status->GetMain()->ProcessId > 1 && child("handed") == 0) ++runners;
            return sent("kept") >= 100 && runners > 0;
        },
        60000, 10);
    EXPECT_FALSE(ended) << "the process that left stopped reporting, or the runner's reports were not listed";
    EXPECT_EQ(listed, 0) << "of " << looks << " looks";
    WriteFile(folder + "/end", "");
    service->StopDaemon(Call(), Reply(), L"", L"leaving");
}

TEST_F(ReportsWithCgroupsTest, AHolderThatLeftTheServiceCgroupItselfLosesTheCreditAtOnce) {
    HolderThatLeavesLosesTheCredit(true);
}

TEST_F(ReportsWithoutCgroupsTest, AHolderThatLeftTheServiceGroupItselfLosesTheCreditAtOnce) {
    HolderThatLeavesLosesTheCredit(false);
}

// Other computers' tables together hold at most ReportTotalBytes, each entry
// counted for five bytes of memory a byte of its text: once it is reached, a
// further computer's registrations are not kept, whatever room its own table
// has.
TEST_F(ReportsFromAnotherComputerTest, OtherComputersReportsShareOneTotalCap) {
    Kestrevane::Config defaults;
    EXPECT_EQ(defaults.ReportTotalBytes, 64u * 1024 * 1024);
    OtherComputer& other = Other();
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

TEST_F(ReportsFromAnotherComputerTest, AnotherComputersReportsGoIntoItsOwnCappedTable) {
    // The defaults that a configuration without the settings gets.
    Kestrevane::Config defaults;
    EXPECT_EQ(defaults.ReportHostEntries, 256u);
    EXPECT_EQ(defaults.ReportEntryBytes, 65536u);
    EXPECT_EQ(defaults.ReportLifetime, 60u);
    // The defaults that a configuration without the settings gets.

    OtherComputer& other = Other();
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

// Control characters never reach the listing from a report, and never leave
// the server as characters XML 1.0 forbids. From another computer (a
// network namespace of the test's), each call of the table is posted as
// written: a report's document is read as a definition is, so a control
// character in it, as a reference or as a character the call's own
// reference made, refuses the report with fault 87 saying where; visible
// characters are taken; a call to no method, or without a method name, is
// answered with fault 1. Every answer is read by ElementTree. Then this
// computer's service whose display name and description the service
// manager holds with control characters (as an older store may) is listed
// with them shown as "\x1B" and the like, the reply and each entry read by
// ElementTree.
TEST_F(ReportsFromAnotherComputerTest, ControlCharactersInReportsAreRefusedAndNeverServed) {
    OtherComputer& other = Other();
    WriteFile(program.Path("Kestrevane.cfg"),
              "<?xml version=\"1.0\" ?><Config><Bindings><Socket><Address>*</Address><Port>0</Port></Socket>"
              "</Bindings></Config>");
    Ref<CService> local = CreateTestService(manager, "ctl-local");
    ASSERT_TRUE(local);
    ASSERT_TRUE(local->ChangeConfig(L"Esc \x1B]0;T\x07\x1B[31m end", SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                    SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(local->SetDescription(L"one\x01two"));
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return NamesOn("") == std::vector<std::string>{"ctl-local"}; }));
    std::string url = Url(port, other.Here());

    auto call = [](const std::string& method, const std::string& params) {
        return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
               "</params></methodCall>";
    };
    auto string = [](const std::string& text) { return "<param><value><string>" + text + "</string></value></param>"; };
    // A definition whose display name is written as given (already escaped
    // once, for the call).
    auto registration = [&](const std::string& name, const std::string& display) {
        return call("RegisterDaemon",
                    string("&lt;Daemon&gt;&lt;Definition&gt;&lt;Settings&gt;&lt;Name&gt;" + name +
                           "&lt;/Name&gt;&lt;Type&gt;Sprocklet&lt;/Type&gt;&lt;DisplayName&gt;" + display +
                           "&lt;/DisplayName&gt;&lt;/Settings&gt;&lt;/Definition&gt;&lt;/Daemon&gt;"));
    };
    auto status = [&](const std::string& name, const std::string& program) {
        return call("UpdateStatus", string(name) + string("&lt;DaemonStatus State=\"4\"&gt;&lt;Main Name=\"" +
                                                          program + "\" ProcessId=\"5\"/&gt;&lt;/DaemonStatus&gt;"));
    };
    struct Row {
        const char* what;
        std::string body;
        int code;           // the fault's; 0 for none
        const char* words;  // in the fault's text
    } rows[] = {
        {"a display name with control-character references", registration("ctl-refs", "&amp;#x1B;]0;T&amp;#x7;&amp;#x1B;[31m"),
         87, "The parameter is incorrect. report:1:"},
        {"control characters the call's own references made", registration("ctl-chars", "a&#x1B;[31mb"), 87,
         "The parameter is incorrect. report:1:"},
        {"a display name of visible characters", registration("ctl-ok", "Plain &amp;#x263A; &#x2603;"), 0, ""},
        {"a status whose program name holds a control reference", status("ctl-ok", "a&amp;#x7;b"), 87,
         "The parameter is incorrect. report:1:"},
        {"a status of visible characters", status("ctl-ok", "main"), 0, ""},
        {"an unknown method", call("NoSuchMethod", ""), 1,
         "Incorrect function. call: error: there is no method of that name"},
        {"no method name", "<?xml version=\"1.0\"?><methodCall><params/></methodCall>", 1,
         "Incorrect function. call: error: the call names no method"},
        {"an empty method name", call("", ""), 1, "Incorrect function. call: error: the call names no method"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string file = root / ("call-" + std::to_string(n++) + ".xml");
        WriteFile(file, row.body);
        RunResult posted = other.Client(root / "post", {"post", url, file});
        ASSERT_EQ(posted.code, 0) << posted.out << posted.err;
        EXPECT_NE(posted.out.find("\"status\": 200,"), std::string::npos) << posted.out;
        EXPECT_NE(posted.out.find("\"parsed\": true"), std::string::npos) << posted.out;
        if (row.code) {
            EXPECT_NE(posted.out.find("\"code\": " + std::to_string(row.code) + ","), std::string::npos) << posted.out;
            EXPECT_NE(posted.out.find(row.words), std::string::npos) << posted.out;
        } else {
            EXPECT_NE(posted.out.find("\"code\": null"), std::string::npos) << posted.out;
        }
    }
    EXPECT_EQ(NamesOn(other.There()), std::vector<std::string>{"ctl-ok"});

    // What each listing serves, read by ElementTree; JSON writes a backslash
    // as two and other than ASCII as \uXXXX.
    RunResult served = RunClient(root / "served", {"served", Url(port), "", "ctl-local"});
    ASSERT_EQ(served.code, 0) << served.out << served.err;
    EXPECT_NE(served.out.find("\"display\": \"Esc \\\\x1B]0;T\\\\x07\\\\x1B[31m end\""), std::string::npos)
        << served.out;
    EXPECT_NE(served.out.find("\"description\": \"one\\\\x01two\""), std::string::npos) << served.out;
    served = RunClient(root / "served-other", {"served", Url(port), other.There(), "ctl-ok"});
    ASSERT_EQ(served.code, 0) << served.out << served.err;
    EXPECT_NE(served.out.find("\"display\": \"Plain \\u263a \\u2603\""), std::string::npos) << served.out;

    // A listing large enough to be kept between calls (its reply's bytes,
    // and what they are served as, made once): each call of it serves the
    // same replaced text, packed to a client that accepts gzip (the form
    // served is what is packed) and as it is to one that does not.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(CreateTestService(manager, "ctl-more-" + std::to_string(i)));
    ASSERT_TRUE(WaitFor([&] { return NamesOn("").size() == 101; }));
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE(call);
        bool gzip = call % 2 == 1;
        served = RunClient(root / "served-kept", {"served", Url(port), "", "ctl-local", gzip ? "gzip" : ""});
        ASSERT_EQ(served.code, 0) << served.out << served.err;
        EXPECT_NE(served.out.find(gzip ? "\"encoding\": \"gzip\"" : "\"encoding\": null"), std::string::npos)
            << served.out;
        EXPECT_NE(served.out.find("\"entries\": 101,"), std::string::npos) << served.out;
        // Past the 64 KB from which a reply's bytes are kept; packed, a
        // tenth of them at most on the wire.
        size_t at = served.out.find("\"bytes\": "), wireAt = served.out.find("\"wire\": ");
        ASSERT_NE(at, std::string::npos) << served.out;
        ASSERT_NE(wireAt, std::string::npos) << served.out;
        long bytes = atol(served.out.c_str() + at + 9), wire = atol(served.out.c_str() + wireAt + 8);
        EXPECT_GT(bytes, 64 * 1024) << served.out;
        EXPECT_EQ(wire * 10 < bytes, gzip) << served.out;
        EXPECT_NE(served.out.find("\"display\": \"Esc \\\\x1B]0;T\\\\x07\\\\x1B[31m end\""), std::string::npos)
            << served.out;
        EXPECT_NE(served.out.find("\"description\": \"one\\\\x01two\""), std::string::npos) << served.out;
    }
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

// A listing waits neither on a control nor on another caller's reload of the
// service list: while a stop holds the registry (a service that hangs once
// told to stop), four callers list every service over and over and a
// service is installed and removed outside the server (the runner's "-i" and
// "-u") three times. The listing made right after each command shows its
// change, none is left to its deadline, and the stop is still under way at
// the end.
TEST_F(ReportsTest, AListingWaitsNeitherOnAControlNorOnAnotherCallersReload) {
    program.SetPlainPort(0);
    ASSERT_TRUE(CreateTestService(manager, "stalling", "stallstop"));
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(StatusOf("stalling")); }));
    Ref<CService> stalling = manager->OpenService(L"stalling", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(stalling);
    auto now = [&] {
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = stalling->QueryStatus();
        return status && status->Get() ? *status->Get() : SERVICE_STATUS_PROCESS{};
    };
    service->StartDaemon(Call(), Reply(), L"", L"stalling", TStrings<wchar_t>());
    ASSERT_TRUE(WaitFor([&] { return now().dwCurrentState == SERVICE_RUNNING; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        try {
            service->StopDaemon(Call(), Reply(), L"", L"stalling");
        } catch (Ref<Net::XMLRPC::Exception>&) {
        }
        stopped = true;
    });
    // The stop's control holds the registry once the service was told.
    bool told = WaitFor([&] { return ReadFile(root / "trace-stalling.txt").find("step 2") != std::string::npos; });
    if (told) {
        WriteFile(program.Path("comer.xml"), RunnerDefinition("comer"));
        RunResult client = Report(root / "come",
                                  {"come-and-go", Url(port), program.Runner(), program.Path("comer.xml"), "3", "4"});
        EXPECT_EQ(client.code, 0) << client.out << client.err;
        std::cout << client.out;
        EXPECT_FALSE(stopped) << "the stop ended before the listings were made";
        // No listing was left to its deadline. Under the thread sanitizer a
        // reload alone may take longer than the deadline (every call to the
        // service manager is many times as slow): there the client's checks
        // above stand for it.
        if (!kvtest::kThreadSanitizer) {
            EXPECT_EQ(program.Log().find("was not read again"), std::string::npos) << program.Log();
        }
    }
    // The stalled service is ended: the stop returns.
    DWORD pid = now().dwProcessId;
    if (pid > 1) kill(static_cast<pid_t>(pid), SIGKILL);
    stopper.join();
    ASSERT_TRUE(told) << ReadFile(root / "trace-stalling.txt");
}

// Other computers' tables filled to their total: what they hold in memory
// stays within it (each entry counted for what its parsed form takes, their
// listings keeping nothing more), and goes back to the system once the
// tables go. The server runs in the test's process; the bounds leave the
// test's own memory generous room.
TEST_F(ReportsFromAnotherComputerTest, OtherComputersTablesHoldInMemoryNoMoreThanTheirTotalAndGiveItBack) {
    const long kTotal = 16 * 1024 * 1024;
    OtherComputer& other = Other();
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
