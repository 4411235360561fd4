// Where a runner's reports go (ReportAddress): the default address of
// Sprocklet.cfg follows the central server's configuration beside the
// runner; any other address stands as it is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "runner/ReportTarget.h"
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
        {"a plain binding on a loopback address", kDefault,
         "<Config><Bindings>" + Binding("Socket", "127.0.0.2", 8080) + "</Bindings></Config>", "http://127.0.0.2:8080"},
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
        Config config;
        config.ServerAddress = TString<char>(row.configured.c_str());
        TString<char> address = ReportAddress(config, TString<char>((folder.Path() + "/").c_str()));
        EXPECT_EQ(std::string(address.GetString()), row.expected);
    }
}
