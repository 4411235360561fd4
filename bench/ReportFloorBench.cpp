// What this machine charges for the runners' report pattern itself, with no
// supervision, no HTTP and no XML: the floor that the figure of 100 runner
// services reporting to the central server is read against.
//
// N client processes each keep one TLS connection to one server process and,
// once a second, send a request of the size of a runner's report and take
// the answer of the size of the server's; as a runner does, a client collects
// the answer to one request just before it sends the next, so it wakes once
// a second. The server is one thread on epoll that reads each request whole
// and writes the answer. Both sides use OpenSSL with its defaults (TLS 1.3),
// a fresh P-256 key and a self-signed certificate made in memory.
//
// Printed: the processor use (% of one core, each task's time on a processor
// from /proc's schedstat, in nanoseconds) of the clients together, of the server, and of both, and the
// wake-ups per second (voluntary and involuntary context switches), over
// the given seconds after the connections are up.
//
// With --tinyxml, the request is a runner's report of a service of one
// program (an HTTP POST of the XML-RPC call, its status document escaped in
// a string, see ReportSample.h; its size replaces the request bytes), and
// the server parses each with TinyXML as the central server reads a report:
// the call, then the status document its second string holds. Nothing
// else: no HTTP, no check, no look-up. The least a server that reads the
// reports with that parser can cost, printed as a line of its own.
//
// Usage: report_floor_bench [clients] [seconds] [request bytes] [answer bytes] [--tinyxml]
//        (default 100 20 2408 198: a report of one program and its answer)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "ReportSample.h"

namespace {

struct Ticks {
    unsigned long long cpuNs = 0;  // time on a processor, nanoseconds
    unsigned long long switches = 0;
};

// Time on a processor of one task (a single-threaded process, or one thread
// under /proc/PID/task), from its schedstat file (nanoseconds), and its
// context switches from its status file. Not from the stat file's clock
// ticks: those are whole hundredths of a second, and a client that spends
// some milliseconds in all its life reads 0 at every look.
Ticks Read(const std::string& folder) {
    Ticks t;
    std::ifstream schedstat(folder + "/schedstat");
    schedstat >> t.cpuNs;
    std::ifstream status(folder + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            t.switches += std::stoull(line.substr(line.find(':') + 1));
    }
    return t;
}

bool MakeIdentity(SSL_CTX* ctx) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    bool ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

bool ReadAll(SSL* ssl, char* into, size_t length) {
    for (size_t got = 0; got < length;) {
        int n = SSL_read(ssl, into + got, static_cast<int>(length - got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// A runner's report of a service of one program as the server gets it: the
// HTTP request's header and the call.
std::string ReportRequest(int port) {
    std::string call = bench::ReportCall("floor-service", bench::ReportDocument({"sleeper"}));
    return "POST /xmlrpc/kestrevane/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: report-floor\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(call.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + call;
}

// The report's two parses: the call's body, then the document its second
// string holds. False when either is not what a report is.
bool ParseReport(const char* request) {
    const char* body = strstr(request, "\r\n\r\n");
    if (!body) return false;
    TiXmlDocument call;
    call.Parse(body + 4);
    TiXmlElement* params = call.RootElement() ? call.RootElement()->FirstChildElement("params") : nullptr;
    TiXmlElement* param = params ? params->FirstChildElement("param") : nullptr;
    param = param ? param->NextSiblingElement("param") : nullptr;
    TiXmlElement* value = param ? param->FirstChildElement("value") : nullptr;
    TiXmlElement* string = value ? value->FirstChildElement("string") : nullptr;
    const char* text = string ? string->GetText() : nullptr;
    if (!text) return false;
    TiXmlDocument status;
    status.Parse(text);
    return status.RootElement() && strcmp(status.RootElement()->Value(), "DaemonStatus") == 0;
}

// One client: connects, then once a second collects the last answer and
// sends the next request (of requestBytes, or the report when given),
// until the parent goes.
[[noreturn]] void Client(int port, size_t requestBytes, size_t answerBytes, const std::string& report) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!ctx || fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) _exit(2);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) _exit(3);
    std::string request = report.empty() ? std::string(requestBytes, 'r') : report;
    std::vector<char> answer(answerBytes);
    bool waiting = false;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        if (getppid() == 1) _exit(0);
        if (waiting && !ReadAll(ssl, answer.data(), answer.size())) _exit(0);
        if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) _exit(0);
        waiting = true;
        next.tv_sec += 1;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}

struct Peer {
    int fd;
    SSL* ssl;
    size_t got = 0;
};

}  // namespace

int main(int argc, char** argv) {
    bool tinyxml = false;
    std::vector<const char*> numbers;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--tinyxml") == 0)
            tinyxml = true;
        else
            numbers.push_back(argv[i]);
    }
    int clients = numbers.size() > 0 ? atoi(numbers[0]) : 100;
    int seconds = numbers.size() > 1 ? atoi(numbers[1]) : 20;
    size_t requestBytes = numbers.size() > 2 ? static_cast<size_t>(atol(numbers[2])) : 2408;
    size_t answerBytes = numbers.size() > 3 ? static_cast<size_t>(atol(numbers[3])) : 198;
    if (clients < 1 || seconds < 1 || requestBytes < 1 || answerBytes < 1 || numbers.size() > 4) {
        fprintf(stderr, "usage: report_floor_bench [clients] [seconds] [request bytes] [answer bytes] [--tinyxml]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || !MakeIdentity(ctx)) {
        fprintf(stderr, "no TLS identity\n");
        return 1;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        perror("listen");
        return 1;
    }
    int port = ntohs(at.sin_port);
    const std::string report = tinyxml ? ReportRequest(port) : std::string();
    if (tinyxml) requestBytes = report.size();

    std::vector<pid_t> children;
    for (int i = 0; i < clients; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(listener);
            Client(port, requestBytes, answerBytes, report);
        }
        if (pid < 0) {
            perror("fork");
            break;
        }
        children.push_back(pid);
    }

    // Every connection up (handshakes one after the other), then served.
    std::vector<Peer> peers;
    peers.reserve(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        int fd = accept(listener, nullptr, nullptr);
        SSL* ssl = fd >= 0 ? SSL_new(ctx) : nullptr;
        if (!ssl) break;
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) break;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        peers.push_back({fd, ssl});
    }
    if (peers.size() != children.size()) {
        fprintf(stderr, "only %zu of %zu clients connected\n", peers.size(), children.size());
        for (pid_t pid : children) kill(pid, SIGKILL);
        return 1;
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> parsed{0}, unparsed{0};
    std::atomic<pid_t> serverTid{0};
    std::thread server([&] {
        serverTid = static_cast<pid_t>(syscall(SYS_gettid));
        int ep = epoll_create1(0);
        for (size_t i = 0; i < peers.size(); ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_ADD, peers[i].fd, &e);
        }
        // One byte more: the parser reads a string that ends in a zero.
        std::vector<char> buffer(requestBytes + 1);
        std::string answer(answerBytes, 'a');
        epoll_event events[64];
        while (!stop) {
            int n = epoll_wait(ep, events, 64, 200);
            for (int k = 0; k < n; ++k) {
                Peer& p = peers[events[k].data.u64];
                for (;;) {
                    int r = SSL_read(p.ssl, buffer.data() + p.got, static_cast<int>(requestBytes - p.got));
                    if (r <= 0) break;
                    p.got += static_cast<size_t>(r);
                    if (p.got == requestBytes) {
                        p.got = 0;
                        if (tinyxml) {
                            buffer[requestBytes] = 0;
                            if (ParseReport(buffer.data()))
                                ++parsed;
                            else
                                ++unparsed;
                        }
                        SSL_write(p.ssl, answer.data(), static_cast<int>(answer.size()));
                    }
                }
                ERR_clear_error();
            }
        }
        close(ep);
    });
    while (serverTid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Settle for two reports, then measure.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto sample = [&](Ticks& c, Ticks& s) {
        c = Ticks();
        for (pid_t pid : children) {
            Ticks t = Read("/proc/" + std::to_string(pid));
            c.cpuNs += t.cpuNs;
            c.switches += t.switches;
        }
        s = Read("/proc/self/task/" + std::to_string(serverTid.load()));
    };
    Ticks c0, s0, c1, s1;
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    sample(c0, s0);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sample(c1, s1);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double elapsed = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    auto share = [&](const Ticks& a, const Ticks& b) { return static_cast<double>(b.cpuNs - a.cpuNs) / 1e9 / elapsed * 100.0; };
    auto wakes = [&](const Ticks& a, const Ticks& b) { return static_cast<double>(b.switches - a.switches) / elapsed; };
    printf("report floor%s: %zu clients x 1 report/s over kept TLS (%zu B request, %zu B answer): clients %.2f%%, "
           "server %.2f%%, together %.2f%% of a core, %.1f wake-ups/s\n",
           tinyxml ? " with TinyXML's two parses" : "", children.size(), requestBytes, answerBytes, share(c0, c1),
           share(s0, s1), share(c0, c1) + share(s0, s1), wakes(c0, c1) + wakes(s0, s1));
    fflush(stdout);

    stop = true;
    server.join();
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    if (tinyxml && (unparsed > 0 || parsed == 0)) {
        fprintf(stderr, "the server parsed %llu reports, and %llu were not read as reports\n",
                static_cast<unsigned long long>(parsed.load()), static_cast<unsigned long long>(unparsed.load()));
        return 1;
    }
    return 0;
}
