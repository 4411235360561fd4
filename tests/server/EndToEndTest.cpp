// The central server end to end on a temporary root, with the real runner and
// service manager: an outside client (Python's xmlrpc.client over HTTPS,
// checking the server's certificate) installs a runner service, starts it,
// sees the runner's own reports, pauses, resumes, restarts, stops and removes
// it, with the Windows faults of failed controls; an ordinary service is
// listed with its recovery mapping. A client on another computer (a network
// namespace of the test's own) is listed as that computer's but cannot
// replace, update or remove a service of this computer.
//
// The service object here lets every call in (logon comes with its own
// work); everything else is the server's: its main loop, web server,
// dispatcher and registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ServerSupport.h"
#include "tests/server/OtherComputer.h"

using namespace server_test;

namespace {

using EndToEndTest = ServerFixture;
// Its tests with another computer (a network namespace), found before the
// set-up.
using EndToEndFromAnotherComputerTest = WithAnotherComputer<ServerFixture>;

}  // namespace

TEST_F(EndToEndTest, AnOutsideClientRunsARunnerServiceThroughItsWholeLife) {
    program.SetTlsPort("127.0.0.1", 0);
    Ref<CService> ordinary = CreateTestService(manager, "plain-nopause", "nopause");
    ASSERT_TRUE(ordinary);
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 2000}, {SC_ACTION_NONE, 0}, {SC_ACTION_NONE, 0}};
    ASSERT_TRUE(ordinary->SetFailureActions(3600, L"", L"", 3, actions));
    ordinary = Ref<CService>();

    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
    // The runners report to this server and trust the certificate it wrote
    // for them beside the programs.
    program.SetReportAddress("https://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
    WriteFile(program.Path("e2e-runner.xml"), RunnerDefinition("e2e-runner"));

    RunResult client = RunClient(root / "client", {"lifecycle", url, program.Path("kestrevane.crt"),
                                                   program.Path("e2e-runner.xml"), "plain-nopause"});
    EXPECT_EQ(client.code, 0) << client.out << client.err << program.Log()
                              << ReadFile(program.Path("Logs/Sprocklet/e2e-runner.log"));
    EXPECT_NE(client.out.find("ok"), std::string::npos);
    // The runner's reports came in over the verified connection.
    EXPECT_NE(program.AccessLog().find("POST /xmlrpc/kestrevane/ HTTP/1.1\t200"), std::string::npos);
}

// Installs and updates over XML-RPC pass the same check as sprocklet -i,
// with the same texts: a refused definition is fault 13 with the findings
// placed by line and column in the text sent (a bare '&' as well), and
// nothing is installed or changed; the warnings of a definition taken go to
// the server's log.
TEST_F(EndToEndTest, AnInstallOrUpdateTheCheckRefusesIsAFaultWithItsFindings) {
    program.SetPlainPort(0);
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
    WriteFile(program.Path("checked.xml"), RunnerDefinition("checked-runner"));
    RunResult client = RunClient(root / "client", {"refused", url, program.Path("checked.xml")});
    EXPECT_EQ(client.code, 0) << client.out << client.err << program.Log();
    EXPECT_NE(program.Log().find("The definition of 'checked-runner': submitted definition:1:"), std::string::npos)
        << program.Log();
    EXPECT_NE(program.Log().find("warning: <Colour> is not known in <Settings> and is ignored"), std::string::npos);
}

// A string means its text as XML reads it, however it is written (one text,
// CDATA sections, a comment first, inside or last, an instruction,
// references, an attribute on the string): in a name of a control or of a
// listing's filter ("kestrevane-<!-- -->example" is kestrevane-example, not
// kestrevane-, nor the service named by its first half), in a definition
// given to InstallDaemon (stored whole) and in a report's document. A
// string that holds an element is refused, wherever it stands.
TEST_F(EndToEndTest, EveryMethodReadsAStringAsXmlSaysHoweverItIsWritten) {
    program.SetPlainPort(0);
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
    WriteFile(program.Path("written.xml"), RunnerDefinition("kestrevane-example"));
    RunResult client = RunClient(root / "client", {"strings", url, program.Path("written.xml")});
    EXPECT_EQ(client.code, 0) << client.out << client.err << program.Log();
    EXPECT_NE(client.out.find("ok"), std::string::npos) << client.out;
}

// A name means its text as XML reads it in every method that takes one
// (the listings' filters, the status, every control, a report, the
// definition of an install, an update and a removal): blanks beside a
// comment, an instruction or a CDATA section and blanks alone are text, so
// "kestrevane-example<!-- x --> " names no service and nothing acts on
// kestrevane-example; a value without a type is a string; a list of names
// holding a value that is no string is refused naming its parameter.
TEST_F(EndToEndTest, EveryMethodThatTakesANameReadsEachFormOfItAsXmlSays) {
    program.SetPlainPort(0);
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
    WriteFile(program.Path("forms.xml"), RunnerDefinition("kestrevane-example"));
    RunResult client = RunClient(root / "client", {"forms", url, program.Path("forms.xml")});
    EXPECT_EQ(client.code, 0) << client.out << client.err << program.Log();
    EXPECT_NE(client.out.find("ok"), std::string::npos) << client.out;
}

TEST_F(EndToEndFromAnotherComputerTest, AnotherComputerIsListedButNeverTakesTheLocalServicesPlace) {
    OtherComputer& other = Other();
    program.SetPlainPort(0, "*");
    ASSERT_TRUE(CreateTestService(manager, "local-svc"));
    int port = StartServer(false);
    ASSERT_NE(port, 0) << program.Log();
    ASSERT_EQ(Names(), std::vector<std::string>{"local-svc"});

    std::string url = "http://" + other.Here() + ":" + std::to_string(port) + "/xmlrpc/kestrevane/";
    RunResult client = other.Client(root / "remote", {"remote", url, "local-svc"});
    ASSERT_EQ(client.code, 0) << client.out << client.err;

    // Its own service is listed as that computer's, without a handle; this
    // computer's service is still the service manager's, untouched by the
    // impostor's report and leaving.
    EXPECT_EQ(Names(), std::vector<std::string>{"local-svc"});
    TString<wchar_t> there = Wide(other.There());
    auto pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", TStrings<wchar_t>());
    ASSERT_EQ(pairs->GetCount(), 1u);
    Ref<Kestrevane::DaemonWithStatus> local = (*pairs)[0];
    auto farPairs = service->GetDaemonsWithStatus(Call(), Reply(), there, TStrings<wchar_t>());
    ASSERT_EQ(farPairs->GetCount(), 1u);
    Ref<Kestrevane::DaemonWithStatus> far = (*farPairs)[0];
    EXPECT_EQ(Narrow(far->GetDaemon()->GetName()), "far-away");
    EXPECT_EQ(local->GetDaemon()->GetDefinition()->GetSettings()->Type,
              static_cast<uint32_t>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_NE(local->GetStatus()->GetMain()->ProcessId, 99999u);
    EXPECT_EQ(local->GetStatus()->GetState(), 1u);
    EXPECT_EQ(far->GetStatus()->GetMain()->ProcessId, 777u);
    TStrings<wchar_t> servers = service->GetRegisteredServers(Call(), Reply());
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < servers.GetCount(); ++i) keys.push_back(Narrow(servers[i]));
    EXPECT_EQ(keys, (std::vector<std::string>{other.There(), "127.0.0.1"}));

    // A report from this computer about the far service changes nothing.
    Ref<Kestrevane::DaemonStatus> report = new Kestrevane::DaemonStatus();
    report->SetMain(new Kestrevane::ProcessStatus());
    report->GetMain()->ProcessId = 1;
    service->UpdateStatus(Call(), Reply(), L"far-away", report);
    auto farStatus = [&] {
        return service->GetDaemonStatus(Call(), Reply(), there, TStrings<wchar_t>(L"far-away"))
            ->GetAt(0)
            ->GetMain()
            ->ProcessId;
    };
    EXPECT_EQ(farStatus(), 777u);

    // A third computer cannot change or remove what the other registered.
    client = other.Client(root / "intrude", {"intrude", url, other.Third()});
    ASSERT_EQ(client.code, 0) << client.out << client.err;
    EXPECT_EQ(Names(), std::vector<std::string>{"local-svc"});
    EXPECT_EQ(farStatus(), 777u);
    // Its leaving took its own entry with it; the other's stays.
    servers = service->GetRegisteredServers(Call(), Reply());
    keys.clear();
    for (uint32_t i = 0; i < servers.GetCount(); ++i) keys.push_back(Narrow(servers[i]));
    EXPECT_EQ(keys, (std::vector<std::string>{other.There(), "127.0.0.1"}));

    // It leaves: its service and its entry go; this computer's stay.
    client = other.Client(root / "leave", {"leave", url});
    ASSERT_EQ(client.code, 0) << client.out << client.err;
    EXPECT_EQ(Names(), std::vector<std::string>{"local-svc"});
    servers = service->GetRegisteredServers(Call(), Reply());
    ASSERT_EQ(servers.GetCount(), 1u);
    EXPECT_EQ(Narrow(servers[0]), "127.0.0.1");
}
