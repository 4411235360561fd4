// An hour of a crash loop, compressed: a real runner service under our scmd
// whose program writes a line to its standard error and exits 1 at once,
// restarted by its crash event after 1 ms, with a restart floor of 1 ms
// instead of a second (the runner's configuration file), until it has been
// restarted 3,600 times (an hour at one restart a second; nothing else in
// the loop waits on the wall clock, so the restarts stand for the hour). The
// runner's log, the service's output file and the event log stay under the
// limits the test sets, each rotated with a fixed number of files; the
// runner's log and the event log hold the failure once and its counts, not
// a line or an entry a restart; the reports carry the program's crash loop
// and its restarts. Not under the thread sanitizer: there each start forks
// the instrumented runner, and the hour took many minutes (925 restarts in
// the two the test waits); the crash loop's threads are checked there by the
// shorter loops of ProgramStatesTest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "Framework/System/Win32/Registry.h"
#include "Framework/System/Win32/Service.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Text.h"
#include "tests/support/Wait.h"

namespace {

constexpr uint64_t kLogLimit = 16384;      // the runner's log and the service's output file
constexpr uint64_t kEventLimit = 65536;    // the event log's file
constexpr uint32_t kRestarts = 3600;

// The largest number of restarts reported so far.
uint32_t ReportedRestarts(const StatusServer& server) {
    uint32_t most = 0;
    std::regex restarts("Restarts=\"(\\d+)\"");
    std::vector<std::string> reports = server.Reports();
    for (size_t i = reports.size() > 3 ? reports.size() - 3 : 0; i < reports.size(); ++i)
        for (std::sregex_iterator m(reports[i].begin(), reports[i].end(), restarts), end; m != end; ++m)
            most = std::max<uint32_t>(most, static_cast<uint32_t>(std::stoul((*m)[1].str())));
    return most;
}

// Each of the rotated files of path (path, path.1, ...): at most limit
// bytes, no more than files of them.
void ExpectRotatedWithin(const std::string& path, uint64_t limit, unsigned files) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    for (unsigned i = 0; i < files + 2; ++i) {
        std::string file = i == 0 ? path : path + "." + std::to_string(i);
        if (i >= files) {
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
            continue;
        }
        if (std::filesystem::exists(file)) {
            EXPECT_LE(std::filesystem::file_size(file), limit) << file;
        }
    }
}

}  // namespace

TEST(CrashLoop, AnHourOfRestartsLeavesEveryLogUnderItsLimit) {
    if (kvtest::kThreadSanitizer) GTEST_SKIP() << "3,600 forks of a runner under the thread sanitizer take many minutes";
    TempRoot root;
    ScmDaemon::SetOutputLimits(kLogLimit, 3);
    ScmDaemon scm;
    ASSERT_TRUE(scm.Start());
    StatusServer server{root / "reports.txt"};
    ASSERT_GT(server.Port(), 0);
    ProgramCopy program{root / "prog"};
    WriteFile(program.ConfigPath(), "<?xml version=\"1.0\" ?>\n<Config><ServerAddress>" + server.Address() +
                                        "</ServerAddress><LogLimit>" + std::to_string(kLogLimit) +
                                        "</LogLimit><LogFiles>3</LogFiles><RestartFloor>1</RestartFloor></Config>\n");
    WriteFile(root / "loop.xml",
              "<Service><Settings><Name>kvtest-loop</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs><Program Name=\"loop\"><Process>"
              "<ProcessPath>/bin/sh</ProcessPath><StartupPath>/tmp</StartupPath><StartupParameters>-c \"echo "
              "Address already in use &gt;&amp;2; exit 1\"</StartupParameters><ConsoleApp>true</ConsoleApp></Process>"
              "<Events><Crash Position=\"0\"><Restart Delay=\"1\" Position=\"0\" /></Crash></Events></Program>"
              "</Programs></Service>");
    RunResult install = program.Run({"-i", root / "loop.xml"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    {
        // The runner's event log, limited as well.
        CRegistry key;
        ASSERT_TRUE(key.Open(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sprocklet", true,
                             KEY_ALL_ACCESS));
        key.SetDWORDValue(L"MaxSize", kEventLimit);
    }

    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> service = manager.OpenService(L"kvtest-loop", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    const std::string log = program.LogPath("kvtest-loop");
    EXPECT_TRUE(WaitFor([&] { return ReportedRestarts(server) >= kRestarts; }, 120000, 200))
        << ReportedRestarts(server) << " restarts\n" << ReadFile(log);
    // The report says what goes on, whatever the program does at the moment:
    // a crash loop, with its restarts and its last exit.
    std::string last = server.Reports().back();
    EXPECT_TRUE(std::regex_search(
        last, std::regex("ProgramState=\"[1-4]\" StateText=\"Crash loop: \\d,\\d{3} restarts, last exit 1\".* "
                         "CrashLoop=\"true\"")))
        << last;
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();

    // The runner's log: the failure once, then its counts; never near its
    // limit, an hour's loop or not.
    std::string text = ReadFile(log);
    EXPECT_EQ(Count(text, "loop: Exited with status 1\n"), 1u) << text;
    for (const char* times : {"(10 times in a row)", "(100 times in a row)", "(1000 times in a row)"})
        EXPECT_EQ(Count(text, std::string("loop: Exited with status 1 ") + times), 1u) << times << "\n" << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("loop: Exited with status 1 \\(\\d+ times in a row\\); its service stops")))
        << text;
    EXPECT_LT(text.size(), 8192u) << text;
    ExpectRotatedWithin(log, kLogLimit, 3);
    // The program's own output (each run's line) through the service
    // manager: rotated within its limit.
    const std::string output = root / "services/kvtest-loop.log";
    ExpectRotatedWithin(output, kLogLimit, 3);
    EXPECT_TRUE(std::filesystem::exists(output + ".2")) << "an hour's lines fill more than three files";
    EXPECT_NE(ReadFile(output).find("Address already in use\n"), std::string::npos);
    // The event log: the failure once, then its counts, not an entry at
    // every start and stop; an hour's loop takes a few kilobytes of it.
    const std::string events = root / "eventlog/Sprocklet.jsonl";
    ExpectRotatedWithin(events, kEventLimit, 5);
    std::string entries = ReadFile(events);
    EXPECT_FALSE(std::filesystem::exists(events + ".1")) << "an hour's loop fills no event-log file";
    EXPECT_LT(entries.size(), 8192u) << entries;
    EXPECT_EQ(Count(entries, "ended without being asked to: exit status 1."), 1u) << entries;
    for (const char* times : {"(10 times in a row)", "(100 times in a row)", "(1000 times in a row)"})
        EXPECT_EQ(Count(entries, std::string("The program loop: Exited with status 1 ") + times), 1u) << times;
    EXPECT_TRUE(std::regex_search(
        entries, std::regex("The program loop: Exited with status 1 \\(\\d+ times in a row; its service stops\\)")))
        << entries;
    // The figures of the run, in the test's record.
    RecordProperty("runner_log_bytes", static_cast<int>(text.size()));
    RecordProperty("output_file_bytes", static_cast<int>(std::filesystem::file_size(output)));
    RecordProperty("event_log_bytes", static_cast<int>(std::filesystem::file_size(events)));
    manager = CServiceManager();
    scm.Stop();
}
