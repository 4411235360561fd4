// The kestrevane program's command line on a temporary root: the options'
// texts and exit codes, installing and removing the server as a service of
// our own service manager (which then runs it), and listing, stopping and
// uninstalling every runner service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/System/Win32/Service.h"
#include "ServerSupport.h"
#include "platform/registry.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"

using namespace server_test;

namespace {

const char kHelp[] =
    "Kestrevane: Central service to maintain Sprocklet state and connections.\n"
    "\n"
    "Kestrevane Options:\n"
    "  --help : Show this help screen.\n"
    "  --install : Install SPKVS service.\n"
    "  --install-disabled : Install SPKVS service disabled, not started.\n"
    "  --uninstall : Uninstall the SPKVS service.\n"
    "Global Sprocklet Service Options:\n"
    "  --list-all : Show all Sprocklet services.\n"
    "  --stop-all : Stop all Sprocklet services.\n"
    "  --uninstall-all : Uninstall all Sprocklet services.\n"
    "\n";

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

class CommandLineTest : public ::testing::Test {
protected:
    void StartManager() {
        ASSERT_TRUE(scm.Start());
        ASSERT_TRUE(manager->Open(nullptr, SC_MANAGER_ALL_ACCESS));
    }
    void TearDown() override { scm.Stop(); }

    Ref<CService> Open(const std::string& name) {
        SetLastError(0);
        return manager->OpenService(Wide(name).GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
    }
    DWORD State(const std::string& name) {
        Ref<CService> service = Open(name);
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service ? service->QueryStatus() : nullptr;
        return status ? status->Get()->dwCurrentState : 0;
    }

    TempRoot root;
    ScmDaemon scm;
    Ref<CServiceManager> manager = new CServiceManager();
    ProgramFolder program{root / "bin"};
};

}  // namespace

TEST_F(CommandLineTest, OptionsTextsAndExitCodes) {
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const Row rows[] = {
        {{"--help"}, 0, kHelp},
        {{"--HELP", "--install"}, 0, kHelp},
        {{"--HeLp"}, 0, kHelp},
        // Started by hand, not by the service manager: the dispatcher returns
        // at once.
        {{}, 1, ""},
        {{"--bogus"}, 1, ""},
        {{"help"}, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args[0]);
        RunResult result = program.RunServer(row.args);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.out, row.out);
    }
    // Installing or removing the server without a service manager says why
    // and fails.
    for (const char* option : {"--install", "--install-disabled", "--uninstall"}) {
        SCOPED_TRACE(option);
        RunResult result = program.RunServer({option});
        EXPECT_EQ(result.code, 1);
        EXPECT_NE(result.err.find("the service SPKVS: error 1722"), std::string::npos) << result.err;
    }
    // Without a service manager the service commands end with the system's
    // code (cut to the exit status's eight bits) before they print anything.
    for (const char* option : {"--list-all", "--STOP-ALL", "--uninstall-all"}) {
        SCOPED_TRACE(option);
        RunResult result = program.RunServer({option});
        EXPECT_EQ(result.code, RPC_S_SERVER_UNAVAILABLE & 0xFF);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(CommandLineTest, InstallRunsTheServerAsAServiceAndUninstallRemovesIt) {
    StartManager();
    program.SetPlainPort(0);
    RunResult install = program.RunServer({"--install"});
    EXPECT_EQ(install.code, 0);
    EXPECT_EQ(install.out, "");

    Ref<CService> service = Open("SPKVS");
    ASSERT_TRUE(service) << ReadFile(root / "scmd.log");
    EXPECT_EQ(Narrow(service->GetBinaryPathName()), program.Server());
    EXPECT_EQ(service->GetStartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(service->GetServiceType(), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(Narrow(service->GetDisplayName()), "Sprocklet - Kestrevane Service");
    EXPECT_EQ(Narrow(service->GetDescription()),
              "Allows remote controlling of Sprocklet and system services. Without this running the Sprocklet GUI "
              "will not function.");
    EXPECT_EQ(Narrow(service->GetServiceStartName()), "LocalSystem");
    const SERVICE_FAILURE_ACTIONSW* failure = service->GetFailureActions();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->dwResetPeriod, 86400u);
    ASSERT_EQ(failure->cActions, 3u);
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART);
        EXPECT_EQ(failure->lpsaActions[i].Delay, 0u);
    }
    EXPECT_TRUE(KeyExists(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sprocklet\\SPKVS"));

    // The service manager runs it: it comes up, writes its log and its files
    // beside the program, and accepts stop but not pause.
    ASSERT_TRUE(WaitFor([&] { return program.Log().find("Up and running") != std::string::npos; }))
        << program.Log() << ReadFile(root / "scmd.log");
    EXPECT_EQ(State("SPKVS"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(Mode(program.Path("Kestrevane.cfg")), 0600u);
    Ref<CService> running = Open("SPKVS");
    EXPECT_TRUE(running->AcceptsStop());
    EXPECT_FALSE(running->AcceptsPauseContinue());

    // Installing again changes nothing and still answers 0.
    EXPECT_EQ(program.RunServer({"--Install"}).code, 0);
    EXPECT_EQ(State("SPKVS"), static_cast<DWORD>(SERVICE_RUNNING));

    // Open handles would keep the deleted service (marked for deletion).
    service = Ref<CService>();
    running = Ref<CService>();
    RunResult uninstall = program.RunServer({"--uninstall"});
    EXPECT_EQ(uninstall.code, 0);
    EXPECT_FALSE(Open("SPKVS"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_FALSE(KeyExists(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sprocklet\\SPKVS"));
    std::string log = program.Log();
    EXPECT_NE(log.find("Shutting down web server"), std::string::npos) << log;
    EXPECT_NE(log.find("Kestrevane Service Stopping"), std::string::npos) << log;
    // Nothing left to remove: still 0.
    EXPECT_EQ(program.RunServer({"--uninstall"}).code, 0);
}

// How a package installs the server: there, but off (not started, and not
// startable) until an administrator makes it automatic.
TEST_F(CommandLineTest, InstallDisabledLeavesTheServerOffUntilItIsEnabled) {
    StartManager();
    program.SetPlainPort(0);
    RunResult install = program.RunServer({"--install-disabled"});
    ASSERT_EQ(install.code, 0) << install.err;
    Ref<CService> service = Open("SPKVS");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->GetStartType(), static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_EQ(State("SPKVS"), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(service->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    EXPECT_TRUE(KeyExists(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sprocklet\\SPKVS"));
    // Installing it again leaves it as it is.
    EXPECT_EQ(program.RunServer({"--install"}).code, 0);
    EXPECT_EQ(Open("SPKVS")->GetStartType(), static_cast<DWORD>(SERVICE_DISABLED));
}

TEST_F(CommandLineTest, ListStopAndUninstallEveryRunnerService) {
    StartManager();
    // Nothing to list yet.
    RunResult empty = program.RunServer({"--list-all"});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "");

    ASSERT_TRUE(program.InstallRunner("runner-b"));
    ASSERT_TRUE(program.InstallRunner("runner-a"));
    ASSERT_TRUE(CreateTestService(manager, "ordinary-svc"));
    ASSERT_TRUE(Open("runner-b")->Start(0, nullptr));
    ASSERT_TRUE(WaitFor([&] { return State("runner-b") == SERVICE_RUNNING; }));

    RunResult list = program.RunServer({"--list-all"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out, "runner-a\nrunner-b\n");

    // A runner that was not running counts as stopped.
    RunResult stop = program.RunServer({"--stop-all"});
    EXPECT_EQ(stop.code, 0);
    EXPECT_EQ(stop.out, "Stopping Service 'runner-a' ... Done.\nStopping Service 'runner-b' ... Done.\n");
    EXPECT_EQ(State("runner-b"), static_cast<DWORD>(SERVICE_STOPPED));

    RunResult uninstall = program.RunServer({"--uninstall-all"});
    EXPECT_EQ(uninstall.code, 0);
    EXPECT_EQ(uninstall.out, "Removing Service 'runner-a' ... Done.\nRemoving Service 'runner-b' ... Done.\n");
    EXPECT_FALSE(Open("runner-a"));
    EXPECT_FALSE(Open("runner-b"));
    EXPECT_TRUE(Open("ordinary-svc"));
    EXPECT_EQ(program.RunServer({"--list-all"}).out, "");
}
