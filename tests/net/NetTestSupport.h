// Helpers of the network tests: a child process (Python's http.server or
// openssl s_server) on loopback, stopped by its pid; a temporary folder with
// a test CA and server certificates made by the openssl tool; a raw loopback
// listener for the socket tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackListener.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace nettest {

// Runs a program (no shell) with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // How long a line of a helper program (its port, "ready") is waited for
    // when no time is given: the wait follows the program, ending with its
    // line or as soon as its output ends (it exited), however loaded the
    // machine; this bound is only the last resort below ctest's limit of a
    // test (300 s).
    static constexpr int kUntilItEndsMs = 240000;

    // The next line of output (without its line end), waiting up to ms; ""
    // when the program's output ended first.
    std::string ReadLine(int ms = kUntilItEndsMs) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(m_out, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_out >= 0) close(m_out);
        m_out = -1;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

inline int Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A temporary folder removed with the object (tests/support/TempDir.h).
class TempDir : public kvtest::TempDir {
public:
    TempDir() : kvtest::TempDir("net") {}
};

// A CA ("ca.pem") and certificates it signed: "server" for localhost and
// 127.0.0.1, "wrongname" for another host only; and "rogue", a self-signed
// certificate for localhost that no one trusts. Each as <name>.crt and
// <name>.key; "<name>.pem" holds certificate and key together, and
// "locked.pem" the server's key under the password "pw".
class Pki {
public:
    Pki() {
        const std::string o = "/usr/bin/openssl";
        ok = Run({o, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
                  "-keyout", dir / "ca.key", "-out", dir / "ca.pem"}) == 0;
        ok = ok && Issue("server", "subjectAltName=DNS:localhost,IP:127.0.0.1");
        ok = ok && Issue("wrongname", "subjectAltName=DNS:other.example");
        ok = ok && Run({o, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", dir / "rogue.key",
                        "-out", dir / "rogue.crt"}) == 0;
        ok = ok && Run({o, "pkey", "-in", dir / "server.key", "-aes256", "-passout", "pass:pw", "-out",
                        dir / "locked.key"}) == 0;
        Concat({dir / "server.crt", dir / "server.key"}, dir / "server.pem");
        Concat({dir / "server.crt", dir / "locked.key"}, dir / "locked.pem");
    }
    std::string operator/(const std::string& name) const { return dir / name; }
    // Writes the files' contents one after the other into out.
    static void Concat(const std::vector<std::string>& parts, const std::string& out) {
        std::string all;
        for (const std::string& p : parts) {
            FILE* f = fopen(p.c_str(), "r");
            if (!f) continue;
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0) all.append(buf, n);
            fclose(f);
        }
        FILE* f = fopen(out.c_str(), "w");
        if (!f) return;
        fwrite(all.data(), 1, all.size(), f);
        fclose(f);
    }

    TempDir dir;
    bool ok = false;

private:
    bool Issue(const std::string& name, const std::string& san) {
        const std::string o = "/usr/bin/openssl";
        std::string ext = dir / (name + ".ext");
        FILE* f = fopen(ext.c_str(), "w");
        if (!f) return false;
        fprintf(f, "%s\n", san.c_str());
        fclose(f);
        return Run({o, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout",
                    dir / (name + ".key"), "-out", dir / (name + ".csr")}) == 0 &&
               Run({o, "x509", "-req", "-in", dir / (name + ".csr"), "-CA", dir / "ca.pem", "-CAkey", dir / "ca.key",
                    "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", dir / (name + ".crt")}) == 0;
    }
};

// The test HTTP server; port 0 when it did not start.
class HttpServer {
public:
    // fixedPort: the port to serve (0: a free one).
    HttpServer(const std::string& cert = "", const std::string& key = "", int fixedPort = 0)
        : m_child(Arguments(cert, key, fixedPort)) {
        // Python's start takes many seconds at nice 10 beside busy programs.
        port = atoi(m_child.ReadLine().c_str());
    }
    static std::vector<std::string> Arguments(const std::string& cert, const std::string& key, int fixedPort) {
        std::vector<std::string> argv = {"/usr/bin/python3", Script(), "--port", std::to_string(fixedPort)};
        if (!cert.empty()) argv.insert(argv.end(), {"--cert", cert, "--key", key});
        return argv;
    }
    static std::string Script() { return std::string(KV_TEST_SOURCE_DIR) + "/net/http_server.py"; }
    std::string Url(const std::string& path, const char* scheme = "http", const char* host = "127.0.0.1") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    }

    int port = 0;

private:
    Child m_child;
};

// A loopback listener on a free port (raw POSIX, for the socket tests).
using Listener = LoopbackListener;

}  // namespace nettest
