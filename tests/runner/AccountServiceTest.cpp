// A runner service under an ordinary account (the built-in LocalService
// account, which is the configured ordinary user): it may not write beside
// the program, so its log goes where that account may write, the service's
// output file, instead of nowhere.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Framework/System/Win32/Service.h"
#include "platform/scm.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UserProcess.h"
#include "tests/support/Wait.h"

TEST(RunnerAccount, ARunnerUnderAnOrdinaryAccountWritesItsLogWhereItMay) {
    TempRoot root;
    // The ordinary account reaches the program and its definition; the
    // program's folder stays root's.
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    ProgramCopy program{root / "prog"};
    StatusServer server{root / "reports.txt"};
    program.SetServerAddress(server.Address());
    ScmDaemon scm;
    ASSERT_TRUE(scm.Start());
    WriteFile(root / "acct.xml",
              "<Service><Settings><Name>kvtest-account</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs/></Service>");
    RunResult r = program.Run({"-i", root / "acct.xml"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> service = manager.OpenService(L"kvtest-account", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(ChangeServiceConfigW(service->GetHandle(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", nullptr, nullptr))
        << GetLastError();
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError() << ReadFile(root / "scmd.log");
    ASSERT_TRUE(server.WaitReports(1)) << ReadFile(root / "services/kvtest-account.log");
    pid_t pid = static_cast<pid_t>(service->QueryStatus()->Get()->dwProcessId);
    struct stat st = {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "the runner runs as the ordinary account";
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();

    std::string output = ReadFile(root / "services/kvtest-account.log");
    EXPECT_NE(output.find("Cannot write the log file " + program.LogPath("kvtest-account")), std::string::npos)
        << output;
    EXPECT_NE(output.find("Sprocklet Service Starting\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Sprocklet Service Stopping\n"), std::string::npos) << output;
    manager = CServiceManager();
    scm.Stop();
}

// What a service's program is started with (its environment variables and
// parameters) is read by other local users from no file: the public copy of
// the machine's registry leaves it out, while the runner under its ordinary
// account still starts the program with both, from its account's own copy.
TEST(RunnerAccount, OnlyTheServicesAccountReadsItsProgramsEnvironmentAndParameters) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempRoot root;
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    ProgramCopy program{root / "prog"};
    StatusServer server{root / "reports.txt"};
    program.SetServerAddress(server.Address());
    std::string out = root / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    ScmDaemon scm;
    ASSERT_TRUE(scm.Start());
    const std::string parameter = "kv-parameter-6f3a91", secret = "kv-environment-b27c05";
    WriteFile(root / "acct.xml",
              "<Service><Settings><Name>kvtest-private</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
              "<AcceptStop>true</AcceptStop></Settings><Programs><Program Name=\"env\"><Process>"
              "<ProcessPath>/bin/sh</ProcessPath><StartupPath>/tmp</StartupPath><StartupParameters>-c \"echo " +
                  parameter + " &gt; " + out + "/args; env &gt; " + out +
                  "/env; exec sleep 3600\"</StartupParameters><ConsoleApp>true</ConsoleApp></Process>"
                  "<Environment><Variable Name=\"KV_SECRET\" Value=\"" +
                  secret + "\" /></Environment></Program></Programs></Service>");
    RunResult r = program.Run({"-i", root / "acct.xml"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> service = manager.OpenService(L"kvtest-private", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(ChangeServiceConfigW(service->GetHandle(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", nullptr, nullptr))
        << GetLastError();
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError() << ReadFile(root / "scmd.log");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out + "/env").find(secret) != std::string::npos; }, 20000))
        << ReadFile(root / "services/kvtest-private.log");
    EXPECT_NE(ReadFile(out + "/args").find(parameter), std::string::npos);

    // Another local user finds neither in any registry file it may read,
    // nor through the registry; the service's own account reads its key.
    std::string dir = root / "registry";
    auto readers = [&](uid_t uid) {
        return [&, uid](const std::function<void()>&) {
            int found = 0;
            for (const char* name : {"/HKLM.public.db", "/HKLM.account-65534.db", "/HKLM.db"}) {
                std::string bytes = ReadFile(dir + name);
                if (bytes.find(parameter) != std::string::npos || bytes.find(secret) != std::string::npos) found |= 1;
            }
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kvtest-private\\Parameters",
                              0, KEY_READ, &key) != ERROR_SUCCESS)
                return 10;
            DWORD size = 0;
            if (RegQueryValueExW(key, L"Configuration", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) found |= 2;
            RegCloseKey(key);
            return found;
        };
    };
    UserProcess other, own;
    ASSERT_TRUE(other.Start(UserProcess::kNobody - 1, readers(UserProcess::kNobody - 1)));
    EXPECT_EQ(other.Wait(), 0) << "1: the bytes are in a file, 2: the registry gives the definition";
    ASSERT_TRUE(own.Start(UserProcess::kNobody, readers(UserProcess::kNobody)));
    EXPECT_EQ(own.Wait(), 3) << "the account reads its own service's definition";

    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
    // Once no service runs under the account, its copy goes.
    ASSERT_TRUE(manager.DeleteService(service)) << GetLastError();
    service = nullptr;
    struct stat st;
    EXPECT_TRUE(WaitFor([&] { return stat((dir + "/HKLM.account-65534.db").c_str(), &st) != 0; }))
        << "the account's copy outlives its last service";
    manager = CServiceManager();
    scm.Stop();
}
