// The central server's limits against callers that would exhaust it, end to
// end on a temporary root with Python as the outside client
// (limits_client.py): calls with too many parts are refused before they are
// parsed, a method that needs a logon is refused before its parameters are
// read, and idle connections of another address keep nobody out.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/LocalUsers.h"
#include "tests/server/ServerSupport.h"

using namespace server_test;

namespace {

RunResult LimitsClient(const std::string& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string(KV_TEST_SOURCE_DIR) + "/server/limits_client.py"};
    all.insert(all.end(), args.begin(), args.end());
    return Run("/usr/bin/python3", all, scratch);
}

std::string Url(int port, bool tls) {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";
}

using CallLimitsTest = ServerFixture;

}  // namespace

// With the server's own session check: oversized calls get 413 whatever
// the method, and a protected method's 401 comes before its parameters are
// parsed.
TEST_F(CallLimitsTest, OversizedCallsAndCallsWithoutALogonAreRefusedBeforeParsing) {
    program.SetPlainPort(0);
    Ref<LoopingAgentService> live = new LoopingAgentService(program.Server());
    live->StartLoop();
    int port = 0;
    WaitFor([&] {
        return program.Log().find("Up and running") != std::string::npos && (port = program.ListeningPort()) != 0;
    });
    ASSERT_NE(port, 0) << program.Log();
    RunResult run = LimitsClient(root / "calls", {"calls", Url(port, false)});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ok"), std::string::npos);
    live->StopLoop();
}

// 254 connections from 127.0.0.2 that send nothing: the server keeps the
// per-address limit of them (the default, or the configuration's), and 17
// calls from 127.0.0.1 over TLS are all answered meanwhile.
TEST_F(CallLimitsTest, IdleConnectionsOfAnotherAddressKeepNoCallerOut) {
    for (int limit : {64, 5}) {
        SCOPED_TRACE(limit);
        program.SetTlsPort("127.0.0.1", 0);
        if (limit != 64) {
            std::string config = ReadFile(program.Path("Kestrevane.cfg"));
            config.insert(config.rfind("</Config>"),
                          "<MaxConnectionsPerAddress>" + std::to_string(limit) + "</MaxConnectionsPerAddress>");
            WriteFile(program.Path("Kestrevane.cfg"), config);
        }
        int port = StartServer();
        ASSERT_NE(port, 0) << program.Log();
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(program.Path("kestrevane.crt")); }));
        RunResult run = LimitsClient(root / "crowd", {"crowd", Url(port, true), program.Path("kestrevane.crt"),
                                                      std::to_string(limit)});
        EXPECT_EQ(run.code, 0) << run.out << run.err << program.Log();
        EXPECT_NE(run.out.find("ok"), std::string::npos);
        service->StopLoop();
        service = Ref<OpenAgentService>();
        // The next start is waited for in a log of its own.
        std::filesystem::remove(program.Path("Logs/Kestrevane/Server.log"));
    }
}
