// The web plug-in in the real central server: the server's service object
// runs its main loop on a temporary root with its own service manager, the
// module and pages in the server's apps folder, two administrators and one
// other user made for the test (PAM through a private service), and runner
// services reporting to the server. curl checks the plug-in's answers
// (web_checks.py); Debian's chromium, driven headless by chromedriver and
// selenium (browser.py), logs on, manages a service and logs off, and keeps a
// screenshot of each page in build/screenshots/.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/server/LocalUsers.h"
#include "tests/support/BrokenServices.h"
#include "tests/support/LoopbackListener.h"

using namespace server_test;

namespace {

// A second administrator beside TestUsers' (another browser's user).
class SecondAdmin : public kvtest::TempAdmin {
public:
    SecondAdmin() : TempAdmin("lb", "Sec0nd-Pass-word") {}
};

// A loopback port that is free now (the server binds it moments later and
// binds it again after a restart).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

class WebAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make users";
        ASSERT_TRUE(users.Ok() && second.Ok()) << "useradd/chpasswd failed";
        ASSERT_TRUE(scm.Start());
        // The module and its pages where the server looks for app modules.
        std::filesystem::create_directories(program.Path("apps"));
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/apps/services.app", program.Path("apps/services.app"));
        std::filesystem::copy(std::string(KV_BIN_DIR) + "/apps/resources", program.Path("apps/resources"),
                              std::filesystem::copy_options::recursive);
        program.SetTlsPort("127.0.0.1", 0);
    }
    void TearDown() override {
        if (service) service->StopLoop();
        service = Ref<LoopingAgentService>();
        scm.Stop();
    }
    // The server up (its port), its certificate written for the runners.
    int StartServer() {
        service = new LoopingAgentService(program.Server());
        service->StartLoop();
        int port = 0;
        WaitFor([&] {
            return program.Log().find("Up and running") != std::string::npos && (port = program.ListeningPort()) != 0;
        });
        if (port) WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); });
        return port;
    }
    RunResult Python(const std::string& script, const std::vector<std::string>& args, const std::string& scratch) {
        std::vector<std::string> all = {std::string(KV_TEST_SOURCE_DIR) + "/webapp/" + script};
        all.insert(all.end(), args.begin(), args.end());
        return server_test::Run("/usr/bin/python3", all, root / scratch);
    }
    std::string Base(int port) { return "https://127.0.0.1:" + std::to_string(port); }
    // Runner services installed with the runner and started.
    void InstallAndStart(const std::vector<kvtest::BrokenService>& services) {
        for (const kvtest::BrokenService& s : services) {
            WriteFile(program.Path(s.name + ".xml"), s.xml);
            RunResult install = program.RunRunner({"-i", program.Path(s.name + ".xml")});
            ASSERT_EQ(install.code, 0) << s.name << install.out << install.err;
            RunResult start = server_test::Run(Scmd(), {"start", s.name}, root / ("start-" + s.name));
            ASSERT_EQ(start.code, 0) << s.name << start.out << start.err;
        }
    }
    void Stop(const std::vector<kvtest::BrokenService>& services) {
        for (const kvtest::BrokenService& s : services)
            server_test::Run(Scmd(), {"stop", s.name}, root / ("stop-" + s.name));
    }
    static std::string Scmd() { return std::string(KV_BIN_DIR) + "/scmd"; }

    TestUsers users;
    SecondAdmin second;
    TempRoot root;
    ScmDaemon scm;
    ProgramFolder program{root / "bin"};
    Ref<LoopingAgentService> service;
};

}  // namespace

// The Part's answers seen from outside: the challenge and its realm, logons,
// cookies, the empty page, the pages for each agent, the fall-back page and
// the traversal table against files planted around the resource folder.
TEST_F(WebAppTest, CurlSeesThePlugInsAnswers) {
    const std::string secret = "KV-SECRET-" + std::to_string(getpid());
    WriteFile(program.Path("secret.txt"), secret);
    WriteFile(program.Path("apps/secret.txt"), secret);
    WriteFile(program.Path("apps/resources/secret.txt"), secret);
    std::string www = program.Path("apps/resources/www");
    std::filesystem::create_symlink(program.Path("secret.txt"), www + "/en-us/outside.txt");
    std::filesystem::create_directory_symlink(program.Folder(), www + "/en-us/outside");

    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = Python("web_checks.py",
                           {Base(port), program.Path("kestrevane.crt"), users.admin, users.adminPassword, second.name,
                            second.password, users.plain, users.plainPassword, secret, www},
                           "checks");
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    // No password reached the log.
    EXPECT_EQ(program.Log().find(users.adminPassword), std::string::npos);
}

// A browser manages the example service: the whole scenario of browser.py.
TEST_F(WebAppTest, ABrowserLogsOnManagesTheExampleServiceAndLogsOff) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    // The runners report to this server (over TLS, trusting the certificate
    // it wrote beside them).
    program.SetReportAddress(Base(port));
    const std::string example = "kestrevane-example";
    RunResult install = program.RunRunner({"-i", std::string(KV_TEST_SOURCE_DIR) + "/../examples/example.xml"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    // A service whose name is markup with a script in it.
    const std::string markup = "<img src=x onerror=window.kvPwned=1>";
    WriteFile(program.Path("markup.xml"), RunnerDefinition("&lt;img src=x onerror=window.kvPwned=1&gt;"));
    install = program.RunRunner({"-i", program.Path("markup.xml")});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    RunResult start = server_test::Run(std::string(KV_BIN_DIR) + "/scmd", {"start", example}, root / "start");
    ASSERT_EQ(start.code, 0) << start.out << start.err;

    RunResult run = Python("browser.py",
                           {Base(port), program.Path("kestrevane.crt"), std::string(KV_BIN_DIR) + "/scmd", users.admin,
                            users.adminPassword, second.name, second.password, users.plain, users.plainPassword,
                            example, markup, KV_SHOT_DIR},
                           "browser");
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log()
                           << ReadFile(program.Path("Logs/Sprocklet/" + example + ".log"));
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    server_test::Run(std::string(KV_BIN_DIR) + "/scmd", {"stop", example}, root / "stop");
}

// A service installed and removed with the runner outside the pages, under
// an open page: the first listing the page asks for after each change shows
// it, and the page with it (browser.py outside; screenshots
// web-outside-installed.png and web-outside-removed.png).
TEST_F(WebAppTest, APageShowsAServiceInstalledOrRemovedOutsideAtItsNextRefresh) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress(Base(port));
    // One service listed from the start (the page then has rows to show).
    ASSERT_TRUE(program.InstallRunner("kvw-there"));
    WriteFile(program.Path("kvw-outside.xml"), RunnerDefinition("kvw-outside"));
    RunResult run = Python("browser.py",
                           {"outside", Base(port), program.Path("kestrevane.crt"), users.admin, users.adminPassword,
                            program.Runner(), program.Path("kvw-outside.xml"), "kvw-outside", KV_SHOT_DIR},
                           "outside");
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
}

// A new administrator's mistakes beside a healthy service, through the real
// runners, server and pages: a program whose path does not exist, one whose
// working folder does not, a program that crash-loops on a taken port
// beside one that runs, and a service without programs. The XML-RPC listing
// carries each program's state; the pages show the healthy one green and
// each broken one amber with its programs' states and reasons (screenshots
// web-broken-services.png and web-broken-services-mobile.png); the README's
// Python recipe prints them in words.
TEST_F(WebAppTest, EachBrokenServiceShowsItsProgramsStatesAndWhy) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress(Base(port));
    // The port the crash loop's program finds taken, held by the test.
    LoopbackListener taken;
    ASSERT_NE(taken.port, 0);
    std::vector<kvtest::BrokenService> services = kvtest::BrokenServices(taken.port);
    ASSERT_NO_FATAL_FAILURE(InstallAndStart(services));
    RunResult run = Python("browser.py",
                           {"broken", Base(port), program.Path("kestrevane.crt"), users.admin, users.adminPassword,
                            std::string(KV_TEST_SOURCE_DIR) + "/../README.md", KV_SHOT_DIR},
                           "broken");
    EXPECT_EQ(run.code, 0) << run.out << run.err << ReadFile(program.Path("Logs/Sprocklet/kvb-loop.log"));
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    // The crash loop's log holds its failure once, not a line a restart.
    std::string loop = ReadFile(program.Path("Logs/Sprocklet/kvb-loop.log"));
    EXPECT_LE(Count(loop, "server: Exited with status 1\n"), 1u) << loop;
    Stop(services);
}

// A crash loop is a failure everywhere, costs little and floods nothing:
// through the real runners, server and pages, a program that exits at once
// and is restarted without delay, and a second web server on a port the
// test holds, beside a healthy service. Once each loop has ended three
// times, over a fixed window, neither is ever green in the listing or on
// the desktop and phone pages, each says "Crash loop: N restarts, last exit
// 2" (1 for the web server), the zero-delay loop starts about once a second
// at most, and the shared event log grows by a few kilobytes a minute at
// most (screenshots web-crash-loop.png, web-crash-loop-mobile.png). The
// figures of the window go into the test's record.
TEST_F(WebAppTest, ACrashLoopIsNeverGreenRestartsOnceASecondAndFloodsNoLog) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress(Base(port));
    LoopbackListener taken;
    ASSERT_NE(taken.port, 0);
    std::vector<kvtest::BrokenService> services = kvtest::CrashLoopServices(taken.port);
    ASSERT_NO_FATAL_FAILURE(InstallAndStart(services));
    RunResult run = Python("browser.py",
                           {"crashloop", Base(port), program.Path("kestrevane.crt"), users.admin, users.adminPassword,
                            root / "eventlog", "30", KV_SHOT_DIR},
                           "crashloop");
    EXPECT_EQ(run.code, 0) << run.out << run.err << ReadFile(program.Path("Logs/Sprocklet/kvc-loop.log"));
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    size_t figures = run.out.find("figures: ");
    if (figures != std::string::npos)
        RecordProperty("crash_loop_figures", run.out.substr(figures + 9, run.out.find('\n', figures) - figures - 9));
    // The runner's log says when the loop began.
    std::string log = ReadFile(program.Path("Logs/Sprocklet/kvc-loop.log"));
    EXPECT_NE(log.find("loop: in a crash loop (3 quick ends in a row)"), std::string::npos) << log;
    Stop(services);
}

// A runner service that runs and never reports (its runner's copy reports to
// a closed port) beside the example, which does: after a while the listing
// marks it and the pages show it amber "No report since" the time the server
// gives, its programs "No report" (not "Stopped"), with a tip naming the
// runner's log (screenshots web-no-report.png, web-no-report-mobile.png), and
// the README's Python recipe prints it "No report since" that time, its
// programs "No report"; the runner's log says once that its reports fail,
// not once a second.
TEST_F(WebAppTest, AServiceWhoseRunnerDoesNotReportShowsSinceWhenAndItsLogSaysWhyOnce) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress(Base(port));
    const std::string example = "kestrevane-example";
    RunResult install = program.RunRunner({"-i", std::string(KV_TEST_SOURCE_DIR) + "/../examples/example.xml"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    // The silent one: a runner of its own folder, whose Sprocklet.cfg names a
    // closed port.
    ProgramFolder quiet{root / "quiet"};
    const std::string silent = "kvt-silent";
    ASSERT_TRUE(quiet.InstallRunner(silent));
    const std::string scmd = std::string(KV_BIN_DIR) + "/scmd";
    for (const std::string& name : {example, silent}) {
        RunResult start = server_test::Run(scmd, {"start", name}, root / ("start-" + name));
        ASSERT_EQ(start.code, 0) << name << start.out << start.err;
    }
    RunResult run = Python("browser.py",
                           {"silent", Base(port), program.Path("kestrevane.crt"), users.admin, users.adminPassword,
                            example, silent, std::string(KV_TEST_SOURCE_DIR) + "/../README.md", KV_SHOT_DIR},
                           "silent");
    std::string log = ReadFile(quiet.Path("Logs/Sprocklet/" + silent + ".log"));
    EXPECT_EQ(run.code, 0) << run.out << run.err << log;
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    // By now its reports have failed for more than ten seconds.
    EXPECT_EQ(Count(log, "Status reports to http://127.0.0.1:9/xmlrpc/kestrevane/ fail: "), 1u) << log;
    for (const std::string& name : {example, silent}) server_test::Run(scmd, {"stop", name}, root / ("stop-" + name));
}

// A runner service whose display name the service manager's store holds
// with control characters (ESC, BEL: as an older store may): the listing,
// read by ElementTree, and the pages show them as "\x1B" and the like, the
// browser's DOMParser reads every entry, and a page given an older server's
// reply shows the name visibly and an entry that is no XML as a row that
// says so (browser.py controls).
TEST_F(WebAppTest, ControlCharactersInAServicesNameAreShownVisibly) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    program.SetReportAddress(Base(port));
    const std::string example = "kestrevane-example";
    RunResult install = program.RunRunner({"-i", std::string(KV_TEST_SOURCE_DIR) + "/../examples/example.xml"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    Ref<CServiceManager> manager = new CServiceManager();
    ASSERT_TRUE(manager->Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> stored = manager->OpenService(L"kestrevane-example", SERVICE_ALL_ACCESS, SERVICE_ALL_ACCESS);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->ChangeConfig(L"Esc \x1B]0;T\x07\x1B[31m end", SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr));
    RunResult start = server_test::Run(Scmd(), {"start", example}, root / "start");
    ASSERT_EQ(start.code, 0) << start.out << start.err;
    RunResult run = Python("browser.py",
                           {"controls", Base(port), program.Path("kestrevane.crt"), users.admin, users.adminPassword,
                            example, KV_SHOT_DIR},
                           "controls");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    server_test::Run(Scmd(), {"stop", example}, root / "stop");
}

// The central server, a service of the test's service manager as the run
// command installs it, stopped and started under an open page: the page
// shows the server unreachable, then (the session gone with the old server)
// the logged-off view without the browser asking for a password, and logs on
// again from its button.
TEST_F(WebAppTest, AnOpenPageOutlivesTheServersRestartWithoutAPasswordPrompt) {
    int chosen = FreePort();
    ASSERT_NE(chosen, 0);
    program.SetTlsPort("127.0.0.1", chosen);
    ASSERT_EQ(program.RunServer({"--install"}).code, 0);
    struct Uninstall {
        const ProgramFolder& program;
        ~Uninstall() { program.RunServer({"--uninstall"}); }
    } uninstall{program};
    int port = 0;
    ASSERT_TRUE(WaitFor([&] { return (port = program.ListeningPort()) != 0; })) << program.Log();
    ASSERT_EQ(port, chosen);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
    program.SetReportAddress(Base(port));
    const std::string example = "kestrevane-example";
    RunResult install = program.RunRunner({"-i", std::string(KV_TEST_SOURCE_DIR) + "/../examples/example.xml"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    const std::string scmd = std::string(KV_BIN_DIR) + "/scmd";
    RunResult start = server_test::Run(scmd, {"start", example}, root / "start");
    ASSERT_EQ(start.code, 0) << start.out << start.err;

    RunResult run = Python("browser.py",
                           {"restart", Base(port), program.Path("kestrevane.crt"), scmd, users.admin,
                            users.adminPassword, example, "SPKVS", KV_SHOT_DIR},
                           "restart");
    EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
    EXPECT_NE(run.out.find("ok"), std::string::npos) << run.out;
    server_test::Run(scmd, {"stop", example}, root / "stop");
}
