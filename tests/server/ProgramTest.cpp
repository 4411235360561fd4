// The kestrevane program as a service of our own service manager, as the run
// command starts it: it serves HTTPS with its own certificate, which an
// outside client trusts only through the file the server writes for the
// runners; protected methods answer 401 without a logon; and a runner service
// of this computer reports to it over that verified connection.
#include <gtest/gtest.h>

#include <string>

#include "ServerSupport.h"

using namespace server_test;

namespace {

class ProgramTest : public ServerFixture {
protected:
    void TearDown() override {
        program.RunServer({"--uninstall"});
        ServerFixture::TearDown();
    }
};

}  // namespace

TEST_F(ProgramTest, LocalRunnersReportOverTheServersOwnVerifiedTls) {
    program.SetTlsPort("127.0.0.1", 0);
    ASSERT_EQ(program.RunServer({"--install"}).code, 0);
    int port = 0;
    ASSERT_TRUE(WaitFor([&] { return (port = program.ListeningPort()) != 0; }))
        << program.Log() << ReadFile(root / "scmd.log");
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
    std::string trust = program.Path("kestrevane.crt");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(trust); }));
    EXPECT_EQ(Mode(trust), 0644u);
    EXPECT_EQ(Mode(program.Path("Kestrevane.cfg")), 0600u);

    // Trusting the server's certificate: the logon is asked for.
    RunResult protectedCall = RunClient(root / "config", {"call", url, trust, "GetConfig"});
    EXPECT_EQ(protectedCall.out, "http 401\n") << protectedCall.err;
    // Without it the certificate is not trusted.
    RunResult untrusted =
        RunClient(root / "untrusted", {"call", url, "/etc/ssl/certs/ca-certificates.crt", "GetConfig"});
    EXPECT_NE(untrusted.code, 0);
    EXPECT_NE(untrusted.err.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << untrusted.err;

    // A runner service of this computer reports once a second.
    program.SetReportAddress("https://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(program.InstallRunner("reporting-runner"));
    ASSERT_TRUE(manager->OpenService(L"reporting-runner", SERVICE_ALL_ACCESS, SERVICE_READ)->Start(0, nullptr));
    ASSERT_TRUE(WaitFor([&] { return Count(program.AccessLog(), "POST /xmlrpc/kestrevane/ HTTP/1.1\t200") >= 2; }))
        << program.AccessLog() << ReadFile(program.Path("Logs/Sprocklet/reporting-runner.log"));
    manager->OpenService(L"reporting-runner", SERVICE_ALL_ACCESS, SERVICE_READ)
        ->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 30000);
}
