// The spawn primitive under CreateProcessW and the service manager: each
// part of a plan seen from the started program or from /proc, and each step
// that can fail reported as that step.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "tests/support/TempRoot.h"

using platform::Spawn;
using platform::SpawnFailure;
using platform::SpawnPlan;
using platform::SpawnResult;
using platform::SpawnStep;

namespace {

SpawnPlan ShellPlan(const std::string& script) {
    SpawnPlan plan;
    plan.program = "/bin/sh";
    plan.args = {"sh", "-c", script};
    plan.env = {"PATH=/usr/bin:/bin"};
    return plan;
}

int WaitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs the plan with its standard output on a pipe; the output, and the
// exit status in *status.
std::string Output(SpawnPlan plan, int* status = nullptr) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    plan.fds.push_back({1, out[1]});
    SpawnResult started;
    SpawnFailure failure = Spawn(plan, &started);
    close(out[1]);
    std::string text;
    if (!failure) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        int st = WaitStatus(started.pid);
        if (status) *status = st;
    }
    close(out[0]);
    return failure ? "failed" : text;
}

std::string Link(const std::string& path) {
    char buf[256];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string FdLink(pid_t pid, int fd) { return Link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)); }

// The pids of the children this thread started, as /proc lists them.
std::string ChildrenOfThisThread() {
    std::ifstream f("/proc/self/task/" + std::to_string(gettid()) + "/children");
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// A running program that keeps what it was given: sleep.
struct Sleeper {
    SpawnResult started;
    SpawnFailure failure;
    explicit Sleeper(SpawnPlan plan) {
        plan.program = "/bin/sleep";
        plan.args = {"sleep", "30"};
        failure = Spawn(plan, &started);
    }
    ~Sleeper() {
        if (failure) return;
        kill(started.pid, SIGKILL);
        WaitStatus(started.pid);
    }
};

}  // namespace

// Sources that are also target numbers (standard output and error swapped)
// land where the plan says; every other descriptor from 3 up, close-on-exec
// or not, ends at exec; a target above 3 stays.
TEST(Spawn, DescriptorPlanIsExactlyWhatTheProgramHas) {
    int pipeA[2], pipeB[2];
    ASSERT_EQ(pipe(pipeA), 0);  // not close-on-exec: must not leak anyway
    ASSERT_EQ(pipe2(pipeB, O_CLOEXEC), 0);
    SpawnPlan plan;
    plan.fds = {{1, 2}, {2, 1}, {5, pipeA[1]}, {7, pipeB[1]}};
    Sleeper child(plan);
    ASSERT_FALSE(child.failure);
    pid_t pid = child.started.pid;
    EXPECT_EQ(FdLink(pid, 1), Link("/proc/self/fd/2"));
    EXPECT_EQ(FdLink(pid, 2), Link("/proc/self/fd/1"));
    EXPECT_EQ(FdLink(pid, 5), Link("/proc/self/fd/" + std::to_string(pipeA[1])));
    EXPECT_EQ(FdLink(pid, 7), Link("/proc/self/fd/" + std::to_string(pipeB[1])));
    // Right after exec the program's loader briefly holds its libraries open
    // (fd 3): the set is read again until it settles. A descriptor that
    // leaked through exec stays, and fails the test.
    const std::set<int> expected{0, 1, 2, 5, 7};
    std::set<int> open;
    for (int attempt = 0; attempt < 100; ++attempt) {
        open.clear();
        for (int fd = 0; fd < 64; ++fd)
            if (!FdLink(pid, fd).empty()) open.insert(fd);
        if (open == expected) break;
        usleep(20 * 1000);
    }
    EXPECT_EQ(open, expected);
    for (int fd : {pipeA[0], pipeA[1], pipeB[0], pipeB[1]}) close(fd);
}

// Arguments and environment are the plan's, nothing more; the folder is the
// plan's; the session or group is the plan's.
TEST(Spawn, ArgumentsEnvironmentFolderAndSession) {
    TempRoot dir;
    SpawnPlan plan = ShellPlan("echo \"$0|$1\"; env | sort; pwd");
    plan.args.push_back("first arg");
    plan.args.push_back("second");
    plan.env = {"A=1", "B=two words"};
    plan.folder = dir.Path();
    std::string text = Output(plan);
    // sh adds PWD itself.
    EXPECT_EQ(text, "first arg|second\nA=1\nB=two words\nPWD=" + dir.Path() + "\n" + dir.Path() + "\n");

    struct Row {
        platform::SpawnSession session;
        bool ownGroup, ownSession;
    } rows[] = {
        {platform::SpawnSession::Keep, false, false},
        {platform::SpawnSession::NewGroup, true, false},
        {platform::SpawnSession::NewSession, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.session));
        SpawnPlan p;
        p.session = row.session;
        Sleeper child(p);
        ASSERT_FALSE(child.failure);
        pid_t pid = child.started.pid;
        EXPECT_EQ(getpgid(pid) == pid, row.ownGroup);
        EXPECT_EQ(getsid(pid) == pid, row.ownSession);
    }
}

// An ignored signal stays ignored in the program unless the plan asks for
// default actions; the user and groups are the plan's.
TEST(Spawn, SignalsAndIdentity) {
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &old);
    const unsigned long long hup = 1ull << (SIGHUP - 1);
    for (bool defaults : {false, true}) {
        SCOPED_TRACE(defaults);
        SpawnPlan plan;
        plan.program = "/bin/grep";
        plan.args = {"grep", "SigIgn", "/proc/self/status"};
        plan.defaultSignals = defaults;
        std::string line = Output(plan);
        unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        EXPECT_EQ((mask & hup) != 0, !defaults) << line;
    }
    sigaction(SIGHUP, &old, nullptr);

    if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
    // The parent has more than one thread, and the child shares its memory
    // until exec: the child's change of user must stay the child's.
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) usleep(10 * 1000);
    });
    SpawnPlan plan = ShellPlan("id -u; id -g; id -G");
    plan.identity = platform::SpawnIdentity{65534, 65534, {65534, 4}};
    EXPECT_EQ(Output(plan), "65534\n65534\n65534 4\n");
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0) {
                EXPECT_EQ(line.find("65534"), std::string::npos) << task.path() << ": " << line;
            }
        }
    }
    done = true;
    other.join();
}

// The program joins the plan's cgroup before it runs, and so does all it
// starts; a cgroup that cannot be joined fails the start at that step.
TEST(Spawn, JoinsItsCgroupBeforeExec) {
    std::string base = platform::JobCgroupBase();
    if (base.empty()) GTEST_SKIP() << "no writable cgroup2 hierarchy";
    std::string folder = base + "/spawn-test-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    {
        SpawnPlan plan = ShellPlan("grep ^0:: /proc/self/cgroup; (grep ^0:: /proc/self/cgroup)");
        plan.cgroup = folder;
        std::string text = Output(plan);
        std::string leaf = folder.substr(folder.rfind("/kestrevane/"));
        // Both the program and the one it started are in the group.
        EXPECT_EQ(text, "0::" + leaf + "\n0::" + leaf + "\n");
    }
    rmdir(folder.c_str());

    SpawnPlan plan = ShellPlan("true");
    plan.cgroup = folder;  // gone now
    SpawnResult started;
    SpawnFailure failure = Spawn(plan, &started);
    EXPECT_EQ(failure.step, SpawnStep::Cgroup);
    EXPECT_EQ(failure.error, ENOENT);
}

// A child held at the gate runs its program only once the gate opens; a gate
// closed without a word ends it before its program ran.
TEST(Spawn, GateHoldsTheProgramUntilOpened) {
    TempRoot dir;
    std::string marker = dir / "ran";
    for (bool open : {true, false}) {
        SCOPED_TRACE(open);
        SpawnPlan plan = ShellPlan("touch '" + marker + "'");
        plan.holdAtGate = true;
        SpawnResult started;
        ASSERT_FALSE(Spawn(plan, &started));
        ASSERT_GE(started.gate, 0);
        // Ready at the gate: it has not run, and it stays there.
        int status = 0;
        EXPECT_EQ(waitpid(started.pid, &status, WNOHANG), 0);
        EXPECT_FALSE(std::ifstream(marker).good());
        if (open) {
            EXPECT_TRUE(platform::OpenGate(started.gate));
        } else {
            close(started.gate);
        }
        status = WaitStatus(started.pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), open ? 0 : 127);
        EXPECT_EQ(std::ifstream(marker).good(), open);
        unlink(marker.c_str());
    }
}

// Each step that fails is reported as that step with its errno, and leaves
// no child behind.
TEST(Spawn, FailuresNameTheirStep) {
    TempRoot dir;
    std::string text = dir / "text";
    std::ofstream(text) << "not a program\n";
    chmod(text.c_str(), 0644);
    std::string garbage = dir / "garbage";
    std::ofstream(garbage) << std::string("\x7f" "ELF\x01\x02", 6);
    chmod(garbage.c_str(), 0755);

    struct Row {
        const char* name;
        std::string program, folder;
        int badSource;
        SpawnStep step;
        int error;
    } rows[] = {
        {"missing program", dir / "none", "", -2, SpawnStep::Exec, ENOENT},
        {"not executable", text, "", -2, SpawnStep::Exec, EACCES},
        {"not a format this machine runs", garbage, "", -2, SpawnStep::Exec, ENOEXEC},
        {"missing folder", "/bin/true", dir / "none", -2, SpawnStep::Folder, ENOENT},
        {"source not open", "/bin/true", "", 999, SpawnStep::Descriptors, EBADF},
        {"source negative", "/bin/true", "", -1, SpawnStep::Descriptors, EBADF},
    };
    std::string before = ChildrenOfThisThread();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpawnPlan plan;
        plan.program = row.program;
        plan.args = {"x"};
        plan.folder = row.folder;
        if (row.badSource != -2) plan.fds = {{4, row.badSource}};
        SpawnResult started;
        SpawnFailure failure = Spawn(plan, &started);
        EXPECT_EQ(failure.step, row.step);
        EXPECT_EQ(failure.error, row.error);
        EXPECT_EQ(started.pid, -1);
    }
    // Every failed child was reaped: this thread has the children it had.
    EXPECT_EQ(ChildrenOfThisThread(), before);
}

TEST(Spawn, FindProgramSearchesThePathOnly) {
    TempRoot dir;
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    mkdir((dir / "a/tool").c_str(), 0755);  // a folder of that name is passed over
    std::ofstream(dir / "b/tool") << "#!/bin/sh\n";
    chmod((dir / "b/tool").c_str(), 0755);
    std::ofstream(dir / "b/plain") << "text\n";
    std::string path = dir / "a" + "::" + dir / "b";
    DWORD error = 0;
    EXPECT_EQ(platform::FindProgram("tool", path, &error), dir / "b/tool");
    EXPECT_EQ(platform::FindProgram("plain", path, &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(platform::FindProgram("nothing", path, &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(platform::FindProgram(dir / "b/tool", "", &error), dir / "b/tool");
    EXPECT_EQ(platform::FindProgram("", path, &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
