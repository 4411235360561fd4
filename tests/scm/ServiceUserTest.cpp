// Services under an account the test makes (removed at the end): the
// log-on-as-service right decides whether it may run, and the event-log
// sources of a service are written only by that service's processes.
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "Framework/System/Win32/Service.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "tests/scm/ScmTestSupport.h"
#include "tests/support/UserProcess.h"
#include "tests/support/Users.h"

namespace {

std::string SidText(uid_t uid) {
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

// Writes one entry; the last error tells why it was not written.
bool WriteEntry(const std::wstring& source, const wchar_t* text) {
    HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
    if (!h) return false;
    LPCWSTR strings[] = {text};
    BOOL ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, strings, nullptr);
    DWORD e = GetLastError();
    DeregisterEventSource(h);
    SetLastError(e);
    return ok != FALSE;
}

// The lines of a JSON-lines log that hold the text.
std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace

// A local user made for the test, named with this file's own prefix, in
// place before scmd starts and removed after it has stopped.
class ServiceUserTest : public ScmTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        made.emplace("su");
        ASSERT_TRUE(made->Ok());
        user = made->name;
        uid = made->uid;
        // The service writes its trace into the root as that user.
        chmod(root.Path().c_str(), 0777);
        ScmTest::SetUp();
    }
    void TearDown() override {
        ScmTest::TearDown();
        made.reset();
    }
    std::wstring WUser() const { return platform::text::FromUtf8(user); }

    std::string user;
    uid_t uid = 0;
    std::optional<kvtest::TempUser> made;
};

// Without the right to log on as a service the start fails with 1069, and
// the System log and the manager's log say why; once the installer's
// account preparation has granted the right, the service runs as the user.
TEST_F(ServiceUserTest, AnAccountWithoutTheServiceLogonRightIsRefusedUntilTheInstallerGrantsIt) {
    SC_HANDLE h = CreateServiceW(manager.GetHandle(), L"kvright", L"Right test", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 ImagePath("kvright").c_str(), nullptr, nullptr, nullptr, WUser().c_str(), nullptr);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_FALSE(StartServiceW(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_LOGON_FAILED));
    CloseServiceHandle(h);
    EXPECT_EQ(Trace("kvright"), "");  // nothing of it ran

    std::vector<std::string> entries = LinesWith(ReadFile("eventlog/System.jsonl"), "\"id\":7041");
    ASSERT_EQ(entries.size(), 1u) << ReadFile("eventlog/System.jsonl");
    EXPECT_NE(entries[0].find("\"inserts\":[\"Right test\",\"" + user + "\"]"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("\"type\":1,"), std::string::npos) << entries[0];  // an error
    EXPECT_NE(ReadFile("scmd.log").find("kvright: cannot log on as " + user +
                                        ": it lacks the right to log on as a service"),
              std::string::npos)
        << ReadFile("scmd.log");

    // The installer's path: the account is prepared (the right granted)
    // before the manager is told.
    Ref<CService> svc = manager.OpenService(L"kvright", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(svc);
    ASSERT_TRUE(svc->ChangeConfig(nullptr, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                  nullptr, WUser().c_str(), nullptr))
        << GetLastError();
    ASSERT_TRUE(svc->Start(0, nullptr)) << GetLastError() << ReadFile("scmd.log");
    EXPECT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(WaitTrace("kvright", "main user=" + user + " cwd=/"));
    EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
    EXPECT_EQ(LinesWith(ReadFile("eventlog/System.jsonl"), "\"id\":7041").size(), 1u);

    // Services of root and of the built-in service account need no right.
    for (const wchar_t* account : {L"LocalSystem", L"NT AUTHORITY\\LocalService"}) {
        SCOPED_TRACE(platform::text::ToUtf8(account));
        ASSERT_TRUE(ChangeServiceConfigW(svc->GetHandle(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         nullptr, nullptr, nullptr, nullptr, account, nullptr, nullptr));
        ASSERT_TRUE(svc->Start(0, nullptr)) << GetLastError();
        EXPECT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
    }
}

// A source named like a service, in the Application log or registered in a
// log of its own as a runner service's is, takes entries from that service's
// processes only: neither the service's own account outside the service nor
// another user can write under it. Other sources take anybody's entries (to
// each user's share), and every entry names the user who wrote it.
TEST_F(ServiceUserTest, OnlyTheServicesOwnProcessesWriteUnderItsSources) {
    // Root's entries first: the logs exist and are root's, as on a host.
    ASSERT_TRUE(WriteEntry(L"KvOtherSource", L"from root"));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Runners\\kvevlog", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(WriteEntry(L"kvevlog", L"from root"));

    std::wstring account = WUser();
    std::vector<std::string> names = {"kvevapp", "kvevlog"};
    for (const std::string& name : names) {
        std::wstring w = platform::text::FromUtf8(name);
        Ref<CService> svc = manager.CreateService(w.c_str(), w.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                  ImagePath(name, "event").c_str(), nullptr, nullptr, nullptr,
                                                  account.c_str(), nullptr);
        ASSERT_TRUE(svc) << GetLastError();
        ASSERT_TRUE(svc->Start(0, nullptr)) << GetLastError() << ReadFile("scmd.log");
        EXPECT_TRUE(WaitTrace(name, "event own=0 other=0")) << Trace(name) << ReadFile("scmd.log");
    }

    // The same account outside the service, and another user.
    for (uid_t writer : {uid, static_cast<uid_t>(UserProcess::kNobody)}) {
        SCOPED_TRACE(writer);
        UserProcess p;
        ASSERT_TRUE(p.Start(writer, [](const std::function<void()>&) {
            for (const wchar_t* source : {L"kvevapp", L"KVEVAPP", L"kvevlog"}) {
                if (WriteEntry(source, L"forged")) return 1;
                if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
            }
            return WriteEntry(L"KvOtherSource", L"from a user") ? 0 : 3;
        }));
        EXPECT_EQ(p.Wait(), 0) << ReadFile("scmd.log");
    }

    std::string app = ReadFile("eventlog/Application.jsonl"), runners = ReadFile("eventlog/Runners.jsonl");
    EXPECT_EQ((app + runners).find("forged"), std::string::npos) << app << runners;
    std::string userSid = "\"user\":\"" + SidText(uid) + "\"";
    // The services' own entries, each under its source in its log, as the user.
    std::vector<std::string> own = LinesWith(app, "\"source\":\"kvevapp\"");
    ASSERT_EQ(own.size(), 1u) << app;
    EXPECT_NE(own[0].find(userSid), std::string::npos) << own[0];
    own = LinesWith(runners, "from the service");
    ASSERT_EQ(own.size(), 1u) << runners;
    EXPECT_NE(own[0].find("\"source\":\"kvevlog\""), std::string::npos) << own[0];
    EXPECT_NE(own[0].find(userSid), std::string::npos) << own[0];
    // Other sources: the services' and both users' entries, each with its writer.
    std::vector<std::string> other = LinesWith(app, "\"source\":\"KvOtherSource\"");
    EXPECT_EQ(other.size(), 5u) << app;  // root, two services, two users
    EXPECT_EQ(LinesWith(app, "from a user").size(), 2u);
    EXPECT_EQ(LinesWith(app, "\"user\":\"" + SidText(UserProcess::kNobody) + "\"").size(), 1u) << app;

    std::string log = ReadFile("scmd.log");
    EXPECT_NE(log.find("uid " + std::to_string(uid) + " (process "), std::string::npos) << log;
    EXPECT_NE(log.find("from outside the service's processes, refused"), std::string::npos) << log;
    for (const std::string& name : names) {
        std::wstring w = platform::text::FromUtf8(name);
        Ref<CService> svc = manager.OpenService(w.c_str(), SERVICE_ALL_ACCESS, SERVICE_READ);
        ASSERT_TRUE(svc);
        EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
    }
}
