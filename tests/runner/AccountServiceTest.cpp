// A runner service under an ordinary account (the built-in LocalService
// account, which is the configured ordinary user): it may not write beside
// the program, so its log goes where that account may write, the service's
// output file, instead of nowhere.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Framework/System/Win32/Service.h"
#include "platform/scm.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"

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
