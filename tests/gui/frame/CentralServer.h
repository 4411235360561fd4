// The real central server for the desktop application's tests: a temporary
// state root with its own service manager (scmd), a copy of kestrevane
// installed there as its service with one binding on a free loopback port:
// plain, or HTTPS with a self-signed certificate made for the test (for
// "localhost" and 127.0.0.1, as the server makes its own). Everything stops
// with the object.
//
// The service manager starts services with a clean environment; a server
// that needs variables of its own (libldap's LDAPURI and LDAPBASE, naming a
// directory of the test's) is given them by running it through env(1): the
// service is stopped once, its command line prefixed, and started again.
//
// A server made with a fixed port keeps it over restarts (RestartService),
// as a real one does; it can also be given a new certificate, which it
// presents from its next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm.h"
#include "tests/support/Deadline.h"
#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"

namespace frametest {

class CentralServer {
public:
    // environment: "NAME=value" texts the server runs with.
    enum Transport { Plain, Tls };
    // fixedPort: the port to listen on, kept over restarts (0: any free one,
    // which a restart would change).
    explicit CentralServer(const std::vector<std::string>& environment = {}, Transport transport = Plain,
                           int fixedPort = 0) {
        std::filesystem::create_directories(Folder());
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/kestrevane", Folder() + "/kestrevane",
                                   std::filesystem::copy_options::overwrite_existing);
        std::string portText = std::to_string(fixedPort);
        std::string binding = "<Socket><Address>127.0.0.1</Address><Port>" + portText + "</Port></Socket>";
        if (transport == Tls) {
            if (!NewCertificate()) return;
            binding = "<SecureSocket><Certificate>" + Folder() + "/ssl.pem</Certificate><Address>127.0.0.1</Address>"
                      "<Port>" + portText + "</Port></SecureSocket>";
        }
        ::WriteFile(Folder() + "/Kestrevane.cfg",
                    "<?xml version=\"1.0\" ?><Config><Bindings>" + binding + "</Bindings></Config>");
        if (!m_scm.Start()) return;
        RunResult install = RunProgram(Folder() + "/kestrevane", {"--install"}, Folder() + "/run");
        if (install.code != 0) return;
        if (!WaitUp(0) || environment.empty()) return;
        size_t logged = Log().size();
        port = 0;
        if (Restart(environment)) WaitUp(logged);
    }
    ~CentralServer() { m_scm.Stop(); }

    std::string Folder() const { return m_root / "bin"; }
    // The certificate of an HTTPS server (PEM).
    std::string Certificate() const { return Folder() + "/test.crt"; }
    std::string Log() const { return ::ReadFile(Folder() + "/Logs/Kestrevane/Server.log"); }
    std::string AccessLog() const {
        // The server writes its access log in batches, at least every
        // 0.25 s: the lines of the calls answered before this are there
        // once that has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string all;
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator(Folder() + "/Logs/Kestrevane/Web", error))
            all += ::ReadFile(entry.path().string());
        return all;
    }
    std::string Diagnostics() const { return Log() + ::ReadFile(m_root / "scmd.log"); }
    // How many calls of its interface the server has answered (its access
    // log's lines of them).
    size_t AnsweredCalls() const {
        static const std::string call = "POST /xmlrpc/kestrevane/";
        std::string all = AccessLog();
        size_t n = 0;
        for (size_t at = all.find(call); at != std::string::npos; at = all.find(call, at + 1)) ++n;
        return n;
    }
    // Waits until the server has answered a few more calls: with a program
    // logged on and its list shown, one of them a poll of the list (every
    // second; the keep-alive, every second second, is the only other
    // caller), whose answer the list shows at once. False when they did not
    // come within ms.
    bool AnswersAFewMore(int ms = 20000) const {
        size_t before = AnsweredCalls();
        return kvtest::WaitFor([&] { return AnsweredCalls() >= before + 3; }, ms, 100);
    }

    // A new key and self-signed certificate (for "localhost" and 127.0.0.1)
    // in the server's certificate file; it presents them from its next start.
    bool NewCertificate() {
        RunResult made = RunProgram(
            "/usr/bin/openssl",
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
             "/O=Kestrevane test/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
             Folder() + "/test.key", "-out", Certificate()},
            Folder() + "/openssl");
        if (made.code != 0) return false;
        ::WriteFile(Folder() + "/ssl.pem", ::ReadFile(Certificate()) + ::ReadFile(Folder() + "/test.key"));
        return true;
    }

    // Starts the server's service again after it ended (killed); true once
    // it is up (the service manager may have started it already).
    bool StartService() { return Cycle(false); }
    // Stops the server and starts it again (its sessions are gone); true
    // once it is up again, on the port it had when it was made with one.
    bool RestartService() { return Cycle(true); }
    // The service manager no longer starts the server again when its
    // process ends (a test that kills it keeps it gone).
    bool NoRestartWhenItEnds() {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) return false;
        SC_HANDLE service = OpenServiceW(manager, L"SPKVS", SERVICE_ALL_ACCESS);
        // No actions (an empty list given, which clears the ones there were).
        SC_ACTION noAction{};
        SERVICE_FAILURE_ACTIONSW none{};
        none.lpsaActions = &noAction;
        none.cActions = 0;
        bool ok = service && ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &none);
        if (service) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return ok;
    }

    int port = 0;

private:
    // Stops the service (stop) or waits for it to be seen stopped or running,
    // starts it when it is not running, and waits for it to be up.
    bool Cycle(bool stop) {
        size_t logged = Log().size();
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) return false;
        SC_HANDLE service = OpenServiceW(manager, L"SPKVS", SERVICE_ALL_ACCESS);
        SERVICE_STATUS status{};
        bool ok = service && (!stop || ControlService(service, SERVICE_CONTROL_STOP, &status));
        // A process that ended is seen as stopped after a moment.
        kvtest::WaitFor(
            [&] {
                return !ok || !QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED ||
                       (!stop && status.dwCurrentState == SERVICE_RUNNING);
            },
            30000, 50);
        bool running = status.dwCurrentState == SERVICE_RUNNING;
        ok = ok && (running || (status.dwCurrentState == SERVICE_STOPPED && StartServiceW(service, 0, nullptr)));
        if (service) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        int before = port;
        port = 0;
        ok = ok && WaitUp(running ? 0 : logged);
        if (!ok) port = before;
        return ok;
    }

    // Waits up to 30 s for "Up and running" and the port of "Listening on"
    // in the log after its first `from` bytes.
    bool WaitUp(size_t from) {
        return kvtest::WaitFor(
            [&] {
                std::string log = Log();
                if (log.size() >= from) log = log.substr(from);  // (a log started anew is read whole)
                size_t at = log.rfind("Listening on ");
                if (log.find("Up and running") == std::string::npos || at == std::string::npos) return false;
                size_t colon = log.find(':', at);
                if (colon != std::string::npos) port = atoi(log.c_str() + colon + 1);
                return port != 0;
            },
            30000, 50);
    }

    // Stops the server, runs it through env(1) with the variables and starts
    // it again; false when a step failed.
    bool Restart(const std::vector<std::string>& environment) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) return false;
        SC_HANDLE service = OpenServiceW(manager, L"SPKVS", SERVICE_ALL_ACCESS);
        bool ok = service != nullptr;
        std::vector<unsigned char> buffer(8192);
        DWORD needed = 0;
        auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
        ok = ok && QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed);
        std::wstring command = L"/usr/bin/env";
        for (const std::string& variable : environment)
            command += L" \"" + std::wstring(variable.begin(), variable.end()) + L"\"";
        if (ok) command += L" " + std::wstring(config->lpBinaryPathName);
        SERVICE_STATUS status{};
        ok = ok && ControlService(service, SERVICE_CONTROL_STOP, &status);
        kvtest::WaitFor(
            [&] { return !ok || !QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED; },
            30000, 50);
        ok = ok && status.dwCurrentState == SERVICE_STOPPED &&
             ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, command.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) &&
             StartServiceW(service, 0, nullptr);
        if (service) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return ok;
    }

    TempRoot m_root;
    ScmDaemon m_scm;
};

}  // namespace frametest
