// The central server under load, beside another process supervisor in the
// same run.
//
// Ours: our own service manager (scmd) on a temporary root, the central
// server (kestrevane) installed as its service with its own certificate on a
// loopback TLS binding, and 100 runner services (one `sleep` program each)
// reporting to it every second over HTTPS. A user the benchmark makes (in the
// admin group, removed at the end) logs on once per connection; every call
// after that carries the session cookie.
//
// Theirs: supervisord (Debian package supervisor) with a temporary
// configuration: 100 `sleep` programs, its XML-RPC interface on a loopback
// port with a user name and password (Basic on every call; it has no TLS).
//
// Each side gets the same clients (threads of this program, one kept-alive
// connection each, calling as fast as they can): ours call
// GetDaemonsWithStatus, theirs supervisor.getAllProcessInfo; every answer is
// checked (HTTP 200, no fault, every 16th one for all 100 entries). Every
// request says the client takes gzip bodies ("Accept-Encoding: gzip", as
// Python's xmlrpc.client and browsers say), to both servers alike; an answer
// that comes packed is unpacked with zlib inside the timed call, so a packed
// answer is measured end to end (KV_BENCH_NO_GZIP=1 leaves the header out).
// Three cases each: the clients alone; with 17 more connections that send
// nothing; with 17 that send one byte of a request header every 3 s. While
// the idle or slow connections hang on, a newcomer connects twice a second
// and makes one call (its connect, handshake and call timed).
//
// Measured: calls, calls/s, latency p50/p99/max, errors; the newcomers'
// worst time; the server's RSS and threads before the load and at its peak;
// the server's and the whole machine's processor use; the load average. For
// ours also the runners' reports: those answered during the run (the access
// log), the reports a report probe made once a second through the runner's
// own client code (their round trip), and whether every service's status is
// its runner's.
//
// Usage (as root): server_load_bench [seconds per case] [clients]   (default 20, 8)
// The answer's size, and what went over the wire, are printed after the load.
// KV_BENCH_BIN=FOLDER takes kestrevane, sprocklet and scmd (with its
// scmd-daemon) from FOLDER instead of this build's bin folder, so that one
// benchmark program measures two builds in turn (another build's bin folder,
// then this build's, alternating); the folder is printed.
//
// KV_BENCH_CHANGES=1: instead of the three cases and supervisord, rounds
// (KV_BENCH_ROUNDS, 2) of the listing alone, the listing while a service is
// installed and removed outside with `sprocklet -i` / `-u` (0.7 commands a
// second), and the same listing's bytes as a canned answer from a minimal
// TLS server (this program with --canned), each with calls/s, p50 and p99;
// then (unless KV_BENCH_PERF=off; KV_BENCH_PERF=PREFIX keeps the records)
// the server's processor share of the reply filter and of the report's
// holder look-up, from perf on its process under the listing and under the
// runners' reports alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Every program the benchmark starts is found through KV_BIN_DIR (the
// shared server and service manager helpers): here it is the folder
// KV_BENCH_BIN names, when set.
#include <cstdlib>
namespace {
const char* BenchBinDir() {
    const char* folder = getenv("KV_BENCH_BIN");
    return folder && *folder ? folder : KV_BIN_DIR;
}
}  // namespace
#undef KV_BIN_DIR
#define KV_BIN_DIR BenchBinDir()

#include "remote/Proxy.h"
#include "bench/BenchServer.h"
#include "bench/ProcessTicks.h"
#include "bench/Supervisord.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace server_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kServices = 100;
constexpr int kHangers = 17;
// In a listing, once per service whose runner has reported: the runner's
// program among the status's children (the server alone lists none).
constexpr const char* kReported = "Name=&quot;sleeper&quot;";

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- the clients' connection: plain or TLS, blocking with deadlines ----

class Connection {
public:
    Connection() { inflateInit2(&m_unpack, 15 + 16); }
    ~Connection() {
        Close();
        inflateEnd(&m_unpack);
    }
    // Connects (and, with a context, completes the TLS handshake); false on
    // any failure. Reads and writes give up after 10 s.
    bool Open(uint16_t port, SSL_CTX* tls, bool handshake = true) {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail();
        if (tls && handshake) {
            m_ssl = SSL_new(tls);
            SSL_set_fd(m_ssl, m_fd);
            SSL_set_tlsext_host_name(m_ssl, "127.0.0.1");
            if (SSL_connect(m_ssl) != 1) return Fail();
        }
        return true;
    }
    bool IsOpen() const { return m_fd >= 0; }
    void Close() {
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_in.clear();
    }
    bool Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            int n = m_ssl ? SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                          : static_cast<int>(send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // True when the peer has closed (or reset) the connection; does not wait.
    bool PeerClosed() {
        char c;
        ssize_t n = recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    struct Reply {
        int status = 0;
        bool close = false;
        bool packed = false;  // came with "Content-Encoding: gzip" (body unpacked)
        size_t sent = 0;      // the body's bytes as they came
        std::string cookie;  // SP_AUTH, when set
        std::string body;
    };
    // Reads one HTTP reply (Content-Length, chunked, or up to the close).
    // The reply's body keeps its room from call to call, and a body of known
    // length is read straight into it: the client's own copies and fresh
    // memory would otherwise be part of every timed round trip.
    bool ReadReply(Reply& reply) {
        if (!ReadBody(reply)) return false;
        reply.sent = reply.body.size();
        return !reply.packed || Unpack(reply.body);
    }

private:
    bool ReadBody(Reply& reply) {
        reply.status = 0;
        reply.close = false;
        reply.packed = false;
        reply.cookie.clear();
        reply.body.clear();
        size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return false;
        std::string head = m_in.substr(0, end + 2);
        m_in.erase(0, end + 4);
        if (head.compare(0, 5, "HTTP/") != 0) return false;
        reply.status = atoi(head.c_str() + head.find(' ') + 1);
        long length = -1;
        bool chunked = false;
        for (size_t at = head.find("\r\n") + 2; at < head.size();) {
            size_t next = head.find("\r\n", at);
            std::string line = head.substr(at, next - at);
            at = next + 2;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon), value = line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') value.erase(0, 1);
            for (char& c : name) c = static_cast<char>(tolower(c));
            if (name == "content-length") length = atol(value.c_str());
            if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) chunked = true;
            if (name == "connection" && strcasecmp(value.c_str(), "close") == 0) reply.close = true;
            if (name == "content-encoding" && strcasecmp(value.c_str(), "gzip") == 0) reply.packed = true;
            if (name == "set-cookie" && value.compare(0, 8, "SP_AUTH=") == 0)
                reply.cookie = value.substr(8, value.find(';') - 8);
        }
        if (chunked) {
            for (;;) {
                while ((end = m_in.find("\r\n")) == std::string::npos)
                    if (!Fill()) return false;
                long size = strtol(m_in.c_str(), nullptr, 16);
                m_in.erase(0, end + 2);
                while (m_in.size() < static_cast<size_t>(size) + 2)
                    if (!Fill()) return false;
                reply.body.append(m_in, 0, static_cast<size_t>(size));
                m_in.erase(0, static_cast<size_t>(size) + 2);
                if (size == 0) return true;
            }
        }
        if (length < 0) {
            while (Fill()) {
            }
            reply.body.swap(m_in);
            reply.close = true;
            return true;
        }
        size_t want = static_cast<size_t>(length);
        size_t first = std::min(want, m_in.size());
        reply.body.reserve(want);
        reply.body.append(m_in, 0, first);
        m_in.erase(0, first);
        while (reply.body.size() < want) {
            // A reply is answered before the next request: nothing follows it.
            if (!Fill(reply.body)) return false;
        }
        if (reply.body.size() > want) {
            m_in.assign(reply.body, want, std::string::npos);
            reply.body.resize(want);
        }
        return true;
    }

    // A gzip body unpacked in place, inside the timed round trip like the
    // rest of reading it (into a buffer kept from call to call, sized by
    // the length the format ends with).
    bool Unpack(std::string& body) {
        if (body.size() < 18) return false;
        const auto* end = reinterpret_cast<const unsigned char*>(body.data() + body.size() - 4);
        size_t size = end[0] | (end[1] << 8) | (end[2] << 16) | (static_cast<size_t>(end[3]) << 24);
        if (m_plain.size() < size + 1) m_plain.resize(size + 1);
        inflateReset(&m_unpack);
        m_unpack.next_in = reinterpret_cast<Bytef*>(body.data());
        m_unpack.avail_in = static_cast<uInt>(body.size());
        int result;
        do {
            if (m_unpack.total_out >= m_plain.size()) m_plain.resize(m_plain.size() * 2);
            m_unpack.next_out = reinterpret_cast<Bytef*>(m_plain.data() + m_unpack.total_out);
            m_unpack.avail_out = static_cast<uInt>(m_plain.size() - m_unpack.total_out);
            result = inflate(&m_unpack, Z_FINISH);
        } while (result == Z_BUF_ERROR && m_unpack.avail_out == 0);
        if (result != Z_STREAM_END) return false;
        m_plain.resize(m_unpack.total_out);
        body.swap(m_plain);
        return true;
    }
    bool Fill() { return Fill(m_in); }
    bool Fill(std::string& into) {
        char buffer[65536];
        int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer)
                      : static_cast<int>(recv(m_fd, buffer, sizeof buffer, 0));
        if (n <= 0) return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }
    bool Fail() {
        Close();
        return false;
    }

    int m_fd = -1;
    SSL* m_ssl = nullptr;
    std::string m_in;
    z_stream m_unpack{};
    std::string m_plain;
};

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

std::string Base64(const std::string& in) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += digits[(v >> k) & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

size_t Occurrences(const std::string& text, const char* what) {
    size_t n = 0, len = strlen(what);
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + len)) ++n;
    return n;
}

// ---- what differs between the two servers ----

struct Target {
    std::string name;
    uint16_t port = 0;
    SSL_CTX* tls = nullptr;  // null: plain HTTP
    // A connection's first step after it opened (ours: the logon); false on failure.
    std::function<bool(Connection&, std::string& cookie)> begin;
    // The request of one listing call.
    std::function<std::string(const std::string& cookie)> request;
    // Occurrences of this in a whole answer: one per service.
    const char* entryMarker = "";
};

// Every request says the client takes a gzip body (as common XML-RPC
// clients and browsers do), to both servers alike; a packed answer is
// unpacked inside the timed call. KV_BENCH_NO_GZIP=1 leaves it out.
std::string Post(const std::string& path, uint16_t port, const std::string& body, const std::string& extra) {
    static const bool gzip = !getenv("KV_BENCH_NO_GZIP") || !*getenv("KV_BENCH_NO_GZIP");
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           (gzip ? "Accept-Encoding: gzip\r\n" : "") + extra + "\r\n" + body;
}

bool IsGoodAnswer(const Connection::Reply& reply) {
    return reply.status == 200 && reply.body.find("<methodResponse") != std::string::npos &&
           reply.body.find("<fault>") == std::string::npos;
}

// The clients' own floor: what the client threads do with one answer when
// no server is asked at all, each as fast as it can for a second, all at
// once: open the TLS records of what came on the wire (AES-256-GCM over the
// same bytes; sealing costs what opening does) and, for a packed answer,
// unpack it (the answer packed again as the server packs it, gzip level 3).
// Answers a second together: the most calls a second these clients can
// make on this machine as loaded now, whatever the server.
double ClientFloor(const std::string& answer, bool packed, int clients) {
    std::string wire = answer;
    if (packed) {
        z_stream pack{};
        if (deflateInit2(&pack, 3, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
        wire.assign(deflateBound(&pack, answer.size()), '\0');
        pack.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(answer.data()));
        pack.avail_in = static_cast<uInt>(answer.size());
        pack.next_out = reinterpret_cast<Bytef*>(wire.data());
        pack.avail_out = static_cast<uInt>(wire.size());
        int result = deflate(&pack, Z_FINISH);
        wire.resize(pack.total_out);
        deflateEnd(&pack);
        if (result != Z_STREAM_END) return 0;
    }
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&] {
            EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
            unsigned char key[32] = {1}, iv[12] = {2};
            std::vector<unsigned char> record(16384 + 32);
            std::string plain(answer.size() + 1, '\0');
            z_stream unpack{};
            inflateInit2(&unpack, 15 + 16);
            long n = 0;
            auto end = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < end) {
                for (size_t at = 0; at < wire.size(); at += 16384) {
                    int size = static_cast<int>(std::min<size_t>(16384, wire.size() - at)), out = 0;
                    EVP_EncryptInit_ex(seal, EVP_aes_256_gcm(), nullptr, key, iv);
                    EVP_EncryptUpdate(seal, record.data(), &out,
                                      reinterpret_cast<const unsigned char*>(wire.data() + at), size);
                    EVP_EncryptFinal_ex(seal, record.data() + out, &out);
                }
                if (packed) {
                    inflateReset(&unpack);
                    unpack.next_in = reinterpret_cast<Bytef*>(wire.data());
                    unpack.avail_in = static_cast<uInt>(wire.size());
                    unpack.next_out = reinterpret_cast<Bytef*>(plain.data());
                    unpack.avail_out = static_cast<uInt>(plain.size());
                    if (inflate(&unpack, Z_FINISH) != Z_STREAM_END) break;
                }
                ++n;
            }
            inflateEnd(&unpack);
            EVP_CIPHER_CTX_free(seal);
            done += n;
        });
    for (std::thread& t : threads) t.join();
    return static_cast<double>(done.load());
}

// ---- one measured case ----

struct ClientFigures {
    std::vector<float> us;  // latency of each call
    long errors = 0;
    long reconnects = 0;
};

struct CaseFigures {
    long calls = 0;
    double seconds = 0;
    double p50 = 0, p99 = 0, max = 0;  // ms
    long errors = 0;
    long reconnects = 0;
    double newcomerMax = -1;  // ms; -1 without newcomers
    long newcomers = 0, newcomerErrors = 0;
    long hangersHeld = 0, hangerReconnects = 0;
    double serverCpu = 0;   // % of one core
    double machineCpu = 0;  // % of all cores
    long peakRssKb = 0, peakThreads = 0;
    double load1 = 0;
};

long ProcField(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, strlen(field), field) == 0) return atol(line.c_str() + strlen(field));
    return 0;
}

// Busy and total jiffies of the whole machine.
std::pair<long long, long long> MachineTicks() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    long long v[10] = {};
    in >> cpu;
    for (long long& x : v) in >> x;
    long long idle = v[3] + v[4];
    long long total = 0;
    for (int i = 0; i < 8; ++i) total += v[i];
    return {total - idle, total};
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

double Percentile(std::vector<float>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t i = std::min(sorted.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1);
    return sorted[i] / 1000.0;
}

enum class Hang { None, Idle, Slow };

// during, when given, runs on the calling thread once the clients have
// begun (it should return well within the case's seconds).
CaseFigures RunCase(const Target& target, pid_t server, int clients, int seconds, Hang hang,
                    const std::function<void()>& during = nullptr) {
    CaseFigures f;
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<ClientFigures> figures(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    std::string sharedCookie;
    std::mutex cookieLock;

    // The idle or slow connections come first and hang on for the whole case.
    std::atomic<long> hangerReconnects{0};
    std::vector<std::thread> hangers;
    std::vector<Connection> held(hang == Hang::None ? 0 : kHangers);
    std::atomic<int> hangersUp{0};
    for (size_t i = 0; i < held.size(); ++i) {
        hangers.emplace_back([&, i] {
            Connection& c = held[i];
            const std::string header = "POST " + std::string("/xmlrpc/kestrevane/ HTTP/1.1\r\nHost: x\r\n");
            size_t sent = 0;
            bool first = true;
            auto lastByte = Clock::now();
            while (!stop) {
                if (!c.IsOpen() || c.PeerClosed()) {
                    if (!first) ++hangerReconnects;
                    // An idle connection does not even begin its handshake.
                    if (!c.Open(target.port, target.tls, hang == Hang::Slow)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        continue;
                    }
                    if (first) ++hangersUp;
                    first = false;
                    sent = 0;
                    lastByte = Clock::now() - std::chrono::seconds(3);
                }
                if (hang == Hang::Slow && Clock::now() - lastByte >= std::chrono::seconds(3)) {
                    c.Write(std::string(1, header[sent % header.size()]));
                    ++sent;
                    lastByte = Clock::now();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            c.Close();
        });
    }
    for (int wait = 0; wait < 200 && hangersUp < static_cast<int>(held.size()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    for (int k = 0; k < clients; ++k) {
        threads.emplace_back([&, k] {
            ClientFigures& mine = figures[static_cast<size_t>(k)];
            mine.us.reserve(400000);
            Connection c;
            std::string cookie;
            auto open = [&] {
                for (int attempt = 0; attempt < 50 && !stop; ++attempt) {
                    if (c.Open(target.port, target.tls) && target.begin(c, cookie)) return true;
                    ++mine.errors;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                return false;
            };
            bool up = open();
            if (k == 0) {
                std::lock_guard<std::mutex> lock(cookieLock);
                sharedCookie = cookie;
            }
            ++ready;
            while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!up) return;
            std::string request = target.request(cookie);
            Connection::Reply reply;
            for (long n = 0; !stop; ++n) {
                auto t0 = Clock::now();
                bool ok = c.Write(request) && c.ReadReply(reply);
                auto t1 = Clock::now();
                if (ok && IsGoodAnswer(reply) &&
                    (n % 16 != 0 || Occurrences(reply.body, target.entryMarker) == kServices)) {
                    mine.us.push_back(static_cast<float>(std::chrono::duration<double, std::micro>(t1 - t0).count()));
                } else {
                    ++mine.errors;
                    if (mine.errors <= 2)
                        fprintf(stderr, "%s: bad answer (HTTP %d): %.300s\n", target.name.c_str(), reply.status,
                                reply.body.c_str());
                    ok = false;
                }
                if (!ok || reply.close) {
                    ++mine.reconnects;
                    if (!open()) return;
                    request = target.request(cookie);
                }
            }
        });
    }
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The newcomers (only while connections hang on) and the monitor.
    std::thread newcomer;
    std::vector<float> newcomerUs;
    std::atomic<long> newcomerErrors{0};
    if (hang != Hang::None) {
        newcomer = std::thread([&] {
            std::string cookie;
            {
                std::lock_guard<std::mutex> lock(cookieLock);
                cookie = sharedCookie;
            }
            while (!stop) {
                Connection c;
                Connection::Reply reply;
                auto t0 = Clock::now();
                bool ok = c.Open(target.port, target.tls) && c.Write(target.request(cookie)) && c.ReadReply(reply) &&
                          IsGoodAnswer(reply);
                auto t1 = Clock::now();
                if (ok)
                    newcomerUs.push_back(static_cast<float>(std::chrono::duration<double, std::micro>(t1 - t0).count()));
                else
                    ++newcomerErrors;
                c.Close();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    }
    auto machine0 = MachineTicks();
    long server0 = bench::ProcessTicks(server);
    auto t0 = Clock::now();
    f.load1 = LoadAverage();
    auto end = t0 + std::chrono::seconds(seconds);
    if (during) during();
    while (Clock::now() < end) {
        f.peakRssKb = std::max(f.peakRssKb, ProcField(server, "VmRSS:"));
        f.peakThreads = std::max(f.peakThreads, ProcField(server, "Threads:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto t1 = Clock::now();
    auto machine1 = MachineTicks();
    long server1 = bench::ProcessTicks(server);
    long held1 = 0;
    for (Connection& c : held)
        if (c.IsOpen() && !c.PeerClosed()) ++held1;
    stop = true;
    for (std::thread& t : threads) t.join();
    if (newcomer.joinable()) newcomer.join();
    for (std::thread& t : hangers) t.join();

    f.seconds = Seconds(t0, t1);
    double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    f.serverCpu = 100.0 * static_cast<double>(server1 - server0) / hz / f.seconds;
    f.machineCpu = 100.0 * static_cast<double>(machine1.first - machine0.first) /
                   static_cast<double>(std::max(1LL, machine1.second - machine0.second));
    std::vector<float> all;
    for (ClientFigures& c : figures) {
        all.insert(all.end(), c.us.begin(), c.us.end());
        f.errors += c.errors;
        f.reconnects += c.reconnects;
    }
    std::sort(all.begin(), all.end());
    f.calls = static_cast<long>(all.size());
    f.p50 = Percentile(all, 0.50);
    f.p99 = Percentile(all, 0.99);
    f.max = all.empty() ? 0 : all.back() / 1000.0;
    if (hang != Hang::None) {
        f.newcomers = static_cast<long>(newcomerUs.size());
        f.newcomerErrors = newcomerErrors;
        f.newcomerMax = newcomerUs.empty() ? 0 : *std::max_element(newcomerUs.begin(), newcomerUs.end()) / 1000.0;
        f.hangersHeld = held1;
        f.hangerReconnects = hangerReconnects;
    }
    return f;
}

void PrintHeader() {
    printf("%-12s %-22s %8s %8s %7s %7s %8s %6s %10s %8s %8s %8s\n", "server", "case", "calls", "calls/s", "p50 ms",
           "p99 ms", "max ms", "errors", "newcomer", "srv CPU", "machine", "load");
}

void PrintCase(const std::string& server, const std::string& name, const CaseFigures& f) {
    std::string newcomer = f.newcomerMax < 0 ? "-" : TString<char>::Formatted("%.1f ms", f.newcomerMax).GetString();
    printf("%-12s %-22s %8ld %8.0f %7.2f %7.2f %8.1f %6ld %10s %7.0f%% %7.0f%% %8.1f\n", server.c_str(),
           name.c_str(), f.calls, static_cast<double>(f.calls) / f.seconds, f.p50, f.p99, f.max,
           f.errors + f.newcomerErrors, newcomer.c_str(), f.serverCpu, f.machineCpu, f.load1);
    fflush(stdout);
}

struct SideFigures {
    std::vector<std::pair<std::string, CaseFigures>> cases;
    long rssBeforeKb = 0, threadsBefore = 0;
    std::vector<std::string> notes;
};

SideFigures RunCases(const Target& target, pid_t server, int clients, int seconds) {
    SideFigures side;
    side.rssBeforeKb = ProcField(server, "VmRSS:");
    side.threadsBefore = ProcField(server, "Threads:");
    const std::pair<const char*, Hang> cases[] = {{"load", Hang::None},
                                                  {"load + 17 idle conns", Hang::Idle},
                                                  {"load + 17 slow conns", Hang::Slow}};
    for (const auto& c : cases) {
        CaseFigures f = RunCase(target, server, clients, seconds, c.second);
        PrintCase(target.name, c.first, f);
        side.cases.emplace_back(c.first, f);
    }
    return side;
}

// ---- the canned answer: a minimal TLS server beside ours ----

// What a minimal server costs for the same answer: one thread per
// connection, blocking, that reads a request (its head and the body its
// Content-Length names) and writes the same bytes every time: the listing
// ours answered, packed once at start (gzip level 3) when the clients take
// gzip. Same certificate and key as ours, OpenSSL's defaults (TLS 1.3). It
// runs as a process of its own (this program again, "--canned"), so that
// its processor time is its own.
//   server_load_bench --canned PEM ANSWER_FILE PORT_FILE gzip|plain
int CannedServerMain(char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string pem = argv[2], answer = ReadFile(argv[3]), portFile = argv[4];
    bool gzip = strcmp(argv[5], "gzip") == 0;
    std::string body = answer;
    if (gzip) {
        z_stream pack{};
        if (deflateInit2(&pack, 3, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
        body.assign(deflateBound(&pack, answer.size()), '\0');
        pack.next_in = reinterpret_cast<Bytef*>(answer.data());
        pack.avail_in = static_cast<uInt>(answer.size());
        pack.next_out = reinterpret_cast<Bytef*>(body.data());
        pack.avail_out = static_cast<uInt>(body.size());
        if (deflate(&pack, Z_FINISH) != Z_STREAM_END) return 1;
        body.resize(pack.total_out);
        deflateEnd(&pack);
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n" + (gzip ? "Content-Encoding: gzip\r\n" : "") +
                              "\r\n" + body;
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(tls, pem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, pem.c_str(), SSL_FILETYPE_PEM) != 1) {
        fprintf(stderr, "canned: no certificate in %s\n", pem.c_str());
        return 1;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 1;
    WriteFile(portFile + ".part", std::to_string(ntohs(a.sin_port)));
    rename((portFile + ".part").c_str(), portFile.c_str());
    // Ends with its parent (the benchmark), whatever way that ends.
    pid_t parent = getppid();
    std::thread([parent] {
        while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        _exit(0);
    }).detach();
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd, tls, &reply] {
            SSL* ssl = SSL_new(tls);
            SSL_set_fd(ssl, fd);
            std::string in;
            char buffer[65536];
            bool ok = SSL_accept(ssl) == 1;
            while (ok) {
                size_t end;
                while (ok && (end = in.find("\r\n\r\n")) == std::string::npos) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    ok = n > 0;
                    if (ok) in.append(buffer, static_cast<size_t>(n));
                }
                if (!ok) break;
                size_t want = 0;
                for (size_t at = 0; at < end;) {
                    size_t next = in.find("\r\n", at);
                    if (next - at > 15 && strncasecmp(in.c_str() + at, "content-length:", 15) == 0)
                        want = strtoul(in.c_str() + at + 15, nullptr, 10);
                    at = next + 2;
                }
                while (ok && in.size() < end + 4 + want) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    ok = n > 0;
                    if (ok) in.append(buffer, static_cast<size_t>(n));
                }
                if (!ok) break;
                in.erase(0, end + 4 + want);
                ok = SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) == static_cast<int>(reply.size());
            }
            SSL_free(ssl);
            close(fd);
        }).detach();
    }
}

// The canned server started beside ours, answering `answer`; its pid, and
// its port in *port (0 when it did not come up).
pid_t StartCanned(const std::string& pem, const std::string& answer, const std::string& dir, uint16_t* port) {
    *port = 0;
    std::string answerFile = dir + "/canned-answer.xml", portFile = dir + "/canned-port";
    WriteFile(answerFile, answer);
    const char* gzipArg = !getenv("KV_BENCH_NO_GZIP") || !*getenv("KV_BENCH_NO_GZIP") ? "gzip" : "plain";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--canned", pem, answerFile, portFile, gzipArg};
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (!WaitFor([&] { return fs::exists(portFile); }, 10000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    *port = static_cast<uint16_t>(atoi(ReadFile(portFile).c_str()));
    return pid;
}

// ---- where the server's processor goes: perf on its process ----

// perf records the process for `seconds` (its call stacks, so that a
// function's share counts what it calls too) into data; an empty string,
// or why there is no record.
std::string PerfRecord(pid_t pid, int seconds, int frequency, const std::string& data) {
    if (system("perf stat -e task-clock true >/dev/null 2>&1") != 0)
        return "perf does not work here (package linux-perf); no shares measured";
    std::string record = "perf record -q -e cpu-clock -F " + std::to_string(frequency) +
                         " --call-graph dwarf,16384 -o '" + data + "' -p " + std::to_string(pid) + " -- sleep " +
                         std::to_string(seconds) + " >/dev/null 2>&1";
    return system(record.c_str()) == 0 ? std::string() : "perf record failed";
}

// What bench/perf_share.py makes of a record: which share of the samples
// had each named function on the stack; one line each, after the label.
std::vector<std::string> PerfShares(const std::string& recorded, const std::string& data, const char* label) {
    std::vector<std::string> lines;
    if (!recorded.empty()) {
        lines.push_back(std::string(label) + ": " + recorded);
        return lines;
    }
    // KV_BENCH_PERF_FUNCTIONS names others (separated by spaces), should
    // the filter or the look-up move into a function of another name.
    const char* named = getenv("KV_BENCH_PERF_FUNCTIONS");
    std::string functions = named && *named ? named : "MakeServableXml IsFromServiceProcess";
    for (char c : functions)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':' && c != ' ') {
            lines.push_back(std::string(label) + ": KV_BENCH_PERF_FUNCTIONS takes names of functions only");
            return lines;
        }
    std::string share = std::string("python3 '") + KV_SOURCE_DIR + "/bench/perf_share.py' '" + data + "' " +
                        functions + " 2>&1";
    FILE* pipe = popen(share.c_str(), "r");
    if (!pipe) return lines;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(std::string(label) + ": " + line);
    }
    pclose(pipe);
    return lines;
}

// ---- the listing while services change outside (KV_BENCH_CHANGES=1) ----

bool ChangesMode() {
    const char* v = getenv("KV_BENCH_CHANGES");
    return v && *v && strcmp(v, "0") != 0;
}

// One listing on a connection of its own (logged on once, kept); the
// answer's body, empty when the call failed.
class Lister {
public:
    explicit Lister(const Target& target) : m_target(target) {}
    std::string List() {
        Connection::Reply reply;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_connection.IsOpen() &&
                (!m_connection.Open(m_target.port, m_target.tls) || !m_target.begin(m_connection, m_cookie)))
                continue;
            if (m_connection.Write(m_target.request(m_cookie)) && m_connection.ReadReply(reply) &&
                IsGoodAnswer(reply)) {
                if (reply.close) m_connection.Close();
                return reply.body;
            }
            m_connection.Close();
        }
        return std::string();
    }

private:
    const Target& m_target;
    Connection m_connection;
    std::string m_cookie;
};

// A service installed and removed outside the server with the runner's own
// commands (`sprocklet -i` / `-u`, never started), one command every
// 1.43 s (0.7 a second), while the clients list. After each command has
// returned, a listing on a connection of its own says whether the change
// shows at once (the service listed after -i, gone after -u).
class OutsideChanges {
public:
    OutsideChanges(bench::BenchServer& bench, const Target& target) : m_bench(bench), m_lister(target) {
        m_definition = bench.program->Path("kvoutside.xml");
        // Its program has a name of its own: the clients count the
        // reporting runners' programs.
        std::string text = RunnerDefinition("kvoutside");
        const std::string program = "Program Name=\"sleeper\"";
        text.replace(text.find(program), program.size(), "Program Name=\"outsider\"");
        WriteFile(m_definition, text);
    }
    void Start() {
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    long commands = 0, failed = 0, shownAtOnce = 0, notShown = 0;
    std::vector<float> commandMs;

private:
    void Run() {
        auto next = Clock::now();
        while (!m_stop) {
            auto t0 = Clock::now();
            RunResult r = m_bench.program->RunRunner({m_installed ? "-u" : "-i", m_definition});
            commandMs.push_back(static_cast<float>(std::chrono::duration<double, std::milli>(Clock::now() - t0).count()));
            ++commands;
            if (r.code != 0) {
                ++failed;
                if (failed <= 2)
                    fprintf(stderr, "sprocklet %s failed: %s\n", m_installed ? "-u" : "-i", (r.err + r.out).c_str());
            } else {
                m_installed = !m_installed;
                std::string body = m_lister.List();
                bool listed = body.find("kvoutside") != std::string::npos;
                if (!body.empty() && listed == m_installed) ++shownAtOnce;
                else ++notShown;
            }
            next += std::chrono::milliseconds(1430);
            while (!m_stop && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Left as it was found.
        if (m_installed && m_bench.program->RunRunner({"-u", m_definition}).code == 0) m_installed = false;
    }

    bench::BenchServer& m_bench;
    Lister m_lister;
    std::string m_definition;
    bool m_installed = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double CallsPerSecond(const CaseFigures& f) { return f.seconds > 0 ? static_cast<double>(f.calls) / f.seconds : 0; }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t half = v.size() / 2;
    return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// Rounds of three cases in turn, each `seconds`: the listing alone, the
// same while a service is installed and removed outside, and the canned
// answer of a minimal TLS server to the same clients. Then, unless
// KV_BENCH_PERF=off, where the server's processor goes (perf on its
// process) under the listing and under the runners' reports alone.
SideFigures RunListingRounds(bench::BenchServer& bench, const Target& target, pid_t server, int clients, int seconds) {
    SideFigures side;
    side.rssBeforeKb = ProcField(server, "VmRSS:");
    side.threadsBefore = ProcField(server, "Threads:");
    const char* roundsText = getenv("KV_BENCH_ROUNDS");
    int rounds = roundsText && *roundsText ? std::clamp(atoi(roundsText), 1, 10) : 2;
    char line[640];

    // A folder of its own (a TempRoot would name another state root to
    // the runner's commands).
    char folder[] = "/tmp/kv-listing-XXXXXX";
    if (!mkdtemp(folder)) {
        side.notes.push_back("no temporary folder");
        return side;
    }
    std::string dir = folder;
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeFolder{dir};
    std::string answer = Lister(target).List();
    uint16_t cannedPort = 0;
    pid_t canned = answer.empty() ? -1 : StartCanned(bench.program->Path("ssl.pem"), answer, dir, &cannedPort);
    if (canned < 0) side.notes.push_back("the canned answer's server did not start: no canned figures");
    Target cannedTarget = target;
    cannedTarget.name = "canned";
    cannedTarget.port = cannedPort;
    cannedTarget.begin = [](Connection&, std::string& cookie) {
        cookie = "none";
        return true;
    };

    std::vector<double> changedRatio, cannedRatio, changedP99;
    OutsideChanges outside(bench, target);
    long scmdTicks = 0, notReadLines = 0;
    double changedSeconds = 0;
    const std::string notRead = "was not read again";
    for (int round = 1; round <= rounds; ++round) {
        std::string prefix = "r" + std::to_string(round) + " ";
        CaseFigures alone = RunCase(target, server, clients, seconds, Hang::None);
        PrintCase(target.name, prefix + "listing", alone);
        side.cases.emplace_back(prefix + "listing", alone);

        size_t logged0 = Occurrences(bench.program->Log(), notRead.c_str());
        long scmd0 = bench::ProcessTicks(bench.scm.Pid());
        outside.Start();
        CaseFigures changed = RunCase(target, server, clients, seconds, Hang::None);
        outside.Stop();
        scmdTicks += bench::ProcessTicks(bench.scm.Pid()) - scmd0;
        changedSeconds += changed.seconds;
        size_t logged1 = Occurrences(bench.program->Log(), notRead.c_str());
        notReadLines += logged1 >= logged0 ? static_cast<long>(logged1 - logged0) : static_cast<long>(logged1);
        PrintCase(target.name, prefix + "listing + changes", changed);
        side.cases.emplace_back(prefix + "listing + changes", changed);
        if (CallsPerSecond(alone) > 0) changedRatio.push_back(CallsPerSecond(changed) / CallsPerSecond(alone));
        changedP99.push_back(changed.p99);

        if (canned > 0) {
            CaseFigures c = RunCase(cannedTarget, canned, clients, seconds, Hang::None);
            PrintCase(cannedTarget.name, prefix + "canned answer", c);
            side.cases.emplace_back(prefix + "canned answer", c);
            if (CallsPerSecond(c) > 0) cannedRatio.push_back(CallsPerSecond(alone) / CallsPerSecond(c));
        }
    }
    if (canned > 0) {
        kill(canned, SIGKILL);
        waitpid(canned, nullptr, 0);
    }

    std::sort(outside.commandMs.begin(), outside.commandMs.end());
    snprintf(line, sizeof line,
             "changes outside: %ld sprocklet -i/-u commands (%ld failed), median %.0f ms, max %.0f ms each; the first "
             "listing after the command showed the change %ld times, not %ld times; Server.log \"%s\" lines: %ld; "
             "the service manager (scmd) %.1f%% of a core meanwhile",
             outside.commands, outside.failed,
             outside.commandMs.empty() ? 0.0 : outside.commandMs[outside.commandMs.size() / 2],
             outside.commandMs.empty() ? 0.0 : outside.commandMs.back(), outside.shownAtOnce, outside.notShown,
             notRead.c_str(), notReadLines,
             changedSeconds > 0 ? 100.0 * static_cast<double>(scmdTicks) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                                      changedSeconds
                                : 0.0);
    side.notes.push_back(line);
    std::string each;
    for (size_t i = 0; i < changedRatio.size(); ++i)
        each += TString<char>::Formatted("%s%.2f", i ? ", " : "", changedRatio[i]).GetString();
    snprintf(line, sizeof line,
             "under changes / alone, calls/s: %s (median %.2f; aim at least 0.8); p99 under changes median %.2f ms "
             "(aim under 100 ms on a quiet machine)",
             each.c_str(), Median(changedRatio), Median(changedP99));
    side.notes.push_back(line);
    if (!cannedRatio.empty()) {
        each.clear();
        for (size_t i = 0; i < cannedRatio.size(); ++i)
            each += TString<char>::Formatted("%s%.2f", i ? ", " : "", cannedRatio[i]).GetString();
        snprintf(line, sizeof line, "listing alone / canned answer, calls/s: %s (median %.2f; aim at least 0.6)",
                 each.c_str(), Median(cannedRatio));
        side.notes.push_back(line);
    }

    const char* perf = getenv("KV_BENCH_PERF");
    if (!perf || strcmp(perf, "off") != 0) {
        std::string base = perf && *perf ? std::string(perf) : dir + "/perf";
        // Under the listing (the clients as in the rounds; their figures are
        // not kept, perf itself costs the machine).
        int perfSeconds = std::min(seconds, 8);
        std::string recorded;
        RunCase(target, server, clients, perfSeconds + 1, Hang::None,
                [&] { recorded = PerfRecord(server, perfSeconds, 199, base + "-listing.data"); });
        for (const std::string& share :
             PerfShares(recorded, base + "-listing.data", "server's processor under the listing"))
            side.notes.push_back(share);
        // Under the 100 runners' reports alone.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        recorded = PerfRecord(server, std::max(seconds, 20), 999, base + "-reports.data");
        for (const std::string& share :
             PerfShares(recorded, base + "-reports.data", "server's processor under the reports alone"))
            side.notes.push_back(share);
    }
    return side;
}

// ---- ours ----

std::string Call(const std::string& method, const std::string& params) {
    return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
           "</params></methodCall>";
}

std::string StringParam(const std::string& s) { return "<param><value><string>" + Escape(s) + "</string></value></param>"; }

int RunOurs(int seconds, int clients, SideFigures& out) {
    bench::BenchServer bench("server_load_bench");
    if (!bench.StartScmd() || !bench.StartServer()) return 1;
    fprintf(stderr, "kestrevane up on port %d; installing and starting %d runner services\n", bench.port, kServices);
    if (!bench.StartRunners("load%03d", kServices)) return 1;
    pid_t server = bench.ServerPid();
    bench::BenchUser user("load");
    if (!user.Ok()) {
        fprintf(stderr, "useradd/chpasswd failed\n");
        return 1;
    }
    int port = bench.port;
    const std::string& trust = bench.trust;

    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(tls, trust.c_str(), nullptr);
    SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
    Target target;
    target.name = "kestrevane";
    target.port = static_cast<uint16_t>(port);
    target.tls = tls;
    // The listing also holds the server's own service: the runners' entries
    // are counted.
    target.entryMarker = kReported;
    std::string logon = Call("Logon", "<param><value><int>2</int></value></param>" + StringParam(user.name) +
                                          StringParam(user.password));
    target.begin = [=](Connection& c, std::string& cookie) {
        Connection::Reply reply;
        if (!c.Write(Post("/xmlrpc/kestrevane/", target.port, logon, "")) || !c.ReadReply(reply) ||
            !IsGoodAnswer(reply) || reply.cookie.empty()) {
            fprintf(stderr, "logon failed (HTTP %d): %.300s\n", reply.status, reply.body.c_str());
            return false;
        }
        cookie = reply.cookie;
        return true;
    };
    std::string list = Call("GetDaemonsWithStatus", StringParam("localhost") +
                                                        "<param><value><array><data></data></array></value></param>");
    target.request = [=](const std::string& cookie) {
        return Post("/xmlrpc/kestrevane/", target.port, list, "Cookie: SP_AUTH=" + cookie + "\r\n");
    };

    // Every runner has reported before the load begins.
    bool reporting = WaitFor(
        [&] {
            Connection c;
            std::string cookie;
            Connection::Reply reply;
            if (!c.Open(target.port, tls) || !target.begin(c, cookie) || !c.Write(target.request(cookie)) ||
                !c.ReadReply(reply) || !IsGoodAnswer(reply))
                return false;
        
            if (getenv("KV_BENCH_DUMP")) WriteFile(getenv("KV_BENCH_DUMP"), reply.body);
            return Occurrences(reply.body, kReported) == kServices;
        },
        120000);
    fprintf(stderr, reporting ? "every runner has reported\n" : "not every runner has reported yet; measuring anyway\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // The report probe: one report a second through the runner's own client
    // code over its own kept-alive HTTPS connection, timed.
    std::atomic<bool> probeStop{false};
    std::vector<float> probeMs;
    long probeFailures = 0;
    Net::SecureSocket::SetTrustFile(trust.c_str());
    std::thread probe([&] {
        Ref<Net::XMLRPC::Proxy::_Kestrevane> proxy =
            new Net::XMLRPC::Proxy::_Kestrevane(("https://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/").c_str());
        // The first report opens the connection: not timed.
        for (bool first = true; !probeStop; first = false) {
            Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
            Ref<Kestrevane::ProcessStatus> main = new Kestrevane::ProcessStatus();
            main->Name = L"load-probe";
            main->ProcessId = static_cast<uint32_t>(getpid());
            status->SetMain(main);
            auto t0 = Clock::now();
            try {
                proxy->UpdateStatus(L"load-probe", status);
                if (!first) probeMs.push_back(static_cast<float>(std::chrono::duration<double, std::milli>(Clock::now() - t0).count()));
            } catch (...) {
                ++probeFailures;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    });

    auto [reports0, failed0] = bench.Reports();
    auto t0 = Clock::now();
    if (ChangesMode())
        out = RunListingRounds(bench, target, server, clients, seconds);
    else
        out = RunCases(target, server, clients, seconds);
    auto t1 = Clock::now();
    auto [reports1, failed1] = bench.Reports();
    probeStop = true;
    probe.join();

    double span = Seconds(t0, t1);
    // The log's lines are written as the answers go out; the runners report
    // once a second plus the report's own time.
    char line[512];
    snprintf(line, sizeof line,
             "reports: %ld answered in %.1f s by %d runners (%.3f a second each; 1 per second plus the report's own "
             "time means none lost), %ld not answered with 200",
             reports1 - reports0, span, kServices, static_cast<double>(reports1 - reports0) / kServices / span,
             failed1 - failed0);
    out.notes.push_back(line);
    std::sort(probeMs.begin(), probeMs.end());
    if (!probeMs.empty()) {
        snprintf(line, sizeof line,
                 "report round trip (probe, the runner's client, once a second): %zu reports, median %.2f ms, max "
                 "%.2f ms, %ld failed",
                 probeMs.size(), probeMs[probeMs.size() / 2], probeMs.back(), probeFailures);
        out.notes.push_back(line);
    }
    // After the load every service's status is still its own runner's.
    Connection c;
    std::string cookie;
    Connection::Reply reply;
    if (c.Open(target.port, tls) && target.begin(c, cookie) && c.Write(target.request(cookie)) && c.ReadReply(reply)) {
        snprintf(line, sizeof line,
                 "after the load: %zu of %d services listed with their runner's report; the answer %zu bytes, %s%zu "
                 "on the wire",
                 Occurrences(reply.body, kReported), kServices, reply.body.size(),
                 reply.packed ? "packed (gzip) to " : "", reply.sent);
        out.notes.push_back(line);
        snprintf(line, sizeof line,
                 "the clients' floor: %d threads opening the answer's TLS records%s with no server, %.0f answers/s "
                 "together (the most calls/s these clients can make on this machine now)",
                 clients, reply.packed ? " and unpacking it" : "", ClientFloor(reply.body, reply.packed, clients));
        out.notes.push_back(line);
    }
    SSL_CTX_free(tls);
    return 0;
}

// ---- theirs ----

int RunSupervisor(int seconds, int clients, SideFigures& out) {
    if (access("/usr/bin/supervisord", X_OK) != 0) {
        fprintf(stderr, "supervisord is missing (package supervisor)\n");
        return 1;
    }
    TempRoot dir;
    std::string user = "kvload", password = "L0ad-" + std::to_string(getpid()) + "-bench";
    int port = FreeLoopbackPort();
    std::string conf = dir / "supervisord.conf";
    {
        std::ofstream c(conf);
        c << "[inet_http_server]\nport=127.0.0.1:" << port << "\nusername=" << user << "\npassword=" << password
          << "\n[supervisord]\nnodaemon=true\nlogfile=" << dir.Path() << "/supervisord.log\npidfile=" << dir.Path()
          << "/supervisord.pid\nchildlogdir=" << dir.Path() << "\n"
          << "[rpcinterface:supervisor]\nsupervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface\n";
        for (int i = 0; i < kServices; ++i)
            c << "[program:load" << i << "]\ncommand=/bin/sleep 100000\nautostart=true\nautorestart=true\nstartsecs=0\n";
    }
    std::string console = dir / "supervisord.out";
    pid_t pid = SpawnSupervisord(conf, console);
    if (pid < 0) {
        fprintf(stderr, "supervisord did not start\n");
        return 1;
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            for (int i = 0; i < 600; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) return;
                usleep(50000);
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{pid};

    Target target;
    target.name = "supervisord";
    target.port = static_cast<uint16_t>(port);
    target.entryMarker = "<string>RUNNING</string>";
    target.begin = [](Connection&, std::string&) { return true; };
    std::string basic = "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    std::string list = Call("supervisor.getAllProcessInfo", "");
    target.request = [=](const std::string&) { return Post("/RPC2", target.port, list, basic); };
    bool running = WaitFor(
        [&] {
            Connection c;
            Connection::Reply reply;
            return c.Open(target.port, nullptr) && c.Write(target.request("")) && c.ReadReply(reply) &&
                   IsGoodAnswer(reply) && Occurrences(reply.body, target.entryMarker) == kServices;
        },
        60000);
    if (!running) {
        fprintf(stderr, "supervisord did not run its programs:\n%s\n", ReadFile(console).c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    out = RunCases(target, pid, clients, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && strcmp(argv[1], "--canned") == 0) return CannedServerMain(argv);
    int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    int clients = argc > 2 ? std::max(1, atoi(argv[2])) : 8;
    if (geteuid() != 0) {
        fprintf(stderr, "run as root: the service manager, and a user made for the logon\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    printf("%d clients, one kept-alive connection each, as fast as they can, %d s per case; %d services;"
           " %ld cores, load average %.1f at the start\n",
           clients, seconds, kServices, sysconf(_SC_NPROCESSORS_ONLN), LoadAverage());
    printf("programs from %s\n", BenchBinDir());
    printf("kestrevane: GetDaemonsWithStatus over HTTPS (TLS 1.3, its own certificate), logon once per connection"
           " then the session cookie; 100 runner services reporting every second over HTTPS\n");
    printf("supervisord: supervisor.getAllProcessInfo over HTTP (it has no TLS), Basic user and password on every"
           " call; 100 programs\n");
    if (ChangesMode())
        printf("KV_BENCH_CHANGES: rounds of the listing alone, the listing while a service is installed and removed"
               " outside (sprocklet -i/-u, 0.7 a second), and a canned answer (the same listing's bytes from a minimal"
               " TLS server, thread per connection); no supervisord\n");
    printf("newcomer: the worst time of a new connection's connect, handshake and one call, twice a second while"
           " 17 connections hang on\n\n");
    PrintHeader();
    SideFigures ours, theirs;
    int failed = RunOurs(seconds, clients, ours);
    // KV_BENCH_OURS_ONLY=1: our side alone, while working on the server.
    const char* oursOnly = getenv("KV_BENCH_OURS_ONLY");
    // KV_BENCH_CHANGES=1 measures the listing beside itself and a canned
    // answer: supervisord is not asked.
    if ((!oursOnly || !*oursOnly) && !ChangesMode()) failed |= RunSupervisor(seconds, clients, theirs);
    printf("\n");
    auto rss = [](const char* name, const SideFigures& s) {
        long peakRss = 0, peakThreads = 0;
        for (const auto& c : s.cases) {
            peakRss = std::max(peakRss, c.second.peakRssKb);
            peakThreads = std::max(peakThreads, c.second.peakThreads);
        }
        printf("%-12s RSS %6.1f MB and %3ld threads before the load; peak %6.1f MB and %3ld threads under it\n", name,
               static_cast<double>(s.rssBeforeKb) / 1024.0, s.threadsBefore, static_cast<double>(peakRss) / 1024.0,
               peakThreads);
    };
    rss("kestrevane", ours);
    if (!theirs.cases.empty()) rss("supervisord", theirs);
    for (const std::string& note : ours.notes) printf("kestrevane   %s\n", note.c_str());
    for (size_t i = 0; i < ours.cases.size(); ++i) {
        const CaseFigures& f = ours.cases[i].second;
        if (f.newcomerMax >= 0)
            printf("kestrevane   %s: %ld of %d held at the end, %ld reconnected; %ld newcomers\n",
                   ours.cases[i].first.c_str(), f.hangersHeld, kHangers, f.hangerReconnects, f.newcomers);
    }
    for (size_t i = 0; i < theirs.cases.size(); ++i) {
        const CaseFigures& f = theirs.cases[i].second;
        if (f.newcomerMax >= 0)
            printf("supervisord  %s: %ld of %d held at the end, %ld reconnected; %ld newcomers\n",
                   theirs.cases[i].first.c_str(), f.hangersHeld, kHangers, f.hangerReconnects, f.newcomers);
    }
    if (!ours.cases.empty() && !theirs.cases.empty() && theirs.cases[0].second.calls > 0)
        printf("calls per second, kestrevane / supervisord: %.1f\n",
               static_cast<double>(ours.cases[0].second.calls) / ours.cases[0].second.seconds /
                   (static_cast<double>(theirs.cases[0].second.calls) / theirs.cases[0].second.seconds));
    return failed;
}
