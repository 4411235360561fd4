// The example definitions of examples/, each installed with the real
// sprocklet (without a finding of the install check), started by a service
// manager of the test's own and seen doing what its comments say: the web
// server answers and its request log lands in its file, the worker is
// restarted after each crash and a mail reaches the SMTP sink at its third,
// the nightly job runs only inside its window, the service under another
// account runs as that account, and the X11 program's window shows on a
// display of the test's own and its answer lands in its log.
//
// Only what ties an example to a machine is replaced: its log folder, the
// web server's folder and port, the mail server, the time of the window.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Framework/System/Win32/Service.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/runner/SmtpSink.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"
#include "tests/support/Xvfb.h"

namespace {

std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& [from, to] : changes) {
        size_t count = 0;
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size(), ++count)
            text.replace(at, from.size(), to);
        EXPECT_GT(count, 0u) << "the example no longer holds " << from;
    }
    return text;
}

// A time of day an offset from now, local time, as a schedule writes it.
std::string LocalTimeIn(int seconds) {
    time_t when = time(nullptr) + seconds;
    struct tm local {};
    localtime_r(&when, &local);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The centre, on the screen, of the first button of an xmessage window:
// of the windows inside it, the leftmost of the lowest row.
bool FirstButtonCentre(const std::string& window, const std::string& scratch, int& x, int& y) {
    RunResult tree = RunProgram("/usr/bin/xwininfo", {"-id", window, "-tree"}, scratch);
    static const std::regex geometry(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
    int bestX = 0, bestY = -1, bestW = 0, bestH = 0;
    for (auto it = std::sregex_iterator(tree.out.begin(), tree.out.end(), geometry); it != std::sregex_iterator(); ++it) {
        int w = std::stoi((*it)[1]), h = std::stoi((*it)[2]), ax = std::stoi((*it)[3]), ay = std::stoi((*it)[4]);
        if (ay > bestY || (ay == bestY && ax < bestX)) {
            bestX = ax, bestY = ay, bestW = w, bestH = h;
        }
    }
    if (bestY < 0) return false;
    x = bestX + bestW / 2;
    y = bestY + bestH / 2;
    return true;
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

class Examples : public ::testing::Test {
protected:
    void SetUp() override {
        // The ordinary account of one example reaches the runner and its
        // definition; its log folder is its own.
        ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
        std::filesystem::create_directories(logs);
    }
    void TearDown() override {
        manager = CServiceManager();
        scm.Stop();
    }

    // The example's text as a definition file of this root: its log folder
    // replaced, and the other changes.
    std::string Example(const std::string& name, std::vector<std::pair<std::string, std::string>> changes = {}) {
        std::string text = ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/../examples/" + name + ".xml");
        EXPECT_FALSE(text.empty()) << name;
        if (text.find("/var/log/kestrevane/") != std::string::npos) changes.push_back({"/var/log/kestrevane/", logs});
        return Replaced(text, changes);
    }

    // Installs the definition (with nothing for the check to say) and
    // starts its service.
    void InstallAndStart(const std::string& service, const std::string& text) {
        std::string file = root / (service + ".xml");
        WriteFile(file, text);
        RunResult r = program.Run({"-i", file});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        ASSERT_EQ(r.out, "Installing the service '" + service + "'\n");
        Start(service);
    }
    void Start(const std::string& service) {
        if (!manager.IsOpen()) {
            ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
        }
        std::wstring name(service.begin(), service.end());
        Ref<CService> handle = manager.OpenService(name.c_str(), SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
        ASSERT_TRUE(handle);
        ASSERT_TRUE(handle->Start(0, nullptr)) << GetLastError() << ReadFile(root / "scmd.log");
    }
    void Stop(const std::string& service) {
        std::wstring name(service.begin(), service.end());
        Ref<CService> handle = manager.OpenService(name.c_str(), SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
        ASSERT_TRUE(handle);
        EXPECT_TRUE(handle->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
    }
    std::string RunnerLog(const std::string& service) {
        return ReadFile(program.LogPath(service)) + ReadFile(root / ("services/" + service + ".log"));
    }

    TempRoot root;
    std::string logs = root / "log/";
    ScmDaemon scm;
    ProgramCopy program{root / "prog"};
    CServiceManager manager;
};

}  // namespace

TEST_F(Examples, TheWebServerAnswersAndItsRequestLogLandsInItsFile) {
    ASSERT_TRUE(scm.Start());
    std::string www = root / "www";
    WriteFile(www + "/index.html", "hello from the example\n");
    int port;
    {
        LoopbackListener free;
        port = free.port;
    }
    ASSERT_NE(port, 0);
    InstallAndStart("web-server", Example("web-server", {{"/srv/www", www}, {"8080", std::to_string(port)}}));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
    RunResult page;
    EXPECT_TRUE(WaitFor(
        [&] {
            page = RunProgram("/usr/bin/curl", {"-s", url}, root / "curl");
            return page.code == 0;
        },
        20000, 200))
        << RunnerLog("web-server");
    EXPECT_EQ(page.out, "hello from the example\n");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(logs + "web-server.log").find("\"GET /index.html HTTP/1.1\" 200") !=
                                     std::string::npos; }))
        << ReadFile(logs + "web-server.log");
    Stop("web-server");
}

TEST_F(Examples, TheWorkerIsRestartedAfterEachCrashAndAMailGoesOutAtTheThird) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    ASSERT_TRUE(scm.Start());
    InstallAndStart("worker", Example("worker", {{"localhost:25", "127.0.0.1:" + std::to_string(sink.Port())}}));
    ASSERT_TRUE(WaitFor([&] { return !sink.Mails().empty(); }, 60000, 200))
        << ReadFile(logs + "worker.log") << RunnerLog("worker");
    std::vector<SmtpSink::Mail> mails = sink.Mails();
    EXPECT_EQ(mails[0].from, "<kestrevane@example.org>");
    EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{"<ops@example.org>"});
    EXPECT_EQ(mails[0].Header("Subject"), "worker: three crashes");
    // Three runs had failed when the mail went; the next check started it
    // again.
    std::string log = ReadFile(logs + "worker.log");
    EXPECT_GE(CountOf(log, "worker failed\n"), 3) << log;
    EXPECT_TRUE(WaitFor([&] { return CountOf(ReadFile(logs + "worker.log"), "worker started\n") >= 4; }, 20000))
        << ReadFile(logs + "worker.log");
    Stop("worker");
}

// Outside its window the job is not started; an update that opens the
// window takes effect at the service's next start.
TEST_F(Examples, TheNightlyJobRunsOnlyInsideItsWindow) {
    ASSERT_TRUE(scm.Start());
    const std::string window = "StartTime=\"02:00:00\" EndTime=\"04:00:00\"";
    auto windowed = [&](int from, int to) {
        return Example("nightly-job", {{window, "StartTime=\"" + LocalTimeIn(from) + "\" EndTime=\"" +
                                                    LocalTimeIn(to) + "\""}});
    };
    InstallAndStart("nightly-job", windowed(3600, 7200));
    // A pass of the runner's supervision has found the job outside its
    // window (its state says so in the runner's log) and started nothing.
    EXPECT_TRUE(
        WaitFor([&] { return RunnerLog("nightly-job").find(" -> Outside its schedule\n") != std::string::npos; }))
        << RunnerLog("nightly-job");
    EXPECT_EQ(ReadFile(logs + "nightly-job.log"), "");

    WriteFile(root / "nightly-job.xml", windowed(-3600, 3600));
    RunResult r = program.Run({"-up", root / "nightly-job.xml"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Updating the service 'nightly-job'\nThe service 'nightly-job' is running: it keeps its old "
                     "definition until its next start. Restart it to use the new one: scmd stop nightly-job && "
                     "scmd start nightly-job\n");
    Stop("nightly-job");
    Start("nightly-job");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(logs + "nightly-job.log") == "nightly job started\n"; }, 20000))
        << RunnerLog("nightly-job");
    Stop("nightly-job");
}

TEST_F(Examples, TheServiceUnderAnotherAccountRunsAsThatAccount) {
    std::string own = root / "nobody-log/";
    std::filesystem::create_directories(own);
    ASSERT_EQ(chmod(own.c_str(), 0777), 0);
    ASSERT_TRUE(scm.Start());
    InstallAndStart("other-account", Example("other-account", {{"/var/log/kestrevane-nobody/", own}}));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(own + "whoami.log").empty(); }, 20000)) << RunnerLog("other-account");
    // The account the runner itself runs as, and no other, wrote the file.
    Ref<CService> service = manager.OpenService(L"other-account", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    pid_t runner = static_cast<pid_t>(service->QueryStatus()->Get()->dwProcessId);
    struct stat st {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(runner)).c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u);
    struct passwd* account = getpwuid(st.st_uid);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(ReadFile(own + "whoami.log"), std::string(account->pw_name) + "\n");
    Stop("other-account");
}

// The display is the service manager's: scmd starts with this test's Xvfb
// in its environment and hands it to the interactive service. The window
// is answered as a user would, with a click on its button.
TEST_F(Examples, TheX11ProgramShowsItsWindowAndLogsTheAnswer) {
    kvtest::Xvfb display("800x600x24");
    ASSERT_TRUE(display.Ok()) << "Xvfb could not start";
    ScopedEnv displayName("DISPLAY", display.Display().c_str());
    std::string authority = root / "xauthority";
    WriteFile(authority, "");
    ScopedEnv xauthority("XAUTHORITY", authority.c_str());
    ASSERT_TRUE(scm.Start());
    InstallAndStart("x11-program", Example("x11-program"));

    std::string window;
    ASSERT_TRUE(WaitFor(
        [&] {
            RunResult found =
                RunProgram("/usr/bin/xdotool", {"search", "--name", "^Kestrevane example$"}, root / "search");
            window = found.out.substr(0, found.out.find('\n'));
            return found.code == 0 && !window.empty();
        },
        30000, 200))
        << RunnerLog("x11-program");
#ifdef KV_SCREEN_GRAB
    std::string shots = std::string(KV_SHOT_DIR);
    std::filesystem::create_directories(shots);
    RunResult grab = RunProgram(KV_SCREEN_GRAB, {shots + "/example-x11-program.png"}, root / "grab");
    EXPECT_EQ(grab.code, 0) << grab.err;
#endif

    // A click on the first button, Yes: xmessage prints its label and ends.
    int x = 0, y = 0;
    ASSERT_TRUE(FirstButtonCentre(window, root / "tree", x, y));
    EXPECT_EQ(RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                         root / "click")
                  .code,
              0);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(logs + "x11-program.log") == "Yes\n"; }, 20000))
        << ReadFile(logs + "x11-program.log") << RunnerLog("x11-program");
    Stop("x11-program");
}
