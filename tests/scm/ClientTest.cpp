// The client functions' size-then-fill answers, the configuration levels as
// CService reads them back, enumeration in parts, and the service host
// outside the service manager.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Framework/System/Win32/ServiceHost.h"
#include "platform/eventlog.h"
#include "platform/scm_protocol.h"
#include "tests/scm/ScmTestSupport.h"
#include "tests/support/HivePublications.h"
#include "tests/support/Tool.h"

// The configuration is changed in steps, and after each step the service is opened anew (again,
// third, fourth), so that the values come from the manager and not from what an older object
// remembers.
TEST_F(ScmTest, ConfigurationAnswersSizeThenFill) {
    // The dependencies are a list of strings, each ended by a null, with one more null at the end,
    // which the literal itself supplies. A leading "+" marks a load order group, so this is one
    // service and one group.
    Ref<CService> svc = Create("cfg", "", SERVICE_DEMAND_START, L"dep1\0+GroupX\0", L"MyGroup");
    ASSERT_TRUE(svc);
    SC_HANDLE h = svc->GetHandle();
    DWORD needed = 0;
    // No buffer and a size of 0 is the usual way to ask for the size: the call fails, but sets
    // needed.
    EXPECT_FALSE(QueryServiceConfigW(h, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The answer is larger than the structure because the texts it points to lie behind it in the
    // same buffer.
    ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
    std::vector<BYTE> buf(needed);
    // One byte too few must be refused, not answered in part. The refusal sets needed to the full
    // size again, which the next call relies on.
    EXPECT_FALSE(QueryServiceConfigW(h, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buf.data()), needed - 1, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(QueryServiceConfigW(h, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buf.data()), needed, &needed));
    // The pointers in this structure lead into buf, so they hold only as long as buf is neither
    // resized nor gone.
    auto* c = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buf.data());
    EXPECT_STREQ(c->lpLoadOrderGroup, L"MyGroup");
    EXPECT_EQ(std::wstring(c->lpBinaryPathName), ImagePath("cfg"));
    // The one list is split again by kind, and the group comes back without its "+".
    EXPECT_EQ(svc->GetServiceDependencies().Join(L','), L"dep1");
    EXPECT_EQ(svc->GetGroupDependencies().Join(L','), L"GroupX");

    // Second-level configuration, read back through a fresh CService.
    ASSERT_TRUE(svc->SetDescription(L"A description"));
    ASSERT_TRUE(svc->SetDelayedAutoStart(1));
    // The delays are in milliseconds, so the restart waits a minute, while the reset period below
    // is in seconds: 86400 is one day.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RUN_COMMAND, 1000}, {SC_ACTION_NONE, 0}};
    ASSERT_TRUE(svc->SetFailureActions(86400, L"Going down", L"/bin/true /fail=%1%", 3, actions));
    ASSERT_TRUE(svc->ChangeConfig(L"Config Service", SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
    // Opened in capitals although it was created as "cfg": service names are found whatever their
    // case.
    Ref<CService> again = manager.OpenService(L"CFG", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetDescription(), L"A description");
    EXPECT_TRUE(again->IsDelayedAutoStart());
    EXPECT_EQ(again->GetDisplayName(), L"Config Service");
    EXPECT_EQ(again->GetStartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(again->GetLoadOrderGroup(), L"MyGroup");  // no group leaves it
    const SERVICE_FAILURE_ACTIONSW* f = again->GetFailureActions();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dwResetPeriod, 86400u);
    ASSERT_EQ(f->cActions, 3u);
    EXPECT_EQ(f->lpsaActions[1].Type, SC_ACTION_RUN_COMMAND);
    EXPECT_EQ(f->lpsaActions[0].Delay, 60000u);
    EXPECT_STREQ(f->lpCommand, L"/bin/true /fail=%1%");
    EXPECT_STREQ(f->lpRebootMsg, L"Going down");
    // No command or message leaves them; the actions are replaced.
    SC_ACTION one[] = {{SC_ACTION_REBOOT, 5}};
    ASSERT_TRUE(again->SetFailureActions(10, nullptr, nullptr, 1, one));
    Ref<CService> third = manager.OpenService(L"cfg", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_NE(third->GetFailureActions(), nullptr);
    EXPECT_EQ(third->GetFailureActions()->cActions, 1u);
    EXPECT_STREQ(third->GetFailureActions()->lpCommand, L"/bin/true /fail=%1%");
    EXPECT_STREQ(third->GetFailureActions()->lpRebootMsg, L"Going down");
    // An empty command, message or group clears them.
    ASSERT_TRUE(third->SetFailureActions(10, L"", L"", 1, one));
    ASSERT_TRUE(third->ChangeConfig(nullptr, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, L"",
                                    nullptr, nullptr, nullptr));
    Ref<CService> fourth = manager.OpenService(L"cfg", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_NE(fourth->GetFailureActions(), nullptr);
    // A cleared text may come back as a null pointer or as an empty string; both count. The null
    // test has to come first, as the second part reads through the pointer.
    EXPECT_TRUE(!fourth->GetFailureActions()->lpCommand || !*fourth->GetFailureActions()->lpCommand);
    EXPECT_TRUE(!fourth->GetFailureActions()->lpRebootMsg || !*fourth->GetFailureActions()->lpRebootMsg);
    EXPECT_EQ(fourth->GetLoadOrderGroup(), L"");

    // The registry holds the values under their usual names.
    HKEY key = nullptr;
    // Read straight from the registry, past the service functions, so that a value stored under a
    // wrong name or type is seen even if those functions agree with each other.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\cfg", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD start = 0, size = sizeof start, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Start", nullptr, &type, reinterpret_cast<LPBYTE>(&start), &size), ERROR_SUCCESS);
    EXPECT_EQ(start, static_cast<DWORD>(SERVICE_AUTO_START));
    // With no buffer the query reports just the type and the size, which is enough to check that
    // the value is there and of which kind.
    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"ImagePath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(RegQueryValueExW(key, L"DependOnGroup", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);

    // Bad levels and duplicate display names.
    BYTE small[4];
    // There is no level 99. The 4-byte buffer is far too small for a real answer as well, but the
    // error has to name the level.
    EXPECT_FALSE(QueryServiceConfig2W(h, 99, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    // The service name "other" is free, but the display name was given to "cfg" above, and display
    // names have to be unique too.
    SC_HANDLE dup = CreateServiceW(manager.GetHandle(), L"other", L"Config Service", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                   ImagePath("other").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dup, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME));
}

// A service's configuration is stored as one change of the registry, not
// one a value: its readers (a listing's reload, the hive's copy for the
// other users) never see it half written, and a change that changes nothing
// is no change.
TEST_F(ScmTest, AServicesConfigurationIsStoredAsOneChange) {
    // Made before the service, so that the first Take counts the creation as well.
    HivePublications publications;
    ASSERT_TRUE(publications.Ok());
    Ref<CService> svc = Create("together");
    ASSERT_TRUE(svc);
    // Its key with its values.
    EXPECT_EQ(publications.Take(), 1);
    SC_ACTION restart[] = {{SC_ACTION_RESTART, 5000}};
    struct Case {
        const char* what;
        std::function<bool()> change;
        // How many publications the change may cause: 1 for any real change, however many values
        // it touches, and 0 when nothing differs afterwards.
        int publications;
    };
    // Order matters: the second row is a change of nothing only because the first has just stored
    // the same text. Its 0 also shows that Take counts from the previous Take and not from the
    // beginning.
    const Case cases[] = {
        {"a description", [&] { return svc->SetDescription(L"first") != FALSE; }, 1},
        {"the same description", [&] { return svc->SetDescription(L"first") != FALSE; }, 0},
        {"failure actions", [&] { return svc->SetFailureActions(60, nullptr, L"/bin/true", 1, restart) != FALSE; }, 1},
        {"the configuration with nothing to change",
         [&] {
             // Null and SERVICE_NO_CHANGE both mean that a field stays as it is, so this call
             // names nothing to store.
             return svc->ChangeConfig(nullptr, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr) != FALSE;
         },
         0},
        {"the display name and the start type",
         [&] {
             // Two values change in one call, and the readers still see a single step.
             return svc->ChangeConfig(L"Together", SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr) != FALSE;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A change that stores nothing has to report success all the same.
        ASSERT_TRUE(c.change());
        EXPECT_EQ(publications.Take(), c.publications);
    }
    // Each read back as stored.
    Ref<CService> opened = manager.OpenService(L"together", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->GetDescription(), L"first");
    ASSERT_NE(opened->GetFailureActions(), nullptr);
    EXPECT_EQ(opened->GetFailureActions()->cActions, 1u);
    EXPECT_EQ(opened->GetDisplayName(), L"Together");
    EXPECT_EQ(opened->GetStartType(), static_cast<DWORD>(SERVICE_DISABLED));
}

// A size question and the fill that follows it on the same handle cost one
// exchange with the manager (opening a service and reading all it has costs
// four: the open, the configuration, the status, and the seven levels asked
// at once), and never answer from before a change made through the handle
// meanwhile (at any level), or from more than a second before.
TEST_F(ScmTest, ASizeQuestionAndItsFillCostOneExchange) {
    Ref<CService> svc = Create("kept");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(svc->SetDescription(L"first"));
    SC_ACTION restart[] = {{SC_ACTION_RESTART, 5000}};
    ASSERT_TRUE(svc->SetFailureActions(60, nullptr, L"/bin/true", 1, restart));
    // The counter runs on over all calls of this process, so what counts is the difference between
    // two readings.
    uint64_t before = platform::scm::ClientExchanges();
    Ref<CService> opened = manager.OpenService(L"kept", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(opened);
    EXPECT_EQ(platform::scm::ClientExchanges() - before, 4u);
    // Each level read from its own answer.
    EXPECT_EQ(opened->GetDescription(), L"first");
    EXPECT_FALSE(opened->IsDelayedAutoStart());
    ASSERT_NE(opened->GetFailureActions(), nullptr);
    EXPECT_EQ(opened->GetFailureActions()->cActions, 1u);
    EXPECT_STREQ(opened->GetFailureActions()->lpCommand, L"/bin/true");

    SC_HANDLE h = svc->GetHandle();
    // The description as a caller reads it: its size, then a buffer of it.
    auto describe = [&](DWORD* exchanges) {
        // The counter is read around both calls, so the size question and the fill are counted
        // together. The result starts as "?", which stays if either step fails and equals none of
        // the expected texts.
        uint64_t start = platform::scm::ClientExchanges();
        DWORD needed = 0;
        std::wstring text = L"?";
        if (!QueryServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            std::vector<BYTE> buffer(needed);
            // The text is copied out of the buffer here, before the buffer goes away with the
            // block.
            if (QueryServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed))
                text = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription;
        }
        *exchanges = static_cast<DWORD>(platform::scm::ClientExchanges() - start);
        return text;
    };
    DWORD exchanges = 0;
    EXPECT_EQ(describe(&exchanges), L"first");
    // The size question went to the manager and the fill was answered from what it brought back;
    // without that the count would be 2.
    EXPECT_EQ(exchanges, 1u);

    // The step runs after the size question and before the fill, just when an old answer could be
    // handed out.
    struct Between {
        const char* what;
        std::function<void()> step;
        const wchar_t* expected;
    };
    // A second handle to the same service. A change through it reaches the manager without passing
    // through h, whose kept answer then is out of date.
    Ref<CService> other = manager.OpenService(L"kept", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(other);
    const Between cases[] = {
        {"a change through the same handle", [&] { ASSERT_TRUE(svc->SetDescription(L"second")); }, L"second"},
        {"a change of another level through the handle",
         [&] {
             // The other handle makes the text "third" while h still keeps "second". The next line
             // touches a different level through h's own object, and that has to drop the kept
             // description too, or the fill would return "second".
             ASSERT_TRUE(other->SetDescription(L"third"));
             // Delayed start is off already, so this sets the value it had; the kept answers must
             // go even so.
             ASSERT_TRUE(svc->SetDelayedAutoStart(0));
         },
         L"third"},
        {"a change elsewhere after a second",
         [&] {
             ASSERT_TRUE(other->SetDescription(L"fourth"));
             // Kept answers may be up to a second old, so 1100 ms is past that limit with 100 ms
             // to spare. After a shorter sleep the fill could still give "third".
             std::this_thread::sleep_for(std::chrono::milliseconds(1100));
         },
         L"fourth"},
    };
    for (const Between& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD needed = 0;
        ASSERT_FALSE(QueryServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        c.step();
        // The fill asks the manager again; a longer text asks for more.
        std::vector<BYTE> buffer(needed);
        // The buffer was sized for the text before the step. From "first" to "second" the text
        // grows from 5 to 6 characters, so the fill fails and needed holds the new size; from
        // "second" to "third" it shrinks and the first fill succeeds.
        if (!QueryServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed)) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
            buffer.resize(needed);
            ASSERT_TRUE(QueryServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed));
        }
        EXPECT_STREQ(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription, c.expected);
    }
}

TEST_F(ScmTest, EnumerationComesInPartsWhenTheBufferIsShort) {
    // Created out of order, so that the order e1 to e3 found below comes from the enumeration and
    // not from the creation.
    for (const char* n : {"e3", "e1", "e2"}) ASSERT_TRUE(Create(n));
    DWORD needed = 0, count = 0, resume = 0;
    // Here a short buffer gives ERROR_MORE_DATA, not ERROR_INSUFFICIENT_BUFFER as in the
    // configuration queries. No entry was delivered, so the resume point still stands at the
    // beginning for the loop below.
    EXPECT_FALSE(EnumServicesStatusExW(manager.GetHandle(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                       nullptr, 0, &needed, &count, &resume, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(count, 0u);
    // Room for about one entry: the rest follows from the resume point.
    std::vector<BYTE> buf(needed / 2);
    std::vector<std::wstring> names;
    // The three entries are about equally large, so half the total holds one and a half of them:
    // one fits a round and three rounds do. The bound of 5 ends the loop should the resume point
    // fail to move on.
    for (int round = 0; round < 5; ++round) {
        // The resume point goes in and comes out of each call; it has to be passed on unchanged
        // for the next part to begin where this one ended.
        BOOL ok = EnumServicesStatusExW(manager.GetHandle(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                        buf.data(), static_cast<DWORD>(buf.size()), &needed, &count, &resume, nullptr);
        auto* e = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
        for (DWORD i = 0; i < count; ++i) {
            // The name is copied, as the next round writes over the buffer it points into.
            names.push_back(e[i].lpServiceName);
            EXPECT_EQ(e[i].ServiceStatusProcess.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        }
        if (ok) break;
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], L"e1");
    EXPECT_EQ(names[2], L"e3");
    // A null group means services of any group, an empty one those that belong to none. None has
    // been started, so no service is active, and all three are inactive and without a group.
    EXPECT_EQ(manager.EnumServices(nullptr, SERVICE_WIN32, SERVICE_ACTIVE).GetCount(), 0u);
    EXPECT_EQ(manager.EnumServices(L"", SERVICE_WIN32, SERVICE_INACTIVE).GetCount(), 3u);
}

TEST(ServiceHost, DispatcherOutsideTheManagerFailsWith1063) {
    TempRoot root;
    // Cleared first, since a variable inherited from the surroundings would make the process look
    // like a service.
    unsetenv(platform::kScmChannelVariable);
    // The entry of two nulls ends the table; the dispatcher has no other way to know its length.
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"x"), [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    // A variable naming a descriptor that is no socket is no channel either.
    setenv(platform::kScmChannelVariable, "0", 1);
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    // The environment belongs to the whole process, so the variable is taken out again before the
    // next call and the tests that follow.
    unsetenv(platform::kScmChannelVariable);
    // Without a channel to the manager there is nothing to register with, so the result is a null
    // handle, which is also what SetServiceStatus has to refuse below.
    EXPECT_EQ(RegisterServiceCtrlHandlerW(L"x", [](DWORD) {}), nullptr);
    SERVICE_STATUS st = {};
    EXPECT_FALSE(SetServiceStatus(nullptr, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

namespace {

class NamedService : public CSimpleService {
public:
    // The service name is fixed here; the registry path and the display name expected below derive
    // from it.
    NamedService(const wchar_t* path) : CSimpleService(L"named", path) {}
    DWORD Run(DWORD, LPWSTR*) override { return 0; }
};

}  // namespace

// A path without spaces stays bare and one with a space gets quotes. One that starts with a quote
// is taken as a finished command line, arguments included, and is not quoted again.
TEST(ServiceHost, ProgramPathIsQuotedOnlyWhenItNeedsIt) {
    struct Row {
        const wchar_t* path;
        const wchar_t* commandLine;
    } rows[] = {
        {L"/opt/kv/runner", L"/opt/kv/runner"},
        {L"/opt/my kv/runner", L"\"/opt/my kv/runner\""},
        {L"\"/opt/my kv/runner\" -r", L"\"/opt/my kv/runner\" -r"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(platform::text::ToUtf8(r.path));
        NamedService s(r.path);
        EXPECT_EQ(s.GetCommandLine(), r.commandLine);
        EXPECT_EQ(s.GetRegistryPath(), L"SYSTEM\\CurrentControlSet\\Services\\named");
        // No display name was given, so the service name stands in for it.
        EXPECT_EQ(s.GetDisplayName(), L"named");
        EXPECT_EQ(s.GetStartType(), static_cast<DWORD>(SERVICE_DEMAND_START));
        // Each pass builds a new service, and the object that exists at the moment is the
        // instance. After the loop the last one is destroyed, and the instance has to be null
        // rather than point to it.
        EXPECT_EQ(CServiceImpl<CSimpleService>::GetInstance(), &s);
    }
    EXPECT_EQ(CServiceImpl<CSimpleService>::GetInstance(), nullptr);
}

TEST(ServiceHost, FailedReportClearsRunningAndReportsStopPendingOnce) {
    // Outside the manager every report fails: running drops.
    NamedService s(L"/x");
    // The state asked for is running, but as its report fails the object must not claim it: it
    // ends up as stop pending, which the checks below read back.
    EXPECT_FALSE(s.SetStatus(SERVICE_RUNNING, 0, 0, 0, 0));
    EXPECT_FALSE(s.IsRunning());
    EXPECT_EQ(s.GetCurrentState(), static_cast<DWORD>(SERVICE_STOP_PENDING));
}

TEST_F(ScmTest, AdministratorVerbs) {
    ASSERT_TRUE(Create("verb"));
    std::string scmd = std::string(KV_BIN_DIR) + "/scmd";
    // Runs scmd through the shell and returns its exit code, or -1 if it did not end normally. The
    // error stream is joined to the output so that messages can be checked, and out is emptied
    // first, so it holds just the latest command's text.
    auto run = [&](const std::string& args, std::string* out) {
        std::string cmd = scmd + " " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        out->clear();
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
        // Called after the output has been read to its end, so the command cannot hang on a full
        // pipe. The result is a wait status, from which the exit code still has to be taken.
        int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(run("start verb a b", &out), 0) << out;
    Ref<CService> svc = manager.OpenService(L"verb", SERVICE_ALL_ACCESS, SERVICE_READ);
    // Pausing needs a running service, so the test waits for that state before it goes on.
    ASSERT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(run("pause verb", &out), 0) << out;
    EXPECT_EQ(run("continue verb", &out), 0) << out;
    EXPECT_EQ(run("list", &out), 0) << out;
    EXPECT_NE(out.find("verb"), std::string::npos);
    // The service was paused and continued just before, and the list must show it running again by
    // the time the continue command has ended.
    EXPECT_NE(out.find("running"), std::string::npos) << out;
    EXPECT_EQ(run("stop verb", &out), 0) << out;
    // The start type: disabled refuses a start, auto is kept for the next
    // start of the manager; anything else is bad usage.
    struct Setting {
        // The codes used in this test: 0 for done, 1 when the request was refused or failed, 2 for
        // bad usage.
        const char* args;
        int code;
        // The start type after the command. The two rows of bad usage expect what the row before
        // them left, SERVICE_DEMAND_START, so they have to stay behind it.
        DWORD startType;
    } settings[] = {
        {"config verb start=disabled", 0, SERVICE_DISABLED},
        {"config verb start=auto", 0, SERVICE_AUTO_START},
        {"config verb start=demand", 0, SERVICE_DEMAND_START},
        {"config verb start=boot", 2, SERVICE_DEMAND_START},
        {"config verb", 2, SERVICE_DEMAND_START},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.args);
        EXPECT_EQ(run(setting.args, &out), setting.code) << out;
        // Opened anew for each row, so the start type is the stored one and not what svc read
        // earlier.
        Ref<CService> fresh = manager.OpenService(L"verb", SERVICE_ALL_ACCESS, SERVICE_READ);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->GetStartType(), setting.startType);
    }
    EXPECT_EQ(run("config verb start=disabled", &out), 0) << out;
    // Error 1058 is ERROR_SERVICE_DISABLED. The usage was right and the manager refused, hence
    // code 1 and not 2.
    EXPECT_EQ(run("start verb", &out), 1);
    EXPECT_NE(out.find("error 1058"), std::string::npos) << out;
    EXPECT_EQ(run("config nosuch start=auto", &out), 1);
    EXPECT_EQ(run("query nosuch", &out), 1);
    EXPECT_NE(out.find("1060: The specified service does not exist as an installed service."), std::string::npos)
        << out;
    EXPECT_EQ(run("bogus", &out), 2);
}

// A list longer than the client's first buffer (64 KB) is printed whole,
// every service once: 60 services whose names take about 1.6 KB each.
TEST_F(ScmTest, ListLongerThanOneAnswer) {
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        char prefix[16];
        snprintf(prefix, sizeof prefix, "long%02d-", i);
        // Each name has 7 + 200 = 207 characters. With its null, at 4 bytes a character, that is
        // 832 bytes; two such texts make 1,664, and 60 services 99,840 bytes, well over the 65,536
        // of the first buffer.
        names.push_back(prefix + std::string(200, 'x'));
        ASSERT_TRUE(Create(names.back())) << i;
    }
    std::string out = ToolOutput(std::string(KV_BIN_DIR) + "/scmd list 2>&1; echo \"exit $?\"");
    // The shell adds the exit code as a last line, and "exit 0" with its line end is 7 characters
    // long.
    EXPECT_EQ(out.substr(out.size() - 7), "exit 0\n") << out;
    for (const std::string& name : names) {
        // The space behind the name ties the match to the name column: a display name ends its
        // line, so a line break follows it and it is not counted as a second find.
        size_t first = out.find(name + " ");
        EXPECT_NE(first, std::string::npos) << name;
        if (first != std::string::npos) {
            EXPECT_EQ(out.find(name + " ", first + 1), std::string::npos) << name;
        }
    }
}

// `scmd list` prints, in name order, one line per service as the
// enumeration reports it: name, state, pid, exit code and display name (in
// UTF-8); without a daemon it prints why and ends with status 1.
TEST_F(ScmTest, ListPrintsEveryServiceAsTheEnumerationReportsIt) {
    Ref<CService> up = Create("listed-up");
    ASSERT_TRUE(up);
    ASSERT_TRUE(up->Start(0, nullptr)) << GetLastError();
    ASSERT_EQ(WaitState(*up, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // The capital letters test the order, as in plain byte order "Listed-Idle" would come before
    // "a-first". The accents and the check mark in the display name test the conversion to UTF-8.
    Ref<CService> idle = manager.CreateService(L"Listed-Idle", L"Idle \u00e9t\u00e9 \u2713", SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               ImagePath("Listed-Idle").c_str(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
    ASSERT_TRUE(idle);
    ASSERT_TRUE(Create("a-first"));

    DWORD needed = 0, count = 0, resume = 0;
    std::vector<BYTE> buf(64 * 1024);
    // Asked while listed-up is already running and before the tool is called, so its pid is the
    // same in both listings. 64 KB takes the three services in one answer.
    ASSERT_TRUE(EnumServicesStatusExW(manager.GetHandle(), SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_STATE_ALL,
                                      buf.data(), static_cast<DWORD>(buf.size()), &needed, &count, &resume, nullptr));
    ASSERT_EQ(count, 3u);
    // Indexed by the state number, from SERVICE_STOPPED = 1 to SERVICE_PAUSED = 7. The first entry
    // serves any number outside that range.
    const char* const states[] = {"?",       "stopped",          "start-pending", "stop-pending",
                                  "running", "continue-pending", "pause-pending", "paused"};
    std::string expected;
    auto* e = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
        const SERVICE_STATUS_PROCESS& st = e[i].ServiceStatusProcess;
        char line[1024];
        // The columns are padded on the right: "listed-up" has 9 characters, so 15 spaces fill it
        // to 24 and one more separates it from the state.
        snprintf(line, sizeof line, "%-24s %-16s pid %-7u exit %-5u %s\n",
                 platform::text::ToUtf8(e[i].lpServiceName).c_str(), states[st.dwCurrentState <= 7 ? st.dwCurrentState : 0],
                 st.dwProcessId, st.dwWin32ExitCode, platform::text::ToUtf8(e[i].lpDisplayName).c_str());
        expected += line;
    }
    // What it says is also what the lines are made of.
    EXPECT_EQ(platform::text::ToUtf8(e[0].lpServiceName), "a-first");
    EXPECT_EQ(platform::text::ToUtf8(e[2].lpServiceName), "listed-up");
    // Compared with text written out by hand, so an error shared by the enumeration and the tool
    // does not pass unseen. The bytes are the UTF-8 form of the accented letters and the check
    // mark.
    EXPECT_NE(expected.find("Listed-Idle              stopped          pid 0       exit 0     "
                            "Idle \xc3\xa9t\xc3\xa9 \xe2\x9c\x93\n"),
              std::string::npos)
        << expected;
    // The line is checked up to the pid, which differs from run to run.
    EXPECT_NE(expected.find("listed-up                running          pid "), std::string::npos) << expected;

    std::string scmd = std::string(KV_BIN_DIR) + "/scmd";
    EXPECT_EQ(ToolOutput(scmd + " list 2>&1; echo \"exit $?\""), expected + "exit 0\n");
    // The same again: the first command's connection, gone, left nothing
    // behind that changes the listing.
    EXPECT_EQ(ToolOutput(scmd + " list 2>&1; echo \"exit $?\""), expected + "exit 0\n");

    // This folder is not created, so no manager can be serving it.
    std::string nowhere = root / "nowhere";
    // The variable is set for this one command only; the test's own manager and environment are
    // left as they are.
    EXPECT_EQ(ToolOutput("KESTREVANE_ROOT=" + nowhere + " " + scmd + " list 2>&1; echo \"exit $?\""),
              "scmd: connect failed: error 1722: The RPC server is unavailable.\n"
              "scmd: no service manager (scmd) serves the state root '" + nowhere + "' named by KESTREVANE_ROOT.\n"
              "scmd: set KESTREVANE_ROOT to the state root of the manager to ask (scripts/run.sh uses run/root in its "
              "tree), or start one there with 'scmd' as root.\nexit 1\n");

    ASSERT_TRUE(up->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000)) << GetLastError();
}

// Requests on a connection are answered in order and its handles are
// numbered from kFirstHandle as they are opened, so a client may send
// requests on a handle together with the request that opens it (as
// `scmd list` does) and knows the ids before any reply.
TEST_F(ScmTest, RequestsMayNameAHandleBeforeItsOpenIsAnswered) {
    ASSERT_TRUE(Create("piped"));
    using platform::scm::Message;
    using platform::scm::Op;
    // The test speaks the protocol itself here, so that it decides when to send and when to read.
    int fd = platform::scm::ConnectToManager();
    ASSERT_GE(fd, 0);
    Message open(Op::OpenManager), list(Op::Enumerate), second(Op::OpenManager), query(Op::OpenService);
    open.PutU32(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    // Names the handle that the open request before it will create, although no reply has been
    // read yet.
    list.PutU32(platform::scm::kFirstHandle);
    list.PutU32(SERVICE_TYPE_ALL);
    list.PutU32(SERVICE_STATE_ALL);
    list.PutU32(0);
    list.PutText(L"");
    second.PutU32(SC_MANAGER_CONNECT);
    // The enumeration opens no handle, so the second manager handle gets the next number,
    // kFirstHandle + 1, and the service opened through it kFirstHandle + 2.
    query.PutU32(platform::scm::kFirstHandle + 1);
    query.PutText(L"piped");
    query.PutU32(SERVICE_QUERY_STATUS);
    ASSERT_TRUE(platform::scm::SendFrames(fd, {&open, &list, &second, &query}));

    Message reply;
    ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000));
    // A reply begins with an error code, 0 for success; for an open request the number of the new
    // handle follows.
    EXPECT_EQ(reply.GetU32(), 0u);
    EXPECT_EQ(reply.GetU32(), platform::scm::kFirstHandle);
    ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000));
    EXPECT_EQ(reply.GetU32(), 0u);
    EXPECT_EQ(reply.GetU32(), 1u);  // one service
    EXPECT_EQ(reply.GetText(), L"piped");
    ASSERT_TRUE(reply.Ok());
    ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000));
    EXPECT_EQ(reply.GetU32(), 0u);
    EXPECT_EQ(reply.GetU32(), platform::scm::kFirstHandle + 1);
    ASSERT_TRUE(platform::scm::ReceiveFrame(fd, &reply, 10000));
    EXPECT_EQ(reply.GetU32(), 0u);
    // Manager and service handles share one numbering, so this service handle follows directly on
    // the second manager handle.
    EXPECT_EQ(reply.GetU32(), platform::scm::kFirstHandle + 2);
    EXPECT_TRUE(reply.Ok());
    close(fd);
}

TEST_F(ScmTest, EventFromAnotherAccountIsHandedToTheManager) {
    // Others may enter the folder but not write to it, so the second event cannot be written by
    // its sender and has to go through the manager.
    chmod(root.Path().c_str(), 0755);
    // The log exists and belongs to root, as on a real host.
    HANDLE own = RegisterEventSourceW(nullptr, L"KvHandOff");
    LPCWSTR first[] = {L"from root"};
    ASSERT_TRUE(ReportEventW(own, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, first, nullptr));
    DeregisterEventSource(own);
    // A child process is used because giving up root cannot be taken back; the test itself goes on
    // as root.
    pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, as after setuid the process no longer has the right to do
        // it. The codes 10, 11 and 12 tell the parent which step failed, and _exit leaves out the
        // exit handlers and buffers copied from the parent.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        HANDLE h = RegisterEventSourceW(nullptr, L"KvHandOff");
        if (!h) _exit(11);
        LPCWSTR strings[] = {L"from nobody"};
        // 3 is the category and 42 the event id, which is looked for in the log line below.
        if (!ReportEventW(h, EVENTLOG_WARNING_TYPE, 3, 42, nullptr, 1, 0, strings, nullptr)) _exit(12);
        DeregisterEventSource(h);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = ReadFile("eventlog/Application.jsonl");
    size_t at = log.find("from nobody");
    ASSERT_NE(at, std::string::npos) << log;
    // Cuts out the one line with the event: it starts behind the last line break before the text.
    // If there is none, rfind gives npos, and npos + 1 wraps to 0, the start of the log.
    std::string line = log.substr(log.rfind('\n', at) + 1);
    line = line.substr(0, line.find('\n'));
    // Written with the sender's identity, not the manager's.
    PSID sid = platform::SidFromUid(65534);
    LPWSTR text = nullptr;
    // Allocates the text, which like the SID has to be given back with LocalFree.
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    EXPECT_NE(line.find("\"user\":\"" + platform::text::ToUtf8(text) + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"id\":42"), std::string::npos) << line;
    LocalFree(text);
    LocalFree(sid);
}

// A closed service handle is refused, not read (the sanitizer build shows a
// read of freed memory).
TEST_F(ScmTest, ClosedServiceHandlesAreRefused) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    ASSERT_TRUE(CloseServiceHandle(scm));
    // Cleared so that the error checked next must come from the second close and is not an old
    // one.
    SetLastError(0);
    EXPECT_FALSE(CloseServiceHandle(scm));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // No service "cfg" exists in this test, so a handle taken as good would lead to a different
    // error. ERROR_INVALID_HANDLE shows that the handle itself was refused.
    EXPECT_EQ(OpenServiceW(scm, L"cfg", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
