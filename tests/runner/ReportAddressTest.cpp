// Where a runner's reports go (ReportTarget): the default
// address of Sprocklet.cfg follows the central server's configuration beside
// the runner, to a binding no ordinary user can take; any other address
// stands as it is; a plain binding is judged against the privileged-port
// setting as it is at each report.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Framework/Debug.h"
#include "platform/netif.h"
#include "runner/ReportTarget.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

std::string Binding(const std::string& kind, const std::string& address, int port, bool enabled = true) {
    return "<" + kind + "><Address>" + address + "</Address><Port>" + std::to_string(port) + "</Port><Enabled>" +
           (enabled ? "true" : "false") + "</Enabled></" + kind + ">";
}

}  // namespace

TEST(ReportAddress, TheDefaultAddressFollowsTheServerBesideTheRunner) {
    const std::string kDefault = Config::kDefaultServerAddress;
    struct Row {
        const char* what;
        std::string configured;      // Sprocklet.cfg's ServerAddress
        std::string serverConfig;    // Kestrevane.cfg beside it; "" for none
        std::string expected;
    } rows[] = {
        {"no server beside the runner", kDefault, "", kDefault},
        {"the server on another port", kDefault,
         "<Config><Bindings>" + Binding("SecureSocket", "*", 1021) + "</Bindings></Config>", "https://127.0.0.1:1021"},
        // A port any local user may take while the server is down: not
        // followed.
        {"a plain binding on an ordinary port", kDefault,
         "<Config><Bindings>" + Binding("Socket", "127.0.0.2", 8080) + "</Bindings></Config>", kDefault},
        {"a plain binding on a port below 1024", kDefault,
         "<Config><Bindings>" + Binding("Socket", "127.0.0.2", 1019) + "</Bindings></Config>",
         1019 < platform::FirstUnprivilegedPort() ? "http://127.0.0.2:1019" : kDefault},
        {"a TLS binding on an ordinary port", kDefault,
         "<Config><Bindings>" + Binding("SecureSocket", "127.0.0.1", 8443) + "</Bindings></Config>",
         "https://127.0.0.1:8443"},
        {"the first binding that may be followed", kDefault,
         "<Config><Bindings>" + Binding("Socket", "*", 8080) + Binding("SecureSocket", "*", 8443) +
             "</Bindings></Config>",
         "https://127.0.0.1:8443"},
        {"the first enabled binding this computer reaches on loopback", kDefault,
         "<Config><Bindings>" + Binding("SecureSocket", "*", 1030, false) + Binding("Socket", "192.0.2.7", 1031) +
             Binding("SecureSocket", "localhost", 1032) + "</Bindings></Config>",
         "https://127.0.0.1:1032"},
        {"only another interface's address", kDefault,
         "<Config><Bindings>" + Binding("SecureSocket", "192.0.2.7", 1040) + "</Bindings></Config>", kDefault},
        {"a port chosen at start (0)", kDefault,
         "<Config><Bindings>" + Binding("SecureSocket", "127.0.0.1", 0) + "</Bindings></Config>", kDefault},
        {"a server configuration that does not load", kDefault, "<Config><Bindings>", kDefault},
        {"an address of the administrator's own", "https://192.0.2.9:1020",
         "<Config><Bindings>" + Binding("SecureSocket", "*", 1021) + "</Bindings></Config>", "https://192.0.2.9:1020"},
        {"another local port set by hand", "https://127.0.0.1:1025",
         "<Config><Bindings>" + Binding("SecureSocket", "*", 1021) + "</Bindings></Config>", "https://127.0.0.1:1025"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kvtest::TempDir folder("report");
        if (!row.serverConfig.empty()) std::ofstream(folder / "Kestrevane.cfg") << row.serverConfig;
        Ref<Config> config = new Config();
        config->ServerAddress = TString<char>(row.configured.c_str());
        ReportTarget target(config, TString<char>((folder.Path() + "/").c_str()));
        EXPECT_EQ(std::string(target.Address().GetString()), row.expected);
        EXPECT_EQ(std::string(target.Endpoint().GetString()), row.expected + "/xmlrpc/kestrevane/");
    }
}

// A plain binding on a port any local user may take is not followed, and
// the runner's log says why once for it, however often the reports fail and
// the server's configuration is written again with it; another such binding
// is said once in its turn, and a TLS binding is followed.
TEST(ReportTarget, APlainBindingOnAnOrdinaryPortIsNotFollowedAndSaidOnce) {
    kvtest::TempDir folder("target");
    const std::string file = folder / "Kestrevane.cfg", log = folder / "runner.log";
    const auto first = std::filesystem::file_time_type::clock::now();
    int writes = 0;
    // Each write with a later time, however coarse the file system's clock.
    auto write = [&](const std::string& bindings) {
        std::ofstream(file) << "<Config><Bindings>" + bindings + "</Bindings></Config>";
        std::filesystem::last_write_time(file, first + std::chrono::seconds(++writes));
    };
    auto failures = [](ReportTarget& target, int count) {
        for (int i = 0; i < count; ++i) target.Failed(L"the server cannot be reached");
    };
    const std::string kDefault = std::string(Config::kDefaultServerAddress) + "/xmlrpc/kestrevane/";

    Debug::Open(log.c_str(), false);
    write(Binding("Socket", "127.0.0.1", 8080));
    ReportTarget target(new Config(), TString<char>((folder.Path() + "/").c_str()));
    EXPECT_EQ(std::string(target.Endpoint().GetString()), kDefault);
    failures(target, 3);
    write(Binding("Socket", "127.0.0.1", 8080));
    failures(target, 3);
    EXPECT_EQ(std::string(target.Endpoint().GetString()), kDefault);
    write(Binding("Socket", "localhost", 8081));
    failures(target, 3);
    EXPECT_EQ(std::string(target.Endpoint().GetString()), kDefault);
    write(Binding("SecureSocket", "127.0.0.1", 8443));
    failures(target, 1);
    EXPECT_EQ(std::string(target.Endpoint().GetString()), "https://127.0.0.1:8443/xmlrpc/kestrevane/");
    // Back to a plain binding: the default address again, said again.
    write(Binding("Socket", "127.0.0.1", 8081));
    failures(target, 3);
    EXPECT_EQ(std::string(target.Endpoint().GetString()), kDefault);
    Debug::Close();

    std::string text = ReadFile(log);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string why = "Status reports stay at " + kDefault + ": the central server's binding ";
    EXPECT_EQ(count(why + "http://127.0.0.1:8080 in Kestrevane.cfg beside the runner is plain HTTP on port 8080, "
                          "which any local user may take while the server is down"),
              1u)
        << text;
    EXPECT_EQ(count(why + "http://127.0.0.1:8081 "), 2u) << text;
    EXPECT_EQ(count("status reports go to https://127.0.0.1:8443/xmlrpc/kestrevane/ now"), 1u) << text;
    EXPECT_EQ(count("status reports go to " + kDefault + " now"), 1u) << text;
}

// The privileged-port setting is read again before every report: a plain
// binding on port 1000 is followed while ports below 1024 are privileged,
// left at the next report once the setting is lowered to 0 (any user may
// then listen on 1000 while the server is down), followed again when 1000
// becomes privileged once more, and left when the setting is 1000. The
// setting belongs to a network namespace: the scenario runs on a thread of
// its own in a namespace of its own, so the computer's setting is never
// touched; the namespace's is put back all the same.
TEST(ReportTarget, APlainBindingIsJudgedByThePrivilegedPortSettingAtEachReport) {
    const char* kSetting = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
    kvtest::TempDir folder("ports");
    const std::string log = folder / "runner.log";
    std::ofstream(folder / "Kestrevane.cfg") << "<Config><Bindings>" + Binding("Socket", "127.0.0.1", 1000) +
                                                     "</Bindings></Config>";
    const std::string kDefault = std::string(Config::kDefaultServerAddress) + "/xmlrpc/kestrevane/";
    const std::string kFollowed = "http://127.0.0.1:1000/xmlrpc/kestrevane/";
    std::string skipped;
    std::thread scenario([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("no network namespace of the test's own: ") + strerror(errno);
            return;
        }
        const std::string old = ReadFile(kSetting);
        auto set = [&](uint32_t value) {
            std::ofstream(kSetting) << value;
            return platform::FirstUnprivilegedPort() == value;
        };
        ASSERT_TRUE(set(1024));
        Debug::Open(log.c_str(), false);
        ReportTarget target(new Config(), TString<char>((folder.Path() + "/").c_str()));
        EXPECT_EQ(std::string(target.Endpoint().GetString()), kFollowed);
        struct Step {
            const char* what;
            uint32_t setting;
            bool failed;  // whether the report before the next one failed
            std::string expected;
        } steps[] = {
            {"unchanged", 1024, false, kFollowed},
            {"lowered to 0 while the reports go through", 0, false, kDefault},
            {"still 0, the reports failing", 0, true, kDefault},
            {"1000 privileged again", 1001, false, kFollowed},
            {"1000 the first unprivileged port, the reports failing", 1000, true, kDefault},
            {"back to 1024", 1024, false, kFollowed},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_TRUE(set(step.setting));
            // Two reports: the first one after the change already goes to
            // the address worked out with it.
            for (int report = 0; report < 2; ++report) {
                target.Recheck();
                EXPECT_EQ(std::string(target.Endpoint().GetString()), step.expected) << "report " << report;
                if (step.failed) target.Failed(L"the server cannot be reached");
                else target.Passed();
            }
        }
        Debug::Close();
        std::ofstream(kSetting) << old;
        EXPECT_EQ(ReadFile(kSetting), old);
    });
    scenario.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;

    std::string text = ReadFile(log);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string changed = "(net.ipv4.ip_unprivileged_port_start): status reports go to ";
    EXPECT_EQ(count("The first unprivileged port is 0 now " + changed + kDefault + " now"), 1u) << text;
    EXPECT_EQ(count("The first unprivileged port is 1001 now " + changed + kFollowed + " now"), 1u) << text;
    EXPECT_EQ(count("The first unprivileged port is 1000 now " + changed + kDefault + " now"), 1u) << text;
    EXPECT_EQ(count("The first unprivileged port is 1024 now " + changed + kFollowed + " now"), 1u) << text;
    EXPECT_EQ(count("plain HTTP on port 1000, which any local user may take"), 2u) << text;
}
