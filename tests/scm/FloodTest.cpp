// A client that sends requests and never reads the replies: an ordinary
// local user must not be able to hold the manager up for everybody else.
// The flooder is a raw connection from another uid; meanwhile a second
// client starts, queries and stops a service and must be answered promptly,
// the flooder must be dropped, and the manager must go on serving.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/scm_protocol.h"
#include "tests/scm/ScmTestSupport.h"

namespace {

using platform::scm::Message;
using platform::scm::Op;

std::string Frame(const Message& m) {
    Message head;
    head.PutU32(static_cast<uint32_t>(m.Data().size()));
    return head.Data() + m.Data();
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// A connection to the manager's socket at path; -1 when none is made.
int ConnectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The flooder's process: opens a manager handle, then writes enumeration
// requests without reading anything back. Exit 0 when the manager drops the
// connection, other codes when something else went wrong.
[[noreturn]] void Flood(const std::string& sockPath) {
    alarm(60);  // never outlive a stuck manager
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    int fd = ConnectTo(sockPath);
    if (fd < 0) _exit(11);
    Message open(Op::OpenManager);
    open.PutU32(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    Message reply;
    if (!platform::scm::SendFrame(fd, open) || !platform::scm::ReceiveFrame(fd, &reply, 10000)) _exit(12);
    DWORD error = reply.GetU32();
    uint32_t manager = reply.GetU32();
    if (!reply.Ok() || error != 0) _exit(13);
    Message request(Op::Enumerate);
    request.PutU32(manager);
    request.PutU32(SERVICE_WIN32);
    request.PutU32(SERVICE_STATE_ALL);
    request.PutU32(0);
    request.PutText(L"");
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += Frame(request);
    // Far more replies than any queue the manager should keep for us.
    for (size_t sent = 0; sent < (256u << 20); sent += batch.size())
        if (!WriteAll(fd, batch)) _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 14);
    _exit(15);
}

}  // namespace

TEST_F(ScmTest, ClientThatNeverReadsCannotStallOthers) {
    Ref<CService> svc = Create("steady");
    ASSERT_TRUE(svc);
    SC_HANDLE h = svc->GetHandle();
    chmod(root.Path().c_str(), 0755);  // the other uid reaches the socket
    std::string sockPath = root / "scm.sock";
    pid_t flooder = fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) Flood(sockPath);

    // The other client's calls run on a worker; the test watches that each
    // one comes back, so a stalled manager fails the test instead of hanging it.
    using Clock = std::chrono::steady_clock;
    std::atomic<int64_t> lastAnswer{Clock::now().time_since_epoch().count()};
    std::atomic<bool> stop{false}, started{false}, stopped{false};
    std::atomic<int> queries{0}, failures{0};
    auto answered = [&] { lastAnswer = Clock::now().time_since_epoch().count(); };
    std::thread worker([&] {
        started = StartServiceW(h, 0, nullptr) != FALSE;
        answered();
        while (!stop) {
            SERVICE_STATUS_PROCESS st = {};
            DWORD needed = 0;
            if (!QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &needed))
                failures++;
            queries++;
            answered();
            usleep(10 * 1000);
        }
        SERVICE_STATUS status = {};
        stopped = ControlService(h, SERVICE_CONTROL_STOP, &status) != FALSE;
        answered();
    });

    auto begin = Clock::now();
    bool stalled = false, flooderDone = false;
    int flooderStatus = 0;
    while (!stalled) {
        auto now = Clock::now();
        if (now - Clock::time_point(Clock::duration(lastAnswer.load())) > std::chrono::seconds(2)) stalled = true;
        if (!flooderDone && waitpid(flooder, &flooderStatus, WNOHANG) == flooder) flooderDone = true;
        if ((flooderDone && now - begin > std::chrono::seconds(3)) || now - begin > std::chrono::seconds(30)) break;
        usleep(20 * 1000);
    }
    if (stalled) {
        // Unblock the worker: without its manager its call fails at once.
        daemon.Stop(1000);
    }
    stop = true;
    worker.join();
    if (!flooderDone) {
        kill(flooder, SIGKILL);
        waitpid(flooder, &flooderStatus, 0);
    }
    ASSERT_FALSE(stalled) << "another client's request waited more than 2 s\n" << ReadFile("scmd.log");
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped);
    EXPECT_GT(queries.load(), 10);
    EXPECT_EQ(failures.load(), 0);
    // The manager dropped the flooder rather than queueing without bound.
    ASSERT_TRUE(flooderDone);
    ASSERT_TRUE(WIFEXITED(flooderStatus)) << "flooder killed by signal " << WTERMSIG(flooderStatus);
    EXPECT_EQ(WEXITSTATUS(flooderStatus), 0);
    EXPECT_NE(ReadFile("scmd.log").find("does not read its replies"), std::string::npos) << ReadFile("scmd.log");

    // Still healthy: alive, and a fresh connection is served.
    EXPECT_EQ(kill(daemon.Pid(), 0), 0);
    CServiceManager fresh;
    ASSERT_TRUE(fresh.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> again = fresh.OpenService(L"steady", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(again);
    EXPECT_EQ(WaitState(*again, SERVICE_STOPPED).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// Requests sent all at once are handled a few at a time, between other
// clients' turns: every one of them is still answered, in order, though the
// client sends nothing more after them.
TEST_F(ScmTest, PipelinedRequestsAreAllAnsweredInOrder) {
    ASSERT_TRUE(Create("steady"));
    int fd = ConnectTo(root / "scm.sock");
    ASSERT_GE(fd, 0);
    Message open(Op::OpenManager);
    open.PutU32(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    Message reply;
    ASSERT_TRUE(platform::scm::SendFrame(fd, open));
    ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000));
    ASSERT_EQ(reply.GetU32(), 0u);
    uint32_t manager = reply.GetU32();

    // Alternately a good enumeration and one on a handle that does not
    // exist: the order of the answers shows in their error codes.
    const int kRequests = 1000;
    std::string batch;
    for (int i = 0; i < kRequests; ++i) {
        Message request(Op::Enumerate);
        request.PutU32(i % 2 ? manager + 1000 : manager);
        request.PutU32(SERVICE_WIN32);
        request.PutU32(SERVICE_STATE_ALL);
        request.PutU32(0);
        request.PutText(L"");
        batch += Frame(request);
    }
    ASSERT_TRUE(WriteAll(fd, batch));
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000)) << "answer " << i;
        DWORD error = reply.GetU32();
        if (i % 2)
            EXPECT_NE(error, 0u) << "answer " << i;
        else
            EXPECT_EQ(error, 0u) << "answer " << i;
    }
    close(fd);
}

// A connection waits for one change of status at a time: waits sent behind
// one that is waiting are refused at once (ERROR_BUSY), so a client cannot
// pile them up in the manager, and the one waiting is answered when the
// service moves on.
TEST_F(ScmTest, AConnectionWaitsForOneChangeAtATime) {
    Ref<CService> steady = Create("steady");
    ASSERT_TRUE(steady);
    int fd = ConnectTo(root / "scm.sock");
    ASSERT_GE(fd, 0);
    Message open(Op::OpenManager), openService(Op::OpenService), reply;
    open.PutU32(SC_MANAGER_CONNECT);
    openService.PutU32(platform::scm::kFirstHandle);
    openService.PutText(L"steady");
    openService.PutU32(SERVICE_QUERY_STATUS);
    ASSERT_TRUE(platform::scm::SendFrames(fd, {&open, &openService}));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000));
        ASSERT_EQ(reply.GetU32(), 0u);
    }
    const int kWaits = 100;
    std::string batch;
    for (int i = 0; i < kWaits; ++i) {
        Message wait(Op::WaitStatus);
        wait.PutU32(platform::scm::kFirstHandle + 1);
        wait.PutU32(SERVICE_STOPPED);
        wait.PutU32(0);
        wait.PutU32(60000);
        batch += Frame(wait);
    }
    ASSERT_TRUE(WriteAll(fd, batch));
    for (int i = 1; i < kWaits; ++i) {
        ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000)) << "answer " << i;
        EXPECT_EQ(reply.GetU32(), static_cast<DWORD>(ERROR_BUSY)) << "answer " << i;
    }
    ASSERT_TRUE(steady->Start(0, nullptr)) << GetLastError();
    ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000)) << "the waiting one was not answered";
    EXPECT_EQ(reply.GetU32(), 0u);
    SERVICE_STATUS_PROCESS now = platform::scm::GetStatus(reply);
    EXPECT_NE(now.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    close(fd);
    ASSERT_EQ(WaitState(*steady, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(steady->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000)) << GetLastError();
}
