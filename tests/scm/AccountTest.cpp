// Services under another account: the log-on-as-service right, the password
// check and where the password is kept.
#include <pwd.h>
#include <sys/stat.h>

#include <optional>

#include "Framework/Debug.h"
#include "platform/registry.h"
#include "tests/scm/ScmTestSupport.h"
#include "tests/support/Users.h"

// A local user made for the test (unique name and a password) and a private
// PAM service without the failure delay, both in place before scmd starts.
class ScmAccountTest : public ScmTest {
protected:
    // Making a user needs root, so for anyone else the test is skipped before anything is created.
    // GoogleTest calls TearDown after a skip too; the resets there then find empty optionals and
    // do nothing.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        made.emplace("s", kvtest::UserSpec().Password("Good-Pass-1"));
        // A fatal failure here leaves SetUp at once and keeps the test body from running with no
        // usable account.
        ASSERT_TRUE(made->Ok());
        user = made->name;
        pam.emplace();
        // The service writes its trace into the root as that user.
        chmod(root.Path().c_str(), 0777);
        ScmTest::SetUp();
    }
    // Undone in the reverse order of SetUp: the base class goes first, so the account and the PAM
    // service still exist while it does its work.
    void TearDown() override {
        ScmTest::TearDown();
        pam.reset();
        made.reset();
    }
    // The service functions take wide text, while the traces are compared in UTF-8; so the name is
    // kept in UTF-8 and widened on demand.
    std::wstring WUser() const { return platform::text::FromUtf8(user); }

    // Optional, so that the user is made after the root check in SetUp and not with the fixture
    // object, and removed at a chosen point of TearDown. The PAM service below is held the same
    // way.
    std::optional<kvtest::TempUser> made;
    std::optional<kvtest::NoDelayPam> pam;
    std::string user;
};

// Both services are made with the plain CreateServiceW, which stores an account as given. A
// missing right and a missing user therefore show up at the start, and both give the same error.
TEST_F(ScmAccountTest, AccountWithoutTheRightCannotStart) {
    // Created without account preparation: the right is missing.
    SC_HANDLE h = CreateServiceW(manager.GetHandle(), L"norights", nullptr, SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 ImagePath("norights").c_str(), nullptr, nullptr, nullptr, WUser().c_str(), nullptr);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_FALSE(StartServiceW(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_LOGON_FAILED));
    CloseServiceHandle(h);
    // An account that does not exist at all.
    h = CreateServiceW(manager.GetHandle(), L"nobodyhere", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ImagePath("nobodyhere").c_str(), nullptr, nullptr,
                       nullptr, L"no-such-user-kv", nullptr);
    // The unknown name is accepted here. The CService way of creating refuses the same name, as
    // UnknownAccountIsLoggedWithTheLookupsOwnError shows.
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(StartServiceW(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_LOGON_FAILED));
    CloseServiceHandle(h);
}

// Takes one service through its whole life under the test's user: created through the manager
// object, started, stopped, its password looked for on disk and in the registry, and at last
// started with a wrong password.
TEST_F(ScmAccountTest, PreparedAccountRunsTheServiceWithItsPassword) {
    // The prefix ".\" stands for the local computer. It is given here to see it removed from the
    // stored name.
    std::wstring account = L".\\" + WUser();
    Ref<CService> svc = manager.CreateService(L"asuser", L"As user", SERVICE_ALL_ACCESS,
                                              SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ImagePath("asuser").c_str(),
                                              nullptr, nullptr, nullptr, account.c_str(), L"Good-Pass-1");
    ASSERT_TRUE(svc) << GetLastError();
    // The leading ".\" is gone and the interactive bit dropped.
    EXPECT_EQ(svc->GetServiceStartName(), WUser().c_str());
    EXPECT_EQ(svc->GetServiceType(), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    // The start succeeds where the test above fails because manager.CreateService also prepares
    // the account, which the plain CreateServiceW does not.
    ASSERT_TRUE(svc->Start(0, nullptr)) << GetLastError() << ReadFile("scmd.log");
    SERVICE_STATUS_PROCESS st = WaitState(*svc, SERVICE_RUNNING);
    ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // The service itself writes this line, so it shows the identity and the folder its process
    // really got, not what the manager believes.
    EXPECT_TRUE(WaitTrace("asuser", "main user=" + user + " cwd=/"));
    // The service has to be stopped before the last part of the test: a start of a running service
    // would be refused for that reason and the password would not come into it.
    EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));

    // The password is only in the root-only secrets folder.
    struct stat dir, file;
    ASSERT_EQ(stat((root / "secrets").c_str(), &dir), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions: 0700
    // lets the owner alone enter the folder.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    // The file is named after the service, not after the account.
    ASSERT_EQ(stat((root / "secrets/service-asuser").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\asuser", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The number of values is not asked for; the loop ends at the first index that RegEnumValueW
    // does not answer with success.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Both lengths go in as the room there is and come back as the room used, so they are set
        // afresh for each value. The name's is in characters, the data's in bytes.
        DWORD nameLen = 256, size = 4096, type = 0;
        BYTE data[4096];
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        // The data is viewed as wide text whatever its type, so the password would be found in any
        // kind of value. With the 4-byte wchar_t of Linux its 11 characters fill 44 bytes, and 44
        // / 4 gives the length again.
        std::wstring text(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t));
        EXPECT_EQ(text.find(L"Good-Pass-1"), std::wstring::npos) << platform::text::ToUtf8(name);
    }
    RegCloseKey(key);

    // A wrong password: 1069.
    ASSERT_TRUE(svc->ChangeConfig(nullptr, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                  nullptr, nullptr, L"Bad-Pass-2"));
    // ChangeConfig took the wrong password without complaint: it is checked when the service
    // starts, not when it is stored.
    EXPECT_FALSE(svc->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_LOGON_FAILED));
}

// Every row asks for the interactive bit, and the type column shows who keeps it: LocalSystem
// does, the two NT Authority accounts lose it. Case, a leading ".\" and the space in the name make
// no difference to the stored form.
TEST_F(ScmTest, BuiltInAccountNamesAreNormalised) {
    struct Row {
        const wchar_t* given;
        const wchar_t* stored;
        DWORD type;
    } rows[] = {
        {L"LOCALSYSTEM", L"LocalSystem", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS},
        {L".\\LocalSystem", L"LocalSystem", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS},
        {L"nt authority\\NETWORK SERVICE", L"NT Authority\\NetworkService", SERVICE_WIN32_OWN_PROCESS},
        {L"NT AUTHORITY\\LOCAL SERVICE", L"NT Authority\\LocalService", SERVICE_WIN32_OWN_PROCESS},
    };
    // Numbers the services acct0 to acct3 in row order. The part after the loop opens acct2, the
    // network service row, so moving rows changes what it tests.
    int i = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(platform::text::ToUtf8(r.given));
        std::wstring name = L"acct" + std::to_wstring(i++);
        TString<wchar_t> account(r.given), password(L"secret");
        Ref<CService> svc = manager.CreateService(name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                  SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                  ImagePath("x").c_str(), nullptr, nullptr, nullptr, r.given, L"pw");
        ASSERT_TRUE(svc) << GetLastError();
        EXPECT_EQ(svc->GetServiceStartName(), r.stored);
        EXPECT_EQ(svc->GetServiceType(), r.type);
        struct stat st;
        // The stat has to fail: a password was passed for each of these accounts, and yet no
        // secret file may exist for it.
        EXPECT_NE(stat((root / ("secrets/service-" + platform::text::ToUtf8(name))).c_str(), &st), 0);
    }
    // The network service account runs as its configured user.
    chmod(root.Path().c_str(), 0777);
    Ref<CService> net = manager.OpenService(L"acct2", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(net->Start(0, nullptr)) << GetLastError();
    // The trace is looked up under "x" and not "acct2", since all rows were created with the image
    // path for "x".
    EXPECT_TRUE(WaitTrace("x", "main user=nobody"));
    EXPECT_EQ(WaitState(*net, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(net->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
}

// The CService way of creating looks the account up first, so an unknown one fails there with 1332
// and no service is made.
TEST_F(ScmTest, UnknownAccountIsLoggedWithTheLookupsOwnError) {
    std::string logPath = root / "debug.log";
    Debug::Open(logPath.c_str(), false);
    // A last error left over from elsewhere must not show up in the line.
    SetLastError(ERROR_FILE_NOT_FOUND);
    Ref<CService> svc = manager.CreateService(L"ghost", L"ghost", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ImagePath("ghost").c_str(),
                                              nullptr, nullptr, nullptr, L"no-such-user-kv", nullptr);
    // The log is closed before it is read. The last error is checked after this call, so closing
    // must leave it as the failed creation set it.
    Debug::Close();
    EXPECT_FALSE(svc);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    std::string log = ReadFile("debug.log");
    EXPECT_NE(log.find("Unable to create the service 'ghost' due to the error 'No mapping between account names and "
                       "security IDs was done."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(1332)"), std::string::npos) << log;
    // Nothing of the refused service may remain in the manager.
    EXPECT_FALSE(manager.OpenService(L"ghost", SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS));
}

TEST_F(ScmTest, BuiltInAccountIgnoresAStoredPassword) {
    // A password kept from an earlier account (a change to a built-in
    // account passes none, so the old one stays) must not stop the start:
    // the built-in accounts have no password to check.
    chmod(root.Path().c_str(), 0777);
    // Made with the plain function on purpose: manager.CreateService keeps no password for a
    // built-in account, as the test of the account names shows, so there would be nothing left
    // over to ignore.
    SC_HANDLE h = CreateServiceW(manager.GetHandle(), L"stalepw", nullptr, SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 ImagePath("stalepw").c_str(), nullptr, nullptr, nullptr,
                                 L"NT Authority\\NetworkService", L"left-over");
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_TRUE(StartServiceW(h, 0, nullptr)) << GetLastError();
    // A second handle to the same service, as WaitState and Control work on a CService; h stays
    // open until the end.
    Ref<CService> svc = manager.OpenService(L"stalepw", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(svc);
    EXPECT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(WaitTrace("stalepw", "main user=nobody"));
    EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
    CloseServiceHandle(h);
}
