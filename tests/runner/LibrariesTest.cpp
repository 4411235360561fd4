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
#include <string>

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

}  // namespace
