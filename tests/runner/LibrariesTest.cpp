// The runner and the service manager daemon load only what they use: the desktop
// (Xlib and its extensions), the accessibility bus (with GLib and D-Bus),
// the mail library, the registry's database, the log-on check (PAM) and
// the TLS library are loaded on first use, never at start, so neither
// program lists them among the libraries it needs; nor does either carry a
// library search path of its own, which the loader would try first for
// every library. The runner does not load the Unicode libraries (ICU)
// either: its regular expressions do not use them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/SecureSocket.h"
#include "net/http/Connector.h"
#include "tests/net/ConnectorSupport.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/ChildMode.h"

// The thread sanitizer's build links its run-time as a shared library found
// through a search path of each program's, and links every library it names:
// what these tests check is the release build's link.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

namespace {

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

TEST(ProgramLibraries, RunnerAndServiceManagerStartWithoutDesktopBusOrMailLibraries) {
#ifdef KV_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer's build links differently";
#endif
    for (const char* program : {"scmd-daemon", "sprocklet"}) {
        std::string needed = Capture(std::string("ldd ") + KV_BIN_DIR + "/" + program);
        ASSERT_NE(needed.find("libc.so"), std::string::npos) << program << ": " << needed;
        for (const char* library : {"libX11.", "libXtst.", "libXRes.", "libatspi.", "libglib-2.0.", "libgobject-2.0.",
                                    "libdbus-1.", "libcurl.", "libsqlite3.", "libpam.", "libssl.", "libcrypto.",
                                    "libicuuc.", "libicui18n."}) {
            SCOPED_TRACE(std::string(program) + " " + library);
            EXPECT_EQ(needed.find(library), std::string::npos) << needed;
        }
        std::string dynamic = Capture(std::string("readelf -d ") + KV_BIN_DIR + "/" + program);
        EXPECT_EQ(dynamic.find("PATH"), std::string::npos) << program << ": " << dynamic;
    }
}

// The administrator's command, started for every verb, loads no shared
// library at all (where sanitizers are built in it cannot be static).
TEST(ProgramLibraries, AdministratorsCommandIsStatic) {
#if defined(__SANITIZE_ADDRESS__) || defined(KV_THREAD_SANITIZER)
    GTEST_SKIP() << "a sanitized build links it dynamically";
#else
    std::string dynamic = Capture(std::string("readelf -lW ") + KV_BIN_DIR + "/scmd");
    EXPECT_NE(dynamic.find("LOAD"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("INTERP"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("DYNAMIC"), std::string::npos) << dynamic;
#endif
}

// The runner's TLS functions are its own, forwarding to the library loaded
// on first use (LazyTls.cpp); this program links them the same way. Its
// client trusts a server that only the system's roots vouch for, read from
// the bundle when the check first needs them, and refuses one that nothing
// vouches for. Run in a child: the bundle is named by the environment.
KV_TEST_CHILD(RunnerTlsTrustsTheSystemRoots) {
    setenv("SSL_CERT_FILE", getenv("KV_TEST_BUNDLE"), 1);
    setenv("SSL_CERT_DIR", getenv("KV_TEST_NO_CERTS"), 1);
    Net::SecureSocket::SetTrustFile(nullptr);
    nettest::HttpServer good(getenv("KV_TEST_CERT"), getenv("KV_TEST_KEY"));
    nettest::HttpServer rogue(getenv("KV_TEST_ROGUE_CERT"), getenv("KV_TEST_ROGUE_KEY"));
    if (!good.port || !rogue.port) return 10;
    auto answers = [](nettest::HttpServer& server) {
        try {
            Net::HTTP::Connector c(server.Url("/", "https").c_str(), Ref<Net::Address>());
            Ref<Net::HTTP::Response> r = Get(c, server.Url("/echo/x", "https"));
            return r && r->GetStatus() == 200u;
        } catch (Ref<Net::NetError>&) {
            return false;
        }
    };
    if (!answers(good)) return 20;
    if (answers(rogue)) return 21;
    return 0;
}

TEST(ProgramLibraries, TheRunnersLazilyLoadedTlsTrustsTheSystemRootsWhenFirstNeeded) {
    nettest::Pki pki;
    ASSERT_TRUE(pki.ok) << "the test certificates could not be made";
    std::string folder = pki / "system";
    std::filesystem::create_directories(folder + "/no-certs");
    std::filesystem::copy_file(pki / "ca.pem", folder + "/bundle.pem");
    kvtest::ChildRun run = kvtest::RunChild("RunnerTlsTrustsTheSystemRoots", 1,
                                            {{"KV_TEST_BUNDLE", folder + "/bundle.pem"},
                                             {"KV_TEST_NO_CERTS", folder + "/no-certs"},
                                             {"KV_TEST_CERT", pki / "server.crt"},
                                             {"KV_TEST_KEY", pki / "server.key"},
                                             {"KV_TEST_ROGUE_CERT", pki / "rogue.crt"},
                                             {"KV_TEST_ROGUE_KEY", pki / "rogue.key"}});
    // The exit code names the step of the child that failed.
    EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace

