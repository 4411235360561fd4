// Crashes of the service manager and of a runner service: whatever happens,
// no program of a service runs twice and nothing is left running unmanaged.
// Everything runs for real: our own scmd on the test's root, the sprocklet
// program as the service, /bin/sleep with a mark of the test's own as its
// program, kill -9 as the crash.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "Framework/System/Win32/Service.h"
#include "platform/process.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/Files.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

namespace {

// The state of a process ('R', 'S', 'T', 'Z', ...), or 0 when there is none.
char StateOf(pid_t pid) {
    std::string text = ReadProc("/proc/" + std::to_string(pid) + "/stat");
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool Alive(pid_t pid) {
    char s = StateOf(pid);
    return s != 0 && s != 'Z' && s != 'X';
}

// The live processes whose command line is exactly these arguments.
std::vector<pid_t> Running(const std::vector<std::string>& argv) {
    std::string wanted;
    for (const std::string& a : argv) wanted += a + '\0';
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0) continue;
        std::string cmdline = ReadProc(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmdline == wanted && Alive(pid)) out.push_back(pid);
    }
    if (d) closedir(d);
    return out;
}

// The cgroup v2 group of a process, as listed in /proc ("/a/b"); empty when
// there is none.
std::string CgroupOf(pid_t pid) {
    std::istringstream f(ReadProc("/proc/" + std::to_string(pid) + "/cgroup"));
    for (std::string line; std::getline(f, line);)
        if (line.compare(0, 3, "0::") == 0) return line.substr(3);
    return {};
}

bool WriteLine(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    f.flush();
    return static_cast<bool>(f);
}

// Removes a cgroup folder with the groups below it, deepest first.
void RemoveCgroup(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    std::vector<std::string> subs;
    while (struct dirent* e = d ? readdir(d) : nullptr)
        if (e->d_type == DT_DIR && e->d_name[0] != '.') subs.push_back(folder + "/" + e->d_name);
    if (d) closedir(d);
    for (const std::string& sub : subs) RemoveCgroup(sub);
    rmdir(folder.c_str());
}

}  // namespace

class RunnerCrash : public ::testing::Test {
protected:
    void SetUp() override {
        NewMark();
        program.SetServerAddress(server.Address());
    }
    // A mark no other program has (also not one of an earlier round of the
    // same test): the program's command line.
    void NewMark() {
        std::random_device rd;
        mark = std::to_string(100000 + rd() % 800000);
        marks.push_back(mark);
    }
    void TearDown() override {
        scm.Stop();
        // Whatever the outcome, nothing of the test runs on.
        for (const std::string& m : marks)
            for (pid_t p : Running({"/bin/sleep", m})) kill(p, SIGKILL);
    }

    std::vector<std::string> Program() const { return {"/bin/sleep", mark}; }

    // Installs and starts the service; its failure actions restart it after
    // a second, unless it has none.
    void Install(const std::string& name, const std::string& startMode, bool restart = true) {
        std::string recovery = restart ? "<Advanced><Recovery ResetFailCount=\"86400\"><Actions><RestartDaemon "
                                         "RestartDelay=\"1000\" /><RestartDaemon RestartDelay=\"1000\" /></Actions>"
                                         "</Recovery></Advanced>"
                                       : "";
        WriteFile(root / "def.xml",
                  "<Service><Settings><Name>" + name + "</Name><Type>Sprocklet</Type><StartMode>" + startMode +
                      "</StartMode><AcceptStop>true</AcceptStop></Settings><Programs><Program Name=\"sleeper\">"
                      "<Enabled>true</Enabled><ShutdownPeriod>3000</ShutdownPeriod><Process>"
                      "<ProcessPath>/bin/sleep</ProcessPath><StartupPath>/tmp</StartupPath><StartupParameters>" +
                      mark +
                      "</StartupParameters><ConsoleApp>true</ConsoleApp></Process></Program></Programs>" +
                      recovery + "</Service>");
        RunResult r = program.Run({"-i", root / "def.xml"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        CServiceManager manager;
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
        std::wstring w(name.begin(), name.end());
        Ref<CService> s = manager.OpenService(w.c_str(), SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->Start(0, nullptr)) << GetLastError();
    }

    // The runner's pid once the service runs, 0 when it does not.
    pid_t WaitRunning(const std::string& name, pid_t other = 0) {
        pid_t pid = 0;
        WaitFor([&] {
            CServiceManager manager;
            if (!manager.Open(nullptr, SC_MANAGER_CONNECT)) return false;
            std::wstring w(name.begin(), name.end());
            Ref<CService> s = manager.OpenService(w.c_str(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
            if (!s) return false;
            auto st = s->QueryStatus();
            if (!st || st->Get()->dwCurrentState != SERVICE_RUNNING) return false;
            pid = static_cast<pid_t>(st->Get()->dwProcessId);
            return pid != other;
        }, 20000, 50);
        return pid != other ? pid : 0;
    }

    std::string Log(const std::string& name) const {
        return ReadFile(root / "scmd.log") + ReadFile(program.LogPath(name));
    }

    TempRoot root;
    ScmDaemon scm;
    ProgramCopy program{root / "prog"};
    StatusServer server{root / "reports.txt"};
    std::string mark;
    std::vector<std::string> marks;
};

// kill -9 of scmd: a runner that still runs stops its program as at a stop
// and exits; a runner that cannot (frozen) has its group ended by the next
// scmd before the automatic start. Either way one copy runs afterwards.
TEST_F(RunnerCrash, AManagerCrashLeavesNoProgramRunningTwice) {
    for (bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "runner frozen" : "runner alive");
        NewMark();
        ASSERT_TRUE(scm.Start());
        std::string name = frozen ? "kvtest-crash-frozen" : "kvtest-crash-alive";
        Install(name, "Automatic");
        pid_t runner = WaitRunning(name);
        ASSERT_GT(runner, 0) << Log(name);
        ASSERT_TRUE(WaitFor([&] { return Running(Program()).size() == 1; }, 20000, 50)) << Log(name);
        pid_t first = Running(Program())[0];

        if (frozen) {
            ASSERT_EQ(kill(runner, SIGSTOP), 0);
        }
        scm.Kill();
        if (!frozen) {
            // The runner stops its program and exits on its own.
            EXPECT_TRUE(WaitFor([&] { return !Alive(first) && !Alive(runner); }, 20000, 50))
                << "program " << Alive(first) << " runner " << Alive(runner) << "\n" << Log(name);
        }

        ASSERT_TRUE(scm.Start());
        pid_t again = WaitRunning(name, runner);
        ASSERT_GT(again, 0) << Log(name);
        EXPECT_FALSE(Alive(runner));
        EXPECT_FALSE(Alive(first));
        ASSERT_TRUE(WaitFor([&] { return Running(Program()).size() == 1; }, 20000, 50)) << Log(name);
        // And it stays one.
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(Running(Program()).size(), 1u) << Log(name);
            usleep(100 * 1000);
        }
        EXPECT_EQ(program.Run({"-u", name}).code, 0);
        EXPECT_TRUE(WaitFor([&] { return Running(Program()).empty(); }, 20000, 50)) << Log(name);
        scm.Stop();
    }
}

// kill -9 of the runner: its failure action starts it again, and the
// program the killed runner left is ended before that start; with cgroups
// and with sessions standing in for them.
TEST_F(RunnerCrash, ARunnerCrashLeavesNoProgramRunningTwice) {
    for (const char* jobs : {"", "process-groups"}) {
        SCOPED_TRACE(*jobs ? jobs : "cgroups");
        ScopedEnv setting("KESTREVANE_JOBS", *jobs ? jobs : nullptr);
        NewMark();
        ASSERT_TRUE(scm.Start());
        std::string name = std::string("kvtest-runner-crash") + (*jobs ? "-pg" : "");
        Install(name, "Manual");
        pid_t runner = WaitRunning(name);
        ASSERT_GT(runner, 0) << Log(name);
        ASSERT_TRUE(WaitFor([&] { return Running(Program()).size() == 1; }, 20000, 50)) << Log(name);
        pid_t first = Running(Program())[0];

        ASSERT_EQ(kill(runner, SIGKILL), 0);
        pid_t again = WaitRunning(name, runner);
        ASSERT_GT(again, 0) << Log(name);
        EXPECT_FALSE(Alive(first)) << Log(name);
        ASSERT_TRUE(WaitFor([&] { return Running(Program()).size() == 1; }, 20000, 50)) << Log(name);
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(Running(Program()).size(), 1u) << Log(name);
            usleep(100 * 1000);
        }
        EXPECT_EQ(program.Run({"-u", name}).code, 0);
        EXPECT_TRUE(WaitFor([&] { return Running(Program()).empty(); }, 20000, 50)) << Log(name);
        scm.Stop();
    }
}

// kill -9 of a runner without failure actions: the manager shows the
// service stopped and, as it does, ends the program the runner left, so
// nothing of a stopped service runs on (ps shows it gone); its log says how
// many processes it ended. With cgroups and with sessions standing in.
TEST_F(RunnerCrash, ARunnerKilledLeavesNoProgramBehindItsStoppedService) {
    for (const char* jobs : {"", "process-groups"}) {
        SCOPED_TRACE(*jobs ? jobs : "cgroups");
        ScopedEnv setting("KESTREVANE_JOBS", *jobs ? jobs : nullptr);
        NewMark();
        ASSERT_TRUE(scm.Start());
        std::string name = std::string("kvtest-runner-killed") + (*jobs ? "-pg" : "");
        Install(name, "Manual", false);
        pid_t runner = WaitRunning(name);
        ASSERT_GT(runner, 0) << Log(name);
        ASSERT_TRUE(WaitFor([&] { return Running(Program()).size() == 1; }, 20000, 50)) << Log(name);
        pid_t left = Running(Program())[0];
        // What ps says of the program: its state, empty once it is gone. An
        // ended program whose parent (the runner) is gone may stay a zombie
        // until the machine's init reaps it.
        auto ps = [left] {
            std::string state;
            std::string command = "ps -o stat= -p " + std::to_string(left);
            if (FILE* p = popen(command.c_str(), "r")) {
                char buffer[64];
                while (fgets(buffer, sizeof buffer, p)) state += buffer;
                pclose(p);
            }
            return state;
        };
        ASSERT_NE(ps(), "");
        ASSERT_NE(ps()[0], 'Z');

        ASSERT_EQ(kill(runner, SIGKILL), 0);
        CServiceManager manager;
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_CONNECT));
        std::wstring w(name.begin(), name.end());
        Ref<CService> s = manager.OpenService(w.c_str(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
        ASSERT_TRUE(s);
        ASSERT_TRUE(WaitFor([&] {
            auto st = s->QueryStatus();
            return st && st->Get()->dwCurrentState == SERVICE_STOPPED;
        }, 20000, 50));
        // By the time the service shows stopped, its program is gone.
        EXPECT_FALSE(Alive(left)) << Log(name);
        std::string state = ps();
        EXPECT_TRUE(state.empty() || state[0] == 'Z') << state;
        EXPECT_TRUE(Running(Program()).empty());
        std::string log = ReadFile(root / "scmd.log");
        std::string line = name + ": process " + std::to_string(runner) + " ended, 1 processes left in its group ended";
        size_t ended = log.find(line), stopped = log.find(name + ": running -> stopped");
        EXPECT_NE(ended, std::string::npos) << log;
        EXPECT_LT(ended, stopped) << log;
        // And it stays stopped: no failure action, nothing started again.
        sleep(1);  // the point: a second later, still nothing started again
        EXPECT_EQ(s->QueryStatus()->Get()->dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_TRUE(Running(Program()).empty());
        EXPECT_EQ(program.Run({"-u", name}).code, 0);
        scm.Stop();
    }
}

// The manager under its systemd unit (Delegate=yes, KillMode=mixed), played
// here by a cgroup of the test's own marked as delegated: the services'
// groups are made below the manager's own cgroup, so when the unit's cgroup
// is killed after a crash of the manager, nothing of the services survives,
// even a runner that could not stop its program itself.
TEST_F(RunnerCrash, TheServicesEndWithTheManagersDelegatedCgroup) {
    std::string unitFile = ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/../packaging/kestrevane-scmd.service");
    EXPECT_NE(unitFile.find("\nDelegate=yes\n"), std::string::npos);
    EXPECT_NE(unitFile.find("\nKillMode=mixed\n"), std::string::npos);

    std::string base = platform::JobCgroupBase();
    if (base.empty()) GTEST_SKIP() << "no writable cgroup2 hierarchy";
    std::string mount = base.substr(0, base.rfind('/'));
    std::string unitPath = "/kvtest-unit-" + std::to_string(getpid());
    std::string unit = mount + unitPath;
    ASSERT_EQ(mkdir(unit.c_str(), 0755), 0);
    struct Cleanup {
        std::string unit;
        ~Cleanup() {
            WriteLine(unit + "/cgroup.kill", "1");
            usleep(100 * 1000);
            RemoveCgroup(unit);
        }
    } cleanup{unit};
    if (setxattr(unit.c_str(), "trusted.delegate", "1", 1, 0) != 0) GTEST_SKIP() << "no delegation mark here";

    // The manager starts inside the unit's cgroup, as systemd starts it.
    std::string own = mount + CgroupOf(getpid());
    ASSERT_TRUE(WriteLine(unit + "/cgroup.procs", std::to_string(getpid())));
    bool started = scm.Start();
    ASSERT_TRUE(WriteLine(own + "/cgroup.procs", std::to_string(getpid())));
    ASSERT_TRUE(started);

    std::string name = "kvtest-unit";
    Install(name, "Manual");
    pid_t runner = WaitRunning(name);
    ASSERT_GT(runner, 0) << Log(name);
    ASSERT_TRUE(WaitFor([&] { return Running(Program()).size() == 1; }, 20000, 50)) << Log(name);
    pid_t first = Running(Program())[0];
    EXPECT_EQ(CgroupOf(runner).rfind(unitPath + "/kestrevane/", 0), 0u) << CgroupOf(runner);
    EXPECT_EQ(CgroupOf(first).rfind(unitPath + "/kestrevane/", 0), 0u) << CgroupOf(first);

    // A frozen runner, a crashed manager, and the unit's stop.
    ASSERT_EQ(kill(runner, SIGSTOP), 0);
    scm.Kill();
    ASSERT_TRUE(WriteLine(unit + "/cgroup.kill", "1"));
    EXPECT_TRUE(WaitFor([&] { return !Alive(runner) && !Alive(first); }, 20000, 50));
}
