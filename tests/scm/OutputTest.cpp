// What a service writes to its standard output and error: copied by the
// manager into services/NAME.log, which is rotated by size with a fixed
// number of files kept, whole lines in order, what the process wrote before
// it reported its stop already in the file; and `scmd query` of a service
// waiting for its failure action's restart says so and when.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "tests/scm/ScmTestSupport.h"

namespace {

// The numbers of the "line NNNN" lines of a file, in order; every other line
// (but "last words") fails the test.
std::vector<int> LineNumbers(const std::string& text) {
    std::vector<int> numbers;
    std::stringstream in(text);
    std::regex line("line (\\d{4}) c{79}");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (l == "last words") continue;
        EXPECT_TRUE(std::regex_match(l, m, line)) << "a line cut or mixed: " << l;
        if (!m.empty()) numbers.push_back(std::stoi(m[1].str()));
    }
    return numbers;
}

std::string Command(const std::string& args) {
    std::string out;
    FILE* p = popen((std::string(KV_BIN_DIR) + "/scmd " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

}  // namespace

TEST_F(ScmTest, OutputIsRotatedBySizeWithItsLinesWholeAndInOrder) {
    // Files of 4 KB, three kept: 300 lines of 90 bytes go through seven.
    manager = CServiceManager();
    daemon.Stop();
    ScmDaemon::SetOutputLimits(4096, 3);
    ASSERT_TRUE(daemon.Start()) << ReadFile("scmd.log");
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> svc = Create("chatty", "chatter");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_TRUE(WaitTrace("chatty", "chattered"));
    const std::string log = root / "services/chatty.log";
    ASSERT_TRUE(WaitFor([&] { return ::ReadFile(log).find("line 0299") != std::string::npos; })) << ReadFile("scmd.log");
    // What the service writes as it stops is in the file once the stop is done.
    ASSERT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000)) << GetLastError();
    std::string current = ::ReadFile(log);
    EXPECT_NE(current.find("last words\n"), std::string::npos) << current;

    std::vector<int> all;
    for (const std::string& file : {log + ".2", log + ".1", log}) {
        SCOPED_TRACE(file);
        struct stat st = {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_LE(st.st_size, 4096);
        EXPECT_GT(st.st_size, 0);
        std::vector<int> numbers = LineNumbers(::ReadFile(file));
        all.insert(all.end(), numbers.begin(), numbers.end());
    }
    EXPECT_FALSE(std::filesystem::exists(log + ".3")) << "three files in all";
    // The newest lines, consecutive to the last; the oldest ones gone.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), 299);
    EXPECT_GT(all.front(), 0);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], all[i - 1] + 1) << i;
    EXPECT_GE(all.size(), 90u) << "at least two full files of 45 lines";
}

// A crashed service whose failure action restarts it later: `scmd query`
// says when, on its status line (so the state stays the line's second word).
TEST_F(ScmTest, QueryOfAServiceWaitingForItsRestartSaysWhen) {
    Ref<CService> svc = Create("later", "crash");
    ASSERT_TRUE(svc);
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_NONE, 0}};
    ASSERT_TRUE(svc->SetFailureActions(3600, L"", L"", 2, actions)) << GetLastError();
    std::string idle = Command("query later");
    EXPECT_EQ(idle.find("restart"), std::string::npos) << idle;
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_TRUE(WaitTrace("later", "crash at="));
    ASSERT_EQ(WaitState(*svc, SERVICE_STOPPED, 5000).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    std::string waiting = Command("query later");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(waiting, m, std::regex(
        "^later +stopped +pid 0 +exit 1067 +restart in ([0-9.]+) s by its failure action \\(failure 1\\)\n$")))
        << waiting;
    double seconds = std::stod(m[1].str());
    EXPECT_GT(seconds, 2.0);
    EXPECT_LE(seconds, 5.0);
    // Restarted, crashed again, and no further action: nothing waits.
    ASSERT_TRUE(WaitFor([&] { return Count(Trace("later"), "crash at=") >= 2; }, 10000)) << Trace("later");
    ASSERT_TRUE(WaitFor([&] { return svc->QueryStatus()->Get()->dwCurrentState == SERVICE_STOPPED; }));
    std::string after = Command("query later");
    EXPECT_EQ(after.find("restart"), std::string::npos) << after;
}
