// Failure actions of crashing services, automatic start order when scmd
// starts, and the stop of every service on SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "tests/scm/ScmTestSupport.h"

namespace {

// The numbers after each occurrence of what in a trace, in order; a line
// the service is still writing is not counted.
std::vector<long long> Stamps(const std::string& trace, const std::string& what) {
    std::vector<long long> stamps;
    for (size_t at = trace.find(what); at != std::string::npos; at = trace.find(what, at + 1)) {
        if (trace.find('\n', at) == std::string::npos) break;
        stamps.push_back(std::stoll(trace.substr(at + what.size())));
    }
    return stamps;
}

}  // namespace

TEST_F(ScmTest, CrashRestartsAfterDelayThenRunsCommandWithCount) {
    Ref<CService> svc = Create("crashy", "crash");
    ASSERT_TRUE(svc);
    std::wstring command = platform::text::FromUtf8("/usr/bin/touch " + (root / "fail-%1%"));
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_RUN_COMMAND, 0}};
    ASSERT_TRUE(svc->SetFailureActions(3600, L"", command.c_str(), 2, actions)) << GetLastError();

    ASSERT_TRUE(svc->Start(0, nullptr));
    ASSERT_TRUE(WaitTrace("crashy", "run pid="));
    // The crash leaves it stopped with 1067 until the restart delay passes.
    SERVICE_STATUS_PROCESS st = WaitState(*svc, SERVICE_STOPPED, 5000);
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    // The second start's time stamp follows its "run pid=" line: waited for
    // itself.
    EXPECT_TRUE(WaitFor([&] { return Stamps(Trace("crashy"), "started at=").size() >= 2; })) << Trace("crashy");
    EXPECT_EQ(Count(Trace("crashy"), "run pid="), 2u) << Trace("crashy");
    // The delay is measured between the service's own time stamps: from the
    // first crash to the second start.
    std::vector<long long> crashes = Stamps(Trace("crashy"), "crash at=");
    std::vector<long long> starts = Stamps(Trace("crashy"), "started at=");
    ASSERT_GE(crashes.size(), 1u) << Trace("crashy");
    ASSERT_EQ(starts.size(), 2u) << Trace("crashy");
    EXPECT_GE(starts[1] - crashes[0], 1000) << Trace("crashy");

    // The second failure runs the command with its count, and nothing restarts.
    EXPECT_TRUE(WaitFor([&] { return Exists(root / "fail-2"); }));
    EXPECT_FALSE(Exists(root / "fail-1"));
    usleep(1500 * 1000);  // the point: no restart within the time one would have taken
    EXPECT_EQ(Count(Trace("crashy"), "run pid="), 2u);
    EXPECT_EQ(WaitState(*svc, SERVICE_STOPPED, 0).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

    // Both failures are in the System log with their counts (each entry
    // names the service in its inserts and again in its message).
    std::string log = ReadFile("eventlog/System.jsonl");
    EXPECT_EQ(Count(log, "[\"crashy\""), 2u) << log;
    EXPECT_NE(log.find("7031"), std::string::npos) << log;
}

TEST_F(ScmTest, FailureCountStartsAgainAfterResetPeriod) {
    Ref<CService> svc = Create("flappy", "crash");
    std::wstring command = platform::text::FromUtf8("/usr/bin/touch " + (root / "flap-%1%"));
    // Failures come about 1.7 s apart, longer than the 1 s reset period: every
    // failure is the first one, so the restart is always chosen.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 1500}, {SC_ACTION_RUN_COMMAND, 0}};
    ASSERT_TRUE(svc->SetFailureActions(1, L"", command.c_str(), 2, actions));
    ASSERT_TRUE(svc->Start(0, nullptr));
    EXPECT_TRUE(WaitFor([&] { return Count(Trace("flappy"), "run pid=") >= 3; }, 12000)) << Trace("flappy");
    EXPECT_FALSE(Exists(root / "flap-2"));
    // Disabled, the next restart is refused and it stays stopped.
    ASSERT_TRUE(svc->ChangeConfig(nullptr, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
    EXPECT_TRUE(WaitFor([&] { return ReadFile("scmd.log").find("flappy: restart failed, error 1058") != std::string::npos; }))
        << ReadFile("scmd.log");
    EXPECT_EQ(WaitState(*svc, SERVICE_STOPPED, 3000).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ScmTest, AutomaticServicesStartInOrderAndStopOnSigterm) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t list[] = L"GroupEarly\0GroupLate\0";
    RegSetValueExW(key, L"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list);
    RegCloseKey(key);

    ASSERT_TRUE(Create("svc-late", "", SERVICE_AUTO_START, nullptr, L"GroupLate"));
    ASSERT_TRUE(Create("svc-early", "", SERVICE_AUTO_START, nullptr, L"GroupEarly"));
    ASSERT_TRUE(Create("svc-a", "", SERVICE_AUTO_START, L"svc-c\0"));
    ASSERT_TRUE(Create("svc-b", "", SERVICE_AUTO_START));
    ASSERT_TRUE(Create("svc-c", "", SERVICE_DEMAND_START));
    Ref<CService> delayed = Create("svc-d", "", SERVICE_AUTO_START);
    ASSERT_TRUE(delayed->SetDelayedAutoStart(1));
    ASSERT_TRUE(Create("svc-manual", "", SERVICE_DEMAND_START));
    delayed = Ref<CService>();
    manager = CServiceManager();
    ASSERT_EQ(daemon.Stop(), 0);

    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    WaitFor([&] { return Count(ReadFile("order.txt"), "\n") >= 6; }, 10000);
    EXPECT_EQ(ReadFile("order.txt"), "svc-early\nsvc-late\nsvc-c\nsvc-a\nsvc-b\nsvc-d\n");
    TStrings<wchar_t> running = manager.EnumServices(nullptr, SERVICE_WIN32, SERVICE_ACTIVE);
    EXPECT_EQ(running.Join(L','), L"svc-a,svc-b,svc-c,svc-d,svc-early,svc-late");
    TStrings<wchar_t> late = manager.EnumServices(L"GroupLate", SERVICE_WIN32, SERVICE_STATE_ALL);
    EXPECT_EQ(late.Join(L','), L"svc-late");

    // Stopping a service others depend on is refused while they run.
    Ref<CService> c = manager.OpenService(L"svc-c", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));
    std::vector<pid_t> pids;
    for (const char* n : {"svc-a", "svc-b", "svc-c", "svc-d", "svc-early", "svc-late"}) {
        std::wstring w = platform::text::FromUtf8(n);
        Ref<CService> s = manager.OpenService(w.c_str(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
        ASSERT_TRUE(s);
        SERVICE_STATUS_PROCESS st = WaitState(*s, SERVICE_RUNNING);
        pids.push_back(static_cast<pid_t>(st.dwProcessId));
    }
    c = Ref<CService>();
    manager = CServiceManager();

    // SIGTERM: each service is told to shut down, then stopped; the daemon ends cleanly.
    EXPECT_EQ(daemon.Stop(), 0);
    for (const char* n : {"svc-a", "svc-b", "svc-c", "svc-d", "svc-early", "svc-late"}) {
        SCOPED_TRACE(n);
        std::string t = Trace(n);
        EXPECT_NE(t.find("shutdown\nstop\nrun-ended"), std::string::npos) << t;
    }
    for (pid_t p : pids) EXPECT_NE(kill(p, 0), 0) << p;
    EXPECT_EQ(Trace("svc-manual"), "");
}
