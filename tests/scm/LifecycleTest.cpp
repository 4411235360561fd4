// A real service process through CServiceManager/CService and scmd: start
// with arguments, pause, continue, interrogate, stop; the Windows codes of
// the refusals; deletion while running.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>
#include <sys/wait.h>

#include "tests/scm/ScmTestSupport.h"
#include "tests/support/Tool.h"

TEST_F(ScmTest, StartPauseContinueInterrogateStop) {
    Ref<CService> svc = Create("alpha");
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->GetServiceName(), L"alpha");
    EXPECT_EQ(svc->GetStartType(), static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(svc->GetServiceStartName(), L"LocalSystem");

    const wchar_t* args[] = {L"one", L"two words"};
    ASSERT_TRUE(svc->Start(2, args)) << GetLastError();
    SERVICE_STATUS_PROCESS st = WaitState(*svc, SERVICE_RUNNING);
    ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(st.dwControlsAccepted,
              static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN));
    ASSERT_TRUE(WaitTrace("alpha", "run pid="));
    // The service main gets the service name first, then the start arguments;
    // the reported pid is the real one.
    EXPECT_NE(Trace("alpha").find("run pid=" + std::to_string(st.dwProcessId) + " alpha one two words"),
              std::string::npos)
        << Trace("alpha");
    EXPECT_EQ(kill(static_cast<pid_t>(st.dwProcessId), 0), 0);
    Ref<CProcess> process = svc->GetProcess();
    ASSERT_TRUE(process);
    EXPECT_EQ(process->GetProcessId(), st.dwProcessId);
    // Its environment and descriptors: only the channel, working folder /.
    EXPECT_NE(Trace("alpha").find("main user=root cwd=/ channel=set fd4=closed"), std::string::npos) << Trace("alpha");
    EXPECT_TRUE(svc->AcceptsStop());
    EXPECT_TRUE(svc->AcceptsPauseContinue());

    ASSERT_TRUE(svc->Control(SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, 10000)) << GetLastError();
    EXPECT_TRUE(WaitTrace("alpha", "pause"));
    ASSERT_TRUE(svc->Control(SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING, 10000)) << GetLastError();
    EXPECT_TRUE(WaitTrace("alpha", "continue"));
    // Interrogate only re-reports the state; target 0 returns at once.
    SERVICE_STATUS raw = {};
    ASSERT_TRUE(ControlService(svc->GetHandle(), SERVICE_CONTROL_INTERROGATE, &raw));
    EXPECT_EQ(raw.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(WaitTrace("alpha", "interrogate"));

    ASSERT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000)) << GetLastError();
    st = WaitState(*svc, SERVICE_STOPPED);
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    EXPECT_EQ(st.dwProcessId, 0u);
    EXPECT_TRUE(WaitTrace("alpha", "dispatcher-returned error=0"));
    EXPECT_NE(Trace("alpha").find("stop\nrun-ended"), std::string::npos) << Trace("alpha");
}

TEST_F(ScmTest, RefusalsCarryWindowsCodes) {
    Ref<CService> svc = Create("beta");
    ASSERT_TRUE(svc);
    // Creating it again: 1073.
    EXPECT_FALSE(Create("beta"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    // Opening a missing one: 1060, and an empty result.
    EXPECT_FALSE(manager.OpenService(L"nosuch", SERVICE_ALL_ACCESS, SERVICE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // Controlling a stopped service: 1062.
    EXPECT_FALSE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    // Starting twice: 1056.
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(svc->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));

    // A disabled service: 1058.
    Ref<CService> off = Create("gamma", "", SERVICE_DISABLED);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));

    // A service that does not take pause: 1052.
    Ref<CService> np = Create("delta", "nopause");
    ASSERT_TRUE(np->Start(0, nullptr));
    ASSERT_EQ(WaitState(*np, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(np->AcceptsPauseContinue());
    EXPECT_FALSE(np->Control(SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_TRUE(np->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
}

TEST_F(ScmTest, NamesAreCheckedBeforeTheManagerIsAsked) {
    struct Row {
        std::wstring name;
        DWORD error;
    } rows[] = {
        {std::wstring(257, L'n'), ERROR_INVALID_NAME},
        {L"a/b", ERROR_INVALID_NAME},
        {L"a\\b", ERROR_INVALID_NAME},
        {L"", ERROR_INVALID_NAME},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(platform::text::ToUtf8(r.name));
        EXPECT_FALSE(manager.CreateService(r.name.c_str(), L"x", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ImagePath("x").c_str(), nullptr,
                                           nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), r.error);
        // The daemon refuses them too.
        SC_HANDLE h = CreateServiceW(manager.GetHandle(), r.name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     ImagePath("x").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(GetLastError(), r.error);
    }
    // 256 characters are fine.
    std::wstring longest(256, L'n');
    EXPECT_TRUE(manager.CreateService(longest.c_str(), L"longest", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ImagePath("x").c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ScmTest, DeleteWhileRunningWaitsForStopAndClose) {
    Ref<CService> svc = Create("epsilon");
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    Ref<CService> second = manager.OpenService(L"epsilon", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(second);
    ASSERT_TRUE(manager.DeleteService(svc));
    // Marked: a second delete gives 1072, a new one of that name too, but
    // the running service is still there.
    EXPECT_FALSE(DeleteService(second->GetHandle()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_FALSE(Create("epsilon"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    // No new handle is given on it (one would keep it for as long as it
    // stayed open); the handles opened before the mark still reach it.
    EXPECT_FALSE(manager.OpenService(L"epsilon", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(WaitState(*second, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    ASSERT_TRUE(second->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
    second = Ref<CService>();  // the last handle goes
    for (int i = 0; i < 100 && manager.OpenService(L"epsilon", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS); ++i)
        usleep(50 * 1000);
    EXPECT_FALSE(manager.OpenService(L"epsilon", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // The registry key is gone with it.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\epsilon", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

// A service whose removal went ahead while it still ran (its stop did not
// end in time) is out of reach of every new handle, but not of the
// administrator's stop and query: they reach it, and once it has stopped
// and their handles are closed it is gone.
TEST_F(ScmTest, AMarkedServiceThatStillRunsIsStoppedByTheAdministratorsVerb) {
    Ref<CService> svc = Create("eta");
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(manager.DeleteService(svc));
    svc = Ref<CService>();  // nobody holds a handle now
    EXPECT_FALSE(manager.OpenService(L"eta", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));

    std::string scmd = std::string(KV_BIN_DIR) + "/scmd ";
    std::string out = ToolOutput(scmd + "query eta 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
    EXPECT_NE(out.find("running"), std::string::npos) << out;
    // The other verbs keep the manager's answer for a marked service.
    out = ToolOutput(scmd + "pause eta 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("1072"), std::string::npos) << out;
    out = ToolOutput(scmd + "stop eta 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;

    // Stopped, and the verb's handle closed: the removal completes.
    for (int i = 0; i < 100 && ToolOutput(scmd + "query eta 2>&1").find("1060") == std::string::npos; ++i)
        usleep(50 * 1000);
    out = ToolOutput(scmd + "query eta 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("1060"), std::string::npos) << out;
    EXPECT_TRUE(Create("eta")) << GetLastError();
}

TEST_F(ScmTest, OrdinaryUserGetsReadAccessOnly) {
    ASSERT_TRUE(Create("zeta"));
    chmod(root.Path().c_str(), 0755);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        CServiceManager m;
        // Full access to the manager is refused; connecting works.
        if (OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) || GetLastError() != ERROR_ACCESS_DENIED) _exit(11);
        if (!m.Open(nullptr, SC_MANAGER_CONNECT)) _exit(12);
        // Full access to the service: 5; the fallback read access works.
        SC_HANDLE h = OpenServiceW(m.GetHandle(), L"zeta", SERVICE_ALL_ACCESS);
        if (h || GetLastError() != ERROR_ACCESS_DENIED) _exit(13);
        Ref<CService> s = m.OpenService(L"zeta", SERVICE_ALL_ACCESS, SERVICE_READ);
        if (!s) _exit(14);
        if (!s->QueryStatus()) _exit(15);
        if (s->GetDisplayName() != L"zeta") _exit(16);
        // What the read handle may not do.
        if (s->Start(0, nullptr) || GetLastError() != ERROR_ACCESS_DENIED) _exit(17);
        if (DeleteService(s->GetHandle()) || GetLastError() != ERROR_ACCESS_DENIED) _exit(18);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScmTest, RemoteMachineIsUnreachable) {
    CServiceManager remote;
    EXPECT_FALSE(remote.Open(L"\\\\SOMEWHERE-ELSE", SC_MANAGER_CONNECT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_FALSE(remote.IsOpen());
}

class ScmShortTimeoutTest : public ScmTest {
protected:
    DWORD PipeTimeout() const override { return 1500; }
};

TEST_F(ScmShortTimeoutTest, ProcessThatNeverConnectsTimesOut) {
    Ref<CService> svc = Create("eta", "never");
    ASSERT_TRUE(svc);
    EXPECT_FALSE(svc->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    SERVICE_STATUS_PROCESS st = WaitState(*svc, SERVICE_STOPPED);
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    // The process that never connected is gone.
    ASSERT_TRUE(WaitTrace("eta", "main "));
}

TEST_F(ScmTest, ZeroWaitHintDoesNotSpin) {
    Ref<CService> svc = Create("theta");
    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // Interrogate re-reports RUNNING with a wait hint of 0; waiting for a
    // state that never comes polls gently until the time-out.
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(svc->Control(SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    auto elapsed = std::chrono::steady_clock::now() - t0;
    getrusage(RUSAGE_SELF, &after);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    auto cpuMs = [](const struct rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    EXPECT_LT(cpuMs(after) - cpuMs(before), 300);
    EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
}

TEST_F(ScmShortTimeoutTest, AutomaticStartsGoOnPastAServiceHungOnStarting) {
    // The first automatic service connects but never leaves
    // SERVICE_START_PENDING; the next one must still start.
    ASSERT_TRUE(Create("hang-a", "hang", SERVICE_AUTO_START));
    ASSERT_TRUE(Create("hang-b", "", SERVICE_AUTO_START));
    manager = CServiceManager();
    ASSERT_EQ(daemon.Stop(), 0);
    ScmDaemon::SetShutdownTimeout(1000);
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> a = manager.OpenService(L"hang-a", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
    Ref<CService> b = manager.OpenService(L"hang-b", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(WaitTrace("hang-a", "pending"));
    EXPECT_EQ(WaitState(*b, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING))
        << ReadFile("scmd.log");
    EXPECT_EQ(WaitState(*a, SERVICE_START_PENDING, 0).dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
}

// At shutdown a service that keeps reporting progress gets its wait again
// from each step, past the manager's time-out for the whole of it; one whose
// progress stalls is killed once the time-out has passed since its last
// step.
TEST_F(ScmTest, ShutdownWaitsForAServiceThatReportsProgress) {
    ASSERT_TRUE(Create("slow-stop", "slowstop", SERVICE_AUTO_START));
    ASSERT_TRUE(Create("stall-stop", "stallstop", SERVICE_AUTO_START));
    manager = CServiceManager();
    ASSERT_EQ(daemon.Stop(), 0);
    // The 25 steps take 5 s or more, past this time-out.
    ScmDaemon::SetShutdownTimeout(3000);
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    for (const char* name : {"slow-stop", "stall-stop"}) {
        Ref<CService> s = manager.OpenService(platform::text::FromUtf8(name).c_str(), SERVICE_QUERY_STATUS,
                                              SERVICE_QUERY_STATUS);
        ASSERT_TRUE(s);
        ASSERT_EQ(WaitState(*s, SERVICE_RUNNING, 30000).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << name;
    }
    manager = CServiceManager();
    EXPECT_EQ(daemon.Stop(120000), 0);
    std::string slow = Trace("slow-stop");
    EXPECT_NE(slow.find("step 25\nrun-ended"), std::string::npos) << slow << ReadFile("scmd.log");
    std::string stall = Trace("stall-stop");
    EXPECT_NE(stall.find("step 2"), std::string::npos) << stall;
    EXPECT_EQ(stall.find("run-ended"), std::string::npos) << stall;
    std::string log = ReadFile("scmd.log");
    EXPECT_NE(log.find("stall-stop: still running at shutdown, killed"), std::string::npos) << log;
    EXPECT_EQ(log.find("slow-stop: still running at shutdown, killed"), std::string::npos) << log;
}

TEST_F(ScmTest, ControlAnsweredWhenTheProcessEndsInsideItsHandler) {
    // The handler reports SERVICE_STOPPED and the process ends before the
    // handler returns: the control is answered, and the next start can be
    // controlled again.
    Ref<CService> svc = Create("quitter", "exitonstop");
    ASSERT_TRUE(svc);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(svc->Start(0, nullptr)) << GetLastError();
        ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        SC_HANDLE h = svc->GetHandle();
        auto answer = std::async(std::launch::async, [h] {
            SERVICE_STATUS st = {};
            ControlService(h, SERVICE_CONTROL_STOP, &st);
            return st.dwCurrentState;
        });
        bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // A control never answered would block the caller for good: ending
        // the daemon lets the waiting call return.
        if (!answered) daemon.Stop();
        ASSERT_TRUE(answered) << ReadFile("scmd.log");
        EXPECT_EQ(answer.get(), static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(WaitState(*svc, SERVICE_STOPPED).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    }
}

// A wait for a service's status is answered by the manager as soon as the
// state or the check point moves on from what the caller saw, or at its
// time with the status as it is; it goes over a connection of its own, so a
// thread waiting does not hold up others using the same manager handle.
// A control that waits for its state returns as soon as the service is
// there: the test service reports a wait hint of 2 s on its way to stopped,
// which the control used to sleep before its first look.
TEST_F(ScmTest, WaitsForTheStatusEndWithItsChangeOrItsTime) {
    Ref<CService> svc = Create("kappa");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(svc->Start(0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS running = WaitState(*svc, SERVICE_RUNNING);
    ASSERT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    using Clock = std::chrono::steady_clock;

    // Nothing changes: answered at its time, the status as it is.
    SERVICE_STATUS_PROCESS now = {};
    auto t0 = Clock::now();
    ASSERT_TRUE(platform::WaitServiceStatus(svc->GetHandle(), running, 300, &now)) << GetLastError();
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(290));
    EXPECT_EQ(now.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(now.dwProcessId, running.dwProcessId);

    // What the caller saw is not the status now: answered at once.
    SERVICE_STATUS_PROCESS stale = running;
    stale.dwCurrentState = SERVICE_START_PENDING;
    t0 = Clock::now();
    ASSERT_TRUE(platform::WaitServiceStatus(svc->GetHandle(), stale, 20000, &now));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(now.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    // A long wait on another thread: the handle's own connection stays free
    // for others, and the stop ends the wait.
    SC_HANDLE handle = svc->GetHandle();
    auto waited = std::async(std::launch::async, [handle, running] {
        SERVICE_STATUS_PROCESS seen = {};
        BOOL ok = platform::WaitServiceStatus(handle, running, 20000, &seen);
        return ok ? seen.dwCurrentState : 0u;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the wait reaches the manager
    auto queried = std::async(std::launch::async, [&] { return svc->QueryStatus(); });
    ASSERT_EQ(queried.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a wait held the shared connection";
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    t0 = Clock::now();
    ASSERT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
    // Far below the wait hint it slept first, far above what the stop takes.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    DWORD seenState = waited.get();
    EXPECT_TRUE(seenState == SERVICE_STOP_PENDING || seenState == SERVICE_STOPPED) << seenState;
    EXPECT_EQ(WaitState(*svc, SERVICE_STOPPED, 0).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}
