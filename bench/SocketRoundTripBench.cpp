// Round trip of a small message over a kept-alive connection to the server's
// socket stack (a Net::SocketServer whose pool thread echoes what it reads),
// plain and TLS, p50 and p99; the goal is a p50 under 0.2 ms on loopback.
//
// Beside it, in the same run and with the same client, the simplest server
// there is: one blocking thread per connection that reads and writes back
// (plain sockets, and OpenSSL on a blocking socket for TLS). The difference is
// what the stack's waiting, scanning and events cost.
//
// Usage: socket_roundtrip_bench [rounds]   (default 20000)
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/net/SocketServer.h"

// Times a fixed-size message going out and back over loopback against four servers in turn: the
// socket stack and a one-thread blocking echo, each plain and then over TLS. main makes a
// throwaway certificate, starts the stack on two ports and passes each server's port to the same
// client function, whose samples go straight to the report. The stack stays up across all four
// runs, while each blocking echo lives only for its own. A client run that cannot connect yields
// no samples, which the report prints as failed.
extern char** environ;

namespace {

constexpr size_t kMessage = 64;

// Runs a program to its end and returns its exit code, or -1 when it could not be started or was
// ended by a signal. Only standard error is dropped; standard output is inherited.
int Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv's strings, which outlive the spawn; the cast is there because
    // posix_spawn takes non-const pointers.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class EchoServer : public Net::SocketServer {
public:
    explicit EchoServer(const Net::SocketBindings& bindings) : SocketServer(bindings) {}
    // Stops while the object is still an EchoServer; once this body has ended, a virtual call no
    // longer reaches the OnRecieve below.
    ~EchoServer() override { Stop(); }
    void OnRecieve(Ref<Net::Socket> socket, Ref<Buffer<unsigned char>> data) override {
        socket->Write(data->GetData(), data->GetCount());
    }
};

// The simplest server: a blocking thread per connection (one connection here).
class BlockingEcho {
public:
    explicit BlockingEcho(SSL_CTX* tls) : m_tls(tls) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the kernel picks a free one, and getsockname
        // reads it back for the client.
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 8);
        socklen_t n = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        // Started last, when the listener and port are set. A client may connect before accept
        // runs, since the connection waits in the listen queue.
        m_thread = std::thread([this] { Serve(); });
    }
    // The shutdown wakes a Serve still blocked in accept. If a client did connect, the join waits
    // until that client closes, so the client must be finished first. The descriptor is closed
    // only after the join, so its number cannot be reused under the thread.
    ~BlockingEcho() {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    uint16_t port = 0;

private:
    // Serves a single connection and returns when the peer closes or a read or write fails.
    void Serve() {
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buffer[16384];
        if (m_tls) {
            SSL* ssl = SSL_new(m_tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                for (;;) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0 || SSL_write(ssl, buffer, n) <= 0) break;
                }
            }
            SSL_free(ssl);
        } else {
            for (;;) {
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
                // that would end the process.
                if (n <= 0 || send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        close(fd);
    }

    SSL_CTX* m_tls;
    int m_listener;
    std::thread m_thread;
};

// One kept-alive client connection that times each round trip.
std::vector<double> Measure(uint16_t port, SSL_CTX* client, int rounds) {
    std::vector<double> us;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Without this, Nagle's algorithm could hold back a small write and the wait would be counted
    // in the round trip.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return us;
    }
    SSL* ssl = nullptr;
    if (client) {
        ssl = SSL_new(client);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            close(fd);
            return us;
        }
    }
    char message[kMessage];
    memset(message, 'm', sizeof message);
    char reply[kMessage];
    // With rounds at 20000 this makes 20200 trips and keeps the last 20000.
    for (int i = 0; i < rounds + 200; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (ssl ? SSL_write(ssl, message, kMessage) <= 0 : send(fd, message, kMessage, MSG_NOSIGNAL) <= 0) break;
        size_t got = 0;
        // TCP keeps no message boundaries, so the echo may arrive in pieces; the clock stops only
        // when all 64 bytes are back.
        while (got < kMessage) {
            int n = ssl ? SSL_read(ssl, reply + got, static_cast<int>(kMessage - got))
                        : static_cast<int>(recv(fd, reply + got, kMessage - got, 0));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < kMessage) break;
        double t = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (i >= 200) us.push_back(t);  // the first rounds warm up
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    close(fd);
    return us;
}

void Report(const char* what, std::vector<double> us) {
    if (us.empty()) {
        printf("%-34s failed\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    // Picks the sample at rank q of the sorted times, converted to milliseconds. With 20000
    // samples, 0.50 reads index 10000 and 0.99 index 19800; the min keeps the index inside the
    // vector.
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))] / 1000.0; };
    printf("%-34s %8zu %10.3f %10.3f %10.3f\n", what, us.size(), at(0.50), at(0.99), at(0.999));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    char tmpl[] = "/tmp/kvbench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string pem = dir + "/server.pem";
    if (Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
               "/CN=localhost", "-keyout", pem, "-out", pem}) != 0) {
        fprintf(stderr, "cannot make a certificate with openssl\n");
        return 1;
    }
    OPENSSL_init_ssl(0, nullptr);
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(server, pem.c_str());
    SSL_CTX_use_PrivateKey_file(server, pem.c_str(), SSL_FILETYPE_PEM);

    Ref<Net::SocketBindings> bindings = new Net::SocketBindings();
    // The order matters: the runs below use GetPort(0) for plain and GetPort(1) for TLS.
    bindings->Add(new Net::SocketBinding("127.0.0.1", 0, SOCK_STREAM, false, "", ""));
    bindings->Add(new Net::SocketBinding("127.0.0.1", 0, SOCK_STREAM, true, pem.c_str(), ""));
    Ref<EchoServer> stack = new EchoServer(*bindings);
    stack->Start();

    printf("round trip of a %zu-byte message on one kept-alive loopback connection, %d rounds\n", kMessage, rounds);
    printf("%-34s %8s %10s %10s %10s\n", "server", "rounds", "p50 ms", "p99 ms", "p99.9 ms");
    Report("server stack, plain", Measure(stack->GetPort(0), nullptr, rounds));
    {
        // The inner scope joins this server's thread before the next run starts.
        BlockingEcho plain(nullptr);
        Report("blocking thread, plain", Measure(plain.port, nullptr, rounds));
    }
    Report("server stack, TLS", Measure(stack->GetPort(1), client, rounds));
    {
        BlockingEcho tls(server);
        Report("blocking thread, TLS", Measure(tls.port, client, rounds));
    }
    stack->Stop();
    SSL_CTX_free(client);
    SSL_CTX_free(server);
    std::filesystem::remove_all(dir);
    return 0;
}
