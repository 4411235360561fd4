// Where a runner's reports go (ReportTarget): the default
// address of Sprocklet.cfg follows the central server's configuration beside
// the runner, to a binding no ordinary user can take; any other address
// stands as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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
