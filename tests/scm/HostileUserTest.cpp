// What an ordinary local user must not be able to do to the service manager:
// stall it through a lock it holds, keep a new manager from starting, lock
// root out with idle connections, crowd out real controls with
// INTERROGATE, write the System log or write without bound, or make it hold
// memory it never gives back. Each user here is a forked child that dropped
// to another uid (UserProcess); the manager is the test's own on its own
// root.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/eventlog.h"
#include "platform/scm_protocol.h"
#include "platform/security.h"
#include "tests/scm/ScmTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/UserProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

int Connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The resident memory of a process in KiB, 0 when unknown.
size_t ResidentKiB(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

std::string UserSid(uid_t uid) {
    PSID sid = platform::SidFromUid(uid);
    LPWSTR text = nullptr;
    std::string out;
    if (sid && ConvertSidToStringSidW(sid, &text)) {
        out = platform::text::ToUtf8(text);
        LocalFree(text);
    }
    if (sid) LocalFree(sid);
    return out;
}

// Lines of a log that hold the text.
size_t CountLines(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

bool WriteEvent(const wchar_t* source, WORD id, const wchar_t* text) {
    HANDLE h = RegisterEventSourceW(nullptr, source);
    if (!h) return false;
    LPCWSTR strings[] = {text};
    BOOL ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, 1, 0, strings, nullptr);
    DWORD e = GetLastError();
    DeregisterEventSource(h);
    SetLastError(e);
    return ok != FALSE;
}

class HostileUserTest : public ScmTest {
protected:
    void SetUp() override {
        ScmTest::SetUp();
        // Other uids reach the socket and the logs, as on a real host.
        chmod(root.Path().c_str(), 0755);
    }
    // Waits until the file holds the text, up to ms.
    bool WaitFile(const std::string& rel, const std::string& text, int ms = 10000) const {
        return WaitFor([&] { return ReadFile(rel).find(text) != std::string::npos; }, ms);
    }
};

// A user who holds an exclusive lock on a log file (readable by all) stalls
// neither the manager's own entries nor anybody else's writes.
TEST_F(HostileUserTest, LockOnAnEventLogStallsNoWriter) {
    ASSERT_TRUE(WriteEvent(L"Service Control Manager", 1, L"first"));  // System.jsonl, root's
    std::string logPath = root / "eventlog/System.jsonl";
    UserProcess holder;
    ASSERT_TRUE(holder.Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
        int fd = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
        ready();
        pause();
        return 0;
    }));
    ASSERT_TRUE(holder.WaitReady());

    // A writer of the test's own, in a child so that a stall fails the test
    // instead of hanging it.
    auto t0 = Clock::now();
    pid_t writer = fork();
    if (writer == 0) {
        alarm(20);
        _exit(WriteEvent(L"Service Control Manager", 2, L"while held") ? 0 : 1);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was stopped by a signal";
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_NE(ReadFile("eventlog/System.jsonl").find("while held"), std::string::npos);

    // The manager's own entry for a crash, and the manager still answering.
    Ref<CService> svc = Create("crasher", "crash");
    ASSERT_TRUE(svc->Start(0, nullptr));
    EXPECT_TRUE(WaitFile("eventlog/System.jsonl", "\"id\":7034")) << ReadFile("scmd.log");
    EXPECT_EQ(WaitState(*svc, SERVICE_STOPPED).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(holder.Wait(0), -1);  // still holding its lock all along
}

// scmd.lock cannot be held by another user: a lock file left with wider
// rights is replaced, and the new one only root may open.
TEST_F(HostileUserTest, AnotherUsersLockDoesNotKeepTheManagerFromStarting) {
    manager = CServiceManager();
    ASSERT_EQ(daemon.Stop(), 0);
    std::string lockPath = root / "scmd.lock";
    ASSERT_EQ(chmod(lockPath.c_str(), 0644), 0);  // as an older manager left it
    UserProcess holder;
    ASSERT_TRUE(holder.Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
        int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
        ready();
        pause();
        return 0;
    }));
    ASSERT_TRUE(holder.WaitReady());
    ASSERT_TRUE(daemon.Start()) << ReadFile("scmd.log");
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));

    struct stat st;
    ASSERT_EQ(stat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    UserProcess opener;
    ASSERT_TRUE(opener.Start(UserProcess::kNobody, [&](const std::function<void()>&) {
        return open(lockPath.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES ? 0 : 1;
    }));
    EXPECT_EQ(opener.Wait(), 0) << "another user could open the new lock file";
    // A second manager on the same root is still refused.
    RunResult second = RunProgram(std::string(KV_BIN_DIR) + "/scmd", {}, root / "second");
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("another scmd serves " + root.Path()), std::string::npos) << second.err;
}

// A hive that cannot be read is a fatal error at start, with a clear
// message, never a manager serving an empty list.
TEST_F(HostileUserTest, UnreadableHiveKeepsTheManagerFromServing) {
    ASSERT_TRUE(Create("kept"));
    manager = CServiceManager();
    ASSERT_EQ(daemon.Stop(), 0);
    for (const char* file : {"registry/HKLM.db-wal", "registry/HKLM.db-shm"}) unlink((root / file).c_str());
    {
        std::ofstream hive(root / "registry/HKLM.db", std::ios::trunc);
        hive << std::string(8192, 'x');
    }
    size_t before = ReadFile("scmd.log").size();
    EXPECT_FALSE(daemon.Start());
    std::string log = ReadFile("scmd.log").substr(before);
    EXPECT_NE(log.find("cannot read the registry hive " + root.Path() + "/registry/HKLM.db"), std::string::npos) << log;
    EXPECT_EQ(log.find("(0 services)"), std::string::npos) << log;
}

// One user's idle connections leave room for root and for other users.
TEST_F(HostileUserTest, IdleConnectionsOfOneUserDoNotLockOutOthers) {
    std::string sockPath = root / "scm.sock";
    UserProcess hog;
    ASSERT_TRUE(hog.Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
        std::vector<int> held;
        for (int i = 0; i < 600; ++i) {
            int fd = Connect(sockPath);
            if (fd >= 0) held.push_back(fd);
        }
        ready();
        pause();
        return 0;
    }));
    ASSERT_TRUE(hog.WaitReady(60000));
    EXPECT_TRUE(WaitFile("scmd.log", "too many connections")) << ReadFile("scmd.log");

    // Root is served.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr) << GetLastError();
    DWORD needed = 0, count = 0, resume = 0;
    EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count,
                          &resume, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    CloseServiceHandle(scm);
    // So is another ordinary user.
    UserProcess other;
    ASSERT_TRUE(other.Start(UserProcess::kNobody - 1, [](const std::function<void()>&) {
        SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
        if (!h) return static_cast<int>(GetLastError() & 0x7f);
        CloseServiceHandle(h);
        return 0;
    }));
    EXPECT_EQ(other.Wait(), 0);
}

// One user connecting and closing in a loop from many processes, as fast as
// the manager takes the connections: root's verbs are answered and a service
// that was killed is restarted while it goes on. The manager takes a few
// connections a turn and serves (here: closes) them in the same turn, so
// the user, none of whose connections lasts, never comes near its cap of
// connections (where it took them until none was waiting, they piled up
// unserved past the cap, and everything else waited meanwhile).
TEST_F(HostileUserTest, AConnectAndCloseLoopHoldsUpNeitherRootNorARestart) {
    Ref<CService> svc = Create("restarted");
    ASSERT_TRUE(svc);
    SC_ACTION restart[] = {{SC_ACTION_RESTART, 100}};
    ASSERT_TRUE(svc->SetFailureActions(3600, L"", nullptr, 1, restart)) << GetLastError();
    ASSERT_TRUE(svc->Start(0, nullptr));
    SERVICE_STATUS_PROCESS running = WaitState(*svc, SERVICE_RUNNING);
    ASSERT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_GT(running.dwProcessId, 0u);

    std::string sockPath = root / "scm.sock";
    std::vector<std::unique_ptr<UserProcess>> flooders;
    for (int i = 0; i < 16; ++i) {
        flooders.push_back(std::make_unique<UserProcess>());
        ASSERT_TRUE(flooders.back()->Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
            for (bool told = false;;) {
                int fd = Connect(sockPath);
                if (fd < 0) continue;
                close(fd);
                if (!told) ready();
                told = true;
            }
            return 0;
        }));
    }
    for (auto& f : flooders) ASSERT_TRUE(f->WaitReady());

    // Root's verb, as a script runs it (its own time limit only keeps a
    // stalled manager from hanging the test).
    std::string scmd = std::string(KV_BIN_DIR) + "/scmd";
    RunResult list = RunProgram("/usr/bin/timeout", {"60", scmd, "list"}, root / "list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("restarted"), std::string::npos) << list.out;
    // A killed service comes back through its failure action.
    ASSERT_EQ(kill(static_cast<pid_t>(running.dwProcessId), SIGKILL), 0);
    EXPECT_TRUE(WaitFor([&] { return Count(Trace("restarted"), "run pid=") >= 2; }, 30000))
        << Trace("restarted") << ReadFile("scmd.log");
    for (auto& f : flooders) EXPECT_EQ(f->Wait(0), -1);  // flooding to the end
    flooders.clear();
    EXPECT_EQ(ReadFile("scmd.log").find("too many connections"), std::string::npos) << ReadFile("scmd.log");

    EXPECT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    SERVICE_STATUS st = {};
    EXPECT_TRUE(ControlService(svc->GetHandle(), SERVICE_CONTROL_STOP, &st)) << GetLastError();
}

// A user who fills the manager's queue of waiting connections (here while
// the manager is stopped, so nothing takes them) holds root's connect only
// until its deadline: root's verb then says that no manager answers,
// instead of waiting for as long as the user likes.
TEST_F(HostileUserTest, AFullQueueOfConnectionsHoldsRootOnlyUntilADeadline) {
    std::string sockPath = root / "scm.sock";
    ASSERT_EQ(kill(daemon.Pid(), SIGSTOP), 0);
    UserProcess filler;
    ASSERT_TRUE(filler.Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
        std::vector<int> held;
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
        for (;;) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) break;
            held.push_back(fd);
        }
        ready();
        pause();
        return 0;
    }));
    bool filled = filler.WaitReady();
    std::string scmd = std::string(KV_BIN_DIR) + "/scmd";
    RunResult list = filled ? RunProgram("/usr/bin/timeout", {"60", scmd, "list"}, root / "list") : RunResult();
    kill(daemon.Pid(), SIGCONT);
    ASSERT_TRUE(filled);
    EXPECT_EQ(list.code, 1) << "124: still waiting after 60 s\n" << list.err;
    EXPECT_NE(list.err.find("no service manager (scmd) serves"), std::string::npos) << list.err;
    filler.Kill();
    // Served again once the queue drains.
    CServiceManager fresh;
    EXPECT_TRUE(fresh.Open(nullptr, SC_MANAGER_ALL_ACCESS));
}

// INTERROGATE, which every user may send, never takes the place of root's
// stop, pause or continue.
TEST_F(HostileUserTest, InterrogateFloodDoesNotCrowdOutRealControls) {
    Ref<CService> svc = Create("busy");
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    std::vector<std::unique_ptr<UserProcess>> flooders;
    for (int i = 0; i < 4; ++i) {
        flooders.push_back(std::make_unique<UserProcess>());
        ASSERT_TRUE(flooders.back()->Start(UserProcess::kNobody - i, [](const std::function<void()>& ready) {
            SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
            SC_HANDLE s = m ? OpenServiceW(m, L"busy", SERVICE_INTERROGATE) : nullptr;
            if (!s) return 1;
            ready();
            for (;;) {
                SERVICE_STATUS st;
                ControlService(s, SERVICE_CONTROL_INTERROGATE, &st);
            }
        }));
    }
    for (auto& f : flooders) ASSERT_TRUE(f->WaitReady());
    usleep(200 * 1000);  // the flood is under way
    SC_HANDLE h = svc->GetHandle();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        SERVICE_STATUS st = {};
        ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_PAUSE, &st)) << GetLastError();
        ASSERT_EQ(WaitState(*svc, SERVICE_PAUSED).dwCurrentState, static_cast<DWORD>(SERVICE_PAUSED));
        ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_CONTINUE, &st)) << GetLastError();
        ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    }
    SERVICE_STATUS st = {};
    EXPECT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    EXPECT_EQ(WaitState(*svc, SERVICE_STOPPED).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    for (auto& f : flooders) EXPECT_EQ(f->Wait(0), -1);  // flooding to the end
}

// An ordinary user's entries go to logs such a user may write, bear the
// user's SID, and stop at the user's quota; root's do not.
TEST_F(HostileUserTest, OrdinaryUsersWriteOnlyTheirShareOfTheApplicationLog) {
    ASSERT_TRUE(WriteEvent(L"Service Control Manager", 1, L"root system entry"));
    ASSERT_TRUE(WriteEvent(L"KvUserApp", 1, L"root application entry"));
    UserProcess writer;
    ASSERT_TRUE(writer.Start(UserProcess::kNobody, [](const std::function<void()>&) {
        if (WriteEvent(L"Service Control Manager", 7036, L"forged")) return 1;
        if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
        // Entries until the first refusal, then some more, all refused.
        int written = 0;
        while (written < 700 && WriteEvent(L"KvUserApp", 5, L"user entry")) ++written;
        if (written < 10 || written > 400) return 3;
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return 4;
        for (int i = 0; i < 20; ++i) {
            if (WriteEvent(L"KvUserApp", 5, L"user entry")) return 3;
            if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return 4;
        }
        return 0;
    }));
    // A deadline against a hang: hundreds of entries take a while on a busy machine.
    EXPECT_EQ(writer.Wait(120000), 0) << ReadFile("scmd.log");
    std::string system = ReadFile("eventlog/System.jsonl");
    EXPECT_EQ(system.find("forged"), std::string::npos) << system;
    std::string app = ReadFile("eventlog/Application.jsonl");
    // Each entry holds its text as its insert (and again as its message).
    size_t lines = CountLines(app, "[\"user entry\"]");
    EXPECT_GE(lines, 10u);
    EXPECT_LE(lines, 400u);
    EXPECT_EQ(CountLines(app, "\"user\":\"" + UserSid(UserProcess::kNobody) + "\""), lines);
    // Root writes on.
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(WriteEvent(L"KvUserApp", 6, L"root again")) << i;
}

// What a connection may hold is bounded, and what connections held goes
// back when they close.
TEST_F(HostileUserTest, PartialFramesAreBoundedAndTheirMemoryIsGivenBack) {
    pid_t scmd = daemon.Pid();
    size_t base = ResidentKiB(scmd);
    ASSERT_GT(base, 0u);
    std::string sockPath = root / "scm.sock";
    // Each connection announces the largest frame and sends all but its last byte.
    auto fill = [sockPath](int connections, std::vector<int>* held) {
        platform::scm::Message head;
        head.PutU32(platform::scm::kMaxFrame);
        std::string frame = head.Data() + std::string(platform::scm::kMaxFrame - 1, 'x');
        for (int i = 0; i < connections; ++i) {
            int fd = Connect(sockPath);
            if (fd < 0) continue;
            fcntl(fd, F_SETFL, O_NONBLOCK);
            size_t done = 0;
            for (int idle = 0; done < frame.size() && idle < 200;) {
                ssize_t w = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (w > 0) {
                    done += static_cast<size_t>(w);
                    idle = 0;
                } else if (w < 0 && errno == EAGAIN) {
                    usleep(1000);
                    ++idle;
                } else {
                    break;
                }
            }
            held->push_back(fd);
        }
    };
    std::vector<std::unique_ptr<UserProcess>> users;
    for (int u = 0; u < 4; ++u) {
        users.push_back(std::make_unique<UserProcess>());
        ASSERT_TRUE(users.back()->Start(UserProcess::kNobody - u, [&](const std::function<void()>& ready) {
            std::vector<int> held;
            fill(60, &held);
            ready();
            pause();
            return 0;
        }));
    }
    size_t peak = 0;
    for (auto& u : users) {
        ASSERT_TRUE(u->WaitReady(60000));
        peak = std::max(peak, ResidentKiB(scmd));
    }
    for (int i = 0; i < 20; ++i, usleep(50 * 1000)) peak = std::max(peak, ResidentKiB(scmd));
    EXPECT_LT(peak, base + 48 * 1024) << "ordinary users made the manager hold " << (peak - base) / 1024 << " MiB";
    users.clear();

    // Root may send large requests; once its connections close, the
    // memory goes back.
    std::vector<int> rootHeld;
    fill(40, &rootHeld);
    for (int i = 0; i < 20; ++i, usleep(50 * 1000)) peak = std::max(peak, ResidentKiB(scmd));
    for (int fd : rootHeld) close(fd);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps what is freed in quarantine.
    GTEST_SKIP() << "memory given back is not measurable under AddressSanitizer";
#endif
    size_t after = 0;
    for (int waited = 0; waited < 10000; waited += 100, usleep(100 * 1000)) {
        after = ResidentKiB(scmd);
        if (after < base + 16 * 1024) break;
    }
    EXPECT_LT(after, base + 16 * 1024) << "kept " << (after - base) / 1024 << " MiB after every connection closed";
    // And it still serves.
    CServiceManager fresh;
    EXPECT_TRUE(fresh.Open(nullptr, SC_MANAGER_ALL_ACCESS));
}

// A service marked for deletion stays deleted when the manager ends before
// the deletion completes: it neither comes back nor starts.
TEST_F(HostileUserTest, DeletionMarkOutlivesTheManager) {
    Ref<CService> svc = Create("doomed", "", SERVICE_AUTO_START);
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(manager.DeleteService(svc));  // marked: it still runs
    svc = Ref<CService>();
    manager = CServiceManager();
    ASSERT_EQ(kill(daemon.Pid(), SIGKILL), 0);
    daemon.Stop();
    EXPECT_EQ(CountLines(Trace("doomed"), "run pid="), 1u);

    ASSERT_TRUE(daemon.Start()) << ReadFile("scmd.log");
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    EXPECT_FALSE(manager.OpenService(L"doomed", SERVICE_ALL_ACCESS, SERVICE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    usleep(500 * 1000);  // time an automatic start would have taken
    EXPECT_EQ(CountLines(Trace("doomed"), "run pid="), 1u);
    EXPECT_NE(ReadFile("scmd.log").find("doomed: deleted"), std::string::npos) << ReadFile("scmd.log");
}

}  // namespace
