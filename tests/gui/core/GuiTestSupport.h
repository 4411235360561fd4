// Helpers of the desktop application's tests: a private home for the
// application's files, scripted answers to message boxes and the logon
// dialog, a recording browser, the scripted server stand-in, Python's
// http.server on loopback, and a local Kerberos realm with its KDC.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/Config.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/SettingsFiles.h"
#include "gui/shell/core/WebFetch.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/support/Files.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScopedEnv.h"
#include "tests/xmlrpc/RpcTestSupport.h"

namespace guitest {

inline std::string Source(const std::string& name) { return std::string(KV_TEST_SOURCE_DIR) + "/gui/core/" + name; }

inline std::string Text(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }
inline std::string Text(const TString<char>& s) { return s.GetString(); }
inline TString<wchar_t> Wide(const std::string& s) { return TString<char>(s.c_str()).ToWide(); }

using ::Exists;
using ::ReadFile;
using ::ScopedEnv;
using ::WriteFile;

// A fresh application-data folder ($XDG_CONFIG_HOME) for one test; the
// application's kept folder and settings are forgotten before and after.
class AppHome {
public:
    AppHome() : m_env("XDG_CONFIG_HOME", dir.Path().c_str()) {
        TEST_ResetDataFolder();
        Config::TEST_Reset();
        SettingsFiles::TakeReports();
    }
    ~AppHome() {
        TEST_ResetDataFolder();
        Config::TEST_Reset();
    }
    std::string Data(const std::string& name = "") const { return dir / ("Kestrevane/" + name); }

    nettest::TempDir dir;

private:
    ScopedEnv m_env;
};

// Message boxes and logon dialogs answered from scripts, and recorded.
class ScriptedPrompter : public Prompter {
public:
    struct Box {
        std::string text, caption;
        unsigned type;
    };
    struct Credentials {
        bool ok;
        std::string user, password;
    };

    ScriptedPrompter() { SetPrompter(this); }
    ~ScriptedPrompter() override { SetPrompter(nullptr); }

    int MessageBox(const TString<wchar_t>& text, const TString<wchar_t>& caption, unsigned type) override {
        boxes.push_back({Text(text), Text(caption), type});
        if (answers.empty()) return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool AskCredentials(const TString<wchar_t>& server, TString<wchar_t>& user, TString<wchar_t>& password,
                        const TString<wchar_t>& note) override {
        dialogs.push_back({Text(server), Text(user), Text(note)});
        if (credentials.empty()) return false;
        Credentials c = credentials.front();
        credentials.pop_front();
        if (!c.ok) return false;
        user = Wide(c.user);
        password = Wide(c.password);
        return true;
    }

    // The certificate dialog: the server asked about; answered from trust
    // (Cancel when it is empty).
    bool AskTrustCertificate(const TString<wchar_t>& server, const TString<wchar_t>&,
                             const Net::CertificateFacts& facts) override {
        certificates.push_back(Text(server) + " " + facts.sha256.GetString());
        if (trust.empty()) return false;
        bool answer = trust.front();
        trust.pop_front();
        return answer;
    }

    std::deque<int> answers;
    std::deque<Credentials> credentials;
    std::deque<bool> trust;
    std::vector<std::string> certificates;
    std::vector<Box> boxes;
    struct Dialog {
        std::string server, user, note;
    };
    std::vector<Dialog> dialogs;
};

class RecordingOpener : public UrlOpener {
public:
    RecordingOpener() { SetUrlOpener(this); }
    ~RecordingOpener() override { SetUrlOpener(nullptr); }
    bool Open(const TString<wchar_t>& url) override {
        opened.push_back(Text(url));
        return true;
    }
    std::vector<std::string> opened;
};

// The scripted central-server stand-in (stub_server.py).
class StubServer {
public:
    explicit StubServer(std::vector<std::string> args = {}) : m_child(Command(args)) {
        port = atoi(m_child.ReadLine().c_str());
    }
    std::string Calls() {
        WebPage page = FetchWebPage(Wide(Base() + "/calls"), Ref<Net::Address>());
        return page.body.GetString();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
    int port = 0;

private:
    static std::vector<std::string> Command(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", Source("stub_server.py")});
        return args;
    }
    nettest::Child m_child;
};

// Python's http.server serving a folder on loopback.
class WebSite {
public:
    WebSite()
        : m_child({"/usr/bin/python3", Source("web_site.py"), root.Path()}) {
        port = atoi(m_child.ReadLine().c_str());
    }
    std::string Url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    void Put(const std::string& path, const std::string& text) const {
        std::string full = root / path;
        std::string folder = full.substr(0, full.rfind('/'));
        nettest::Run({"/bin/mkdir", "-p", folder});
        WriteFile(full, text);
    }

    nettest::TempDir root;
    int port = 0;

private:
    nettest::Child m_child;
};

// A free TCP port on loopback (bound and released; a small race is fine
// for a test).
inline int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// A Kerberos realm "KV.TEST" in a temporary folder with its KDC on
// loopback, the service principal HTTP/localhost in a keytab (KRB5_KTNAME,
// for the acceptor) and the user alice, whose ticket Login puts into the
// credential cache (KRB5CCNAME). The environment points at the realm for the
// object's life.
class LocalRealm {
public:
    LocalRealm()
        : m_config("KRB5_CONFIG", (dir / "krb5.conf").c_str()),
          m_profile("KRB5_KDC_PROFILE", (dir / "kdc.conf").c_str()),
          m_cache("KRB5CCNAME", ("FILE:" + dir / "ccache").c_str()),
          m_keytab("KRB5_KTNAME", ("FILE:" + dir / "http.keytab").c_str()) {
        WriteConfiguration(FreePort());
        ok = nettest::Run({"/usr/sbin/kdb5_util", "create", "-s", "-r", "KV.TEST", "-P", "master-pw"}) == 0 &&
             Admin("addprinc -randkey alice") && Admin("addprinc -randkey HTTP/localhost") &&
             Admin("ktadd -k " + dir / "http.keytab" + " HTTP/localhost") &&
             Admin("ktadd -k " + dir / "alice.keytab" + " alice");
        // The port was free when it was looked at, but the tests run side by
        // side and make many connections: one may take it before the KDC
        // binds it, and a KDC that cannot bind ends. Another port is tried.
        for (int attempt = 0; ok && attempt < 5; ++attempt) {
            if (attempt > 0) WriteConfiguration(FreePort());
            m_kdc = std::make_unique<nettest::Child>(std::vector<std::string>{"/usr/sbin/krb5kdc", "-n", "-r", "KV.TEST"});
            bool ended = false;
            kvtest::WaitFor([&] { return (ended = waitpid(m_kdc->Pid(), nullptr, WNOHANG) == m_kdc->Pid()) || kvtest::LoopbackListens(m_port); },
                            kKdcStartMs, 50);
            if (!ended) break;
            m_kdc.reset();
        }
    }
    // Gets alice's ticket into the cache (the KDC may need a moment to listen).
    bool Login() {
        return kvtest::WaitFor(
            [&] { return nettest::Run({"/usr/bin/kinit", "-k", "-t", dir / "alice.keytab", "alice"}) == 0; }, kKdcStartMs,
            50);
    }
    void Logout() { nettest::Run({"/usr/bin/kdestroy"}); }
    // Another principal (a local user's name) with a keytab of its own, and
    // its ticket into the cache.
    bool AddPrincipal(const std::string& name) {
        return Admin("addprinc -randkey " + name) && Admin("ktadd -k " + dir / (name + ".keytab") + " " + name);
    }
    bool LoginAs(const std::string& name) {
        return kvtest::WaitFor(
            [&] {
                return nettest::Run({"/usr/bin/kinit", "-k", "-t", dir / (name + ".keytab"), name}) == 0;
            },
            kKdcStartMs, 50);
    }

    nettest::TempDir dir;
    bool ok = false;

private:
    // The KDC's start is waited for until it listens (or ends, or a ticket
    // comes); under load that can take longer than a fixed few seconds, so
    // this bound is only the last resort below ctest's limit of a test.
    static constexpr int kKdcStartMs = 120000;

    void WriteConfiguration(int port) {
        m_port = port;
        std::string p = std::to_string(port);
        WriteFile(dir / "krb5.conf",
                  "[libdefaults]\n default_realm = KV.TEST\n dns_lookup_realm = false\n dns_lookup_kdc = false\n"
                  " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                  "[realms]\n KV.TEST = {\n  kdc = 127.0.0.1:" + p + "\n }\n"
                  "[domain_realm]\n localhost = KV.TEST\n");
        WriteFile(dir / "kdc.conf",
                  "[kdcdefaults]\n kdc_ports = " + p + "\n kdc_tcp_ports = " + p + "\n"
                  "[realms]\n KV.TEST = {\n  database_name = " + dir / "principal" + "\n  key_stash_file = " +
                      dir / "stash" + "\n  acl_file = " + dir / "kadm5.acl" + "\n }\n"
                  "[logging]\n kdc = FILE:" + dir / "kdc.log" + "\n");
    }
    bool Admin(const std::string& query) {
        return nettest::Run({"/usr/sbin/kadmin.local", "-r", "KV.TEST", "-q", query}) == 0;
    }
    int m_port = 0;
    ScopedEnv m_config, m_profile, m_cache, m_keytab;
    std::unique_ptr<nettest::Child> m_kdc;
};

}  // namespace guitest
