// The central server's main loop: a changed configuration file and a
// configuration replaced through the remote method each start a new pass
// within two seconds, with the log lines of each step; a new pass starts from
// empty tables but lists the services at once; a port in use ends the
// service; a stop ends the loop within about a second.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ServerSupport.h"

using namespace server_test;

namespace {

class MainLoopTest : public ServerFixture {
protected:
    bool WaitForPasses(size_t passes, int ms = 10000) {
        return WaitFor([&] { return Count(program.Log(), "Up and running") >= passes; }, ms);
    }
};

}  // namespace

TEST_F(MainLoopTest, AChangedFileOrAReplacedConfigurationStartsANewPass) {
    program.SetPlainPort(0);
    // No sessions: nothing refreshes the list within a pass.
    service = new OpenAgentService(program.Server(), false);
    service->StartLoop();
    ASSERT_TRUE(WaitForPasses(1)) << program.Log();
    // The services are listed before the web server takes its first call.
    const char* startLines[] = {"Kestrevane Service Starting",  "Adjusting process privileges",
                                "Opening SCM",                  "Setting up Server in map",
                                "UpLoading inital list of daemons", "Adding xml rpc handler.",
                                "Starting the update thread",   "Up and running"};
    std::string log = program.Log();
    size_t at = 0;
    for (const char* line : startLines) {
        SCOPED_TRACE(line);
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << log;
    }
    EXPECT_TRUE(Names().empty());

    // A service made now is listed at once (a listing reads the service
    // manager's list again when it changed); a change of the file starts a
    // new pass within two seconds, which loads its list at once.
    ASSERT_TRUE(CreateTestService(manager, "made-later"));
    EXPECT_EQ(Names(), std::vector<std::string>{"made-later"});
    auto changed = std::chrono::steady_clock::now();
    WriteFile(program.Path("Kestrevane.cfg"), ReadFile(program.Path("Kestrevane.cfg")) + " ");
    ASSERT_TRUE(
        WaitFor([&] { return program.Log().find("Config has Changed. Reloading.") != std::string::npos; }, 2000))
        << program.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::seconds(2));
    ASSERT_TRUE(WaitForPasses(2)) << program.Log();
    log = program.Log();
    at = log.find("Config has Changed. Reloading.");
    EXPECT_LT(at, log.find("Shutting down web server", at));
    EXPECT_NE(log.find("UpLoading inital list of daemons", log.find("Shutting down web server", at)),
              std::string::npos);
    EXPECT_EQ(Names(), std::vector<std::string>{"made-later"});

    // The configuration replaced through the remote method: written, then a
    // new pass from the file.
    Ref<Kestrevane::Config> config = service->GetConfig(Call(), Reply());
    config->AccountTimeout = 77;
    ASSERT_TRUE(service->UpdateConfig(Call(), Reply(), config));
    ASSERT_TRUE(WaitFor([&] { return program.Log().find("Reload is requested") != std::string::npos; }, 2000))
        << program.Log();
    ASSERT_TRUE(WaitForPasses(3)) << program.Log();
    EXPECT_EQ(service->GetConfig(Call(), Reply())->AccountTimeout, 77u);
    EXPECT_NE(ReadFile(program.Path("Kestrevane.cfg")).find("<AccountTimeout>77</AccountTimeout>"), std::string::npos);

    // A stop ends the loop within about a second.
    auto stopping = std::chrono::steady_clock::now();
    service->StopLoop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
    log = program.Log();
    EXPECT_NE(log.find("Shutting down web server", log.rfind("Up and running")), std::string::npos);
    EXPECT_NE(log.find("Kestrevane Service Stopping"), std::string::npos);
}

// From the moment the server listens, in its first pass and in a pass after
// a reload, a listing holds every service of the service manager (a call
// that came while the list was still being loaded saw none or some).
TEST_F(MainLoopTest, EveryServiceIsListedFromTheFirstCallOfAPass) {
    constexpr int kServices = 40;
    for (int i = 0; i < kServices; ++i) ASSERT_TRUE(CreateTestService(manager, "listed-" + std::to_string(i)));
    program.SetPlainPort(0);
    service = new OpenAgentService(program.Server(), false);
    auto listed = [&] {
        int n = 0;
        auto pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", TStrings<wchar_t>());
        for (uint32_t i = 0; i < pairs->GetCount(); ++i)
            if (Narrow((*pairs)[i]->GetDaemon()->GetName()).compare(0, 7, "listed-") == 0) ++n;
        return n;
    };
    // Asked for as soon as the log says the server listens.
    auto firstCallOfPass = [&](size_t pass) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Count(program.Log(), "Listening on ") < pass && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return listed();
    };
    service->StartLoop();
    EXPECT_EQ(firstCallOfPass(1), kServices) << program.Log();
    ASSERT_TRUE(WaitForPasses(1)) << program.Log();
    WriteFile(program.Path("Kestrevane.cfg"), ReadFile(program.Path("Kestrevane.cfg")) + " ");
    EXPECT_EQ(firstCallOfPass(2), kServices) << program.Log();
}

TEST_F(MainLoopTest, SessionsEndWithThePass) {
    program.SetPlainPort(0);
    service = new OpenAgentService(program.Server());
    service->StartLoop();
    ASSERT_TRUE(WaitForPasses(1)) << program.Log();
    Names();
    EXPECT_EQ(service->SessionCount(), 1u);
    WriteFile(program.Path("Kestrevane.cfg"), ReadFile(program.Path("Kestrevane.cfg")) + " ");
    ASSERT_TRUE(WaitForPasses(2)) << program.Log();
    EXPECT_EQ(service->SessionCount(), 0u);
}

TEST_F(MainLoopTest, APortInUseEndsTheService) {
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    program.SetPlainPort(ntohs(address.sin_port));

    service = new OpenAgentService(program.Server());
    service->StartLoop();
    ASSERT_TRUE(WaitFor([&] { return program.Log().find("terminating.") != std::string::npos; })) << program.Log();
    service->StopLoop();
    close(taken);
    std::string log = program.Log();
    EXPECT_NE(log.find("Caught a network exception ("), std::string::npos) << log;
    EXPECT_EQ(log.find("Up and running"), std::string::npos) << log;
    EXPECT_EQ(log.find("Kestrevane Service Stopping"), std::string::npos) << log;
}
