// Load on the web server with a standard HTTP load tool (wrk): static files
// of 1 KB and 1 MB and an XML-RPC echo call, plain and TLS; requests per
// second, latency percentiles and the server's processor time per request.
// Beside it in the same run, configured alike (HTTP/1.1 keep-alive, an access
// log line per request, the same certificate): nginx (Debian package
// nginx-light) on a configuration of its own in a temporary folder and free
// loopback ports, one worker per core, for the static files; Python's
// http.server and xmlrpc.server (one thread per connection). The two servers
// of a case run in turn, the case repeated for the rounds asked for. Every
// answer must be a success, and the web server's access log must hold a line
// for every request it answered.
//
// Usage: web_load_bench [seconds per run] [connections] [rounds] [case]   (default 5, 16, 1, all)
// where case, when given, is one of 1kb-plain, 1kb-tls, 1mb-plain, 1mb-tls:
// only that static file case runs, the web server and nginx in turn for each
// round (no Python servers, no XML-RPC call).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ProcessTicks.h"
#include "net/xmlrpc/Encoding.h"
#include "server/net/WebServer.h"
#include "tests/support/LoopbackListener.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

const char kCall[] =
    "<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName><params><param><value><string>"
    "hello from the load tool</string></value></param></params></methodCall>";

// Starts a program (no shell) with its standard output on a pipe (returned
// in out) and its standard error dropped; the process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, int& out) {
    int fds[2];
    out = -1;
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fds[0];
    return pid;
}

// Runs a program; its standard output, once it has ended.
std::string Run(const std::vector<std::string>& argv) {
    int out;
    pid_t pid = Spawn(argv, out);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (pid > 0 && (n = read(out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    if (out >= 0) close(out);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return text;
}

// A comparison server running until the object goes (its reports of the
// connections the load tool resets at the end of a run are dropped).
class PythonServer {
public:
    explicit PythonServer(const std::vector<std::string>& argv) {
        int out;
        m_pid = Spawn(argv, out);
        char c;
        std::string line;
        while (m_pid > 0 && read(out, &c, 1) == 1 && c != '\n') line += c;
        if (out >= 0) close(out);
        ready = line == "ready";
    }
    ~PythonServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready = false;

private:
    pid_t m_pid = -1;
};

class EchoCalls : public Net::XMLRPC::CallHandler {
public:
    const char* GetClassName() const override { return "EchoCalls"; }
    Ref<Net::XMLRPC::Response> Handle(Ref<Net::XMLRPC::Request> call) override {
        Ref<Net::XMLRPC::Params> params = call->GetParams();
        Ref<Net::XMLRPC::Param> first = params ? params->GetParam(0) : Ref<Net::XMLRPC::Param>();
        Ref<TString<wchar_t>> text = Net::XMLRPC::Strict::ValueToString(first ? first->GetValue() : Ref<Net::XMLRPC::Value>());
        Ref<Net::XMLRPC::Params> result = new Net::XMLRPC::Params();
        result->AddValue(Net::XMLRPC::StringToValue(text ? *text : TString<wchar_t>()));
        return Ref<Net::XMLRPC::Response>(new Net::XMLRPC::Response(result));
    }
};

struct Figures {
    long requests = 0;
    double perSecond = 0;
    std::string p50, p90, p99;
    double p99Ms = 0;
    long errors = 0;
    double cpuUsPerRequest = 0;  // the server's processor time per answer, when measured
};

// wrk's latency ("812.00us", "1.20ms", "2.00s") in milliseconds.
double Milliseconds(const std::string& text) {
    double v = atof(text.c_str());
    if (text.find("us") != std::string::npos) return v / 1000.0;
    if (text.find("ms") != std::string::npos) return v;
    if (text.find('s') != std::string::npos) return v * 1000.0;
    return v;
}

// Processor ticks of a process and of the processes it started (nginx's
// workers).
long TreeTicks(pid_t pid) {
    long ticks = bench::ProcessTicks(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;) ticks += bench::ProcessTicks(child);
    return ticks;
}

Figures Wrk(const std::string& url, int seconds, int connections, const std::string& script, pid_t server = 0) {
    std::vector<std::string> argv = {"/usr/bin/wrk", "-t2", "-c" + std::to_string(connections),
                                     "-d" + std::to_string(seconds) + "s", "--latency"};
    if (!script.empty()) argv.insert(argv.end(), {"-s", script});
    argv.push_back(url);
    long ticks0 = server ? TreeTicks(server) : 0;
    std::string out = Run(argv);
    long ticks1 = server ? TreeTicks(server) : 0;
    Figures f;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "50%") words >> f.p50;
        if (first == "90%") words >> f.p90;
        if (first == "99%") {
            words >> f.p99;
            f.p99Ms = Milliseconds(f.p99);
        }
        if (line.find("requests in") != std::string::npos) f.requests = atol(first.c_str());
        if (first == "Requests/sec:") words >> f.perSecond;
        if (line.find("Non-2xx or 3xx responses:") != std::string::npos) f.errors += atol(line.substr(line.find(':') + 1).c_str());
        if (line.find("Socket errors:") != std::string::npos) {
            for (const char* kind : {"connect ", "read ", "write ", "timeout "}) {
                size_t at = line.find(kind);
                if (at != std::string::npos) f.errors += atol(line.c_str() + at + strlen(kind));
            }
        }
    }
    if (server && f.requests > 0)
        f.cpuUsPerRequest = 1e6 * static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                            static_cast<double>(f.requests);
    return f;
}

void Report(const std::string& what, const Figures& f) {
    std::string cpu = f.cpuUsPerRequest > 0 ? TString<char>::Formatted("%.1f", f.cpuUsPerRequest).GetString() : "-";
    printf("%-44s %9ld %11.0f %9s %9s %9s %7ld %10s\n", what.c_str(), f.requests, f.perSecond, f.p50.c_str(),
           f.p90.c_str(), f.p99.c_str(), f.errors, cpu.c_str());
    fflush(stdout);
}

// nginx on a configuration of its own: the folder's www/ on a plain and a
// TLS port of loopback, a worker per core, sendfile, keep-alive without a
// limit of requests, an access log line per request; runs until the object
// goes.
class Nginx {
public:
    Nginx(const fs::path& dir, const std::string& pem, uint16_t plain, uint16_t tls) : m_dir(dir) {
        fs::create_directories(dir / "nginx");
        std::ofstream conf(dir / "nginx/nginx.conf");
        conf << "worker_processes auto;\nuser root root;\ndaemon off;\npid " << (dir / "nginx/nginx.pid").string()
             << ";\nerror_log " << (dir / "nginx/error.log").string() << ";\nevents { worker_connections 1024; }\n"
             << "http {\n  access_log " << (dir / "nginx/access.log").string() << ";\n"
             << "  client_body_temp_path " << (dir / "nginx").string() << ";\n"
             << "  types { text/html html; application/octet-stream bin; }\n"
             << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000000;\n  keepalive_timeout 60;\n"
             << "  server {\n    listen 127.0.0.1:" << plain << ";\n    listen 127.0.0.1:" << tls << " ssl;\n"
             << "    ssl_certificate " << pem << ";\n    ssl_certificate_key " << pem << ";\n"
             << "    root " << (dir / "www").string() << ";\n  }\n}\n";
        conf.close();
        int out;
        pid = Spawn({"/usr/sbin/nginx", "-e", (dir / "nginx/error.log").string(), "-p", (dir / "nginx").string(), "-c",
                     (dir / "nginx/nginx.conf").string()},
                    out);
        if (out >= 0) close(out);
        // Up once it answers on both ports.
        for (int i = 0; i < 100 && pid > 0; ++i) {
            if (Answers(plain) && Answers(tls)) {
                ready = true;
                break;
            }
            usleep(100 * 1000);
        }
    }
    ~Nginx() {
        if (pid > 0) {
            kill(pid, SIGQUIT);
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(50 * 1000);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    bool ready = false;

private:
    static bool Answers(uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    fs::path m_dir;
};

long CountLines(const fs::path& folder) {
    long lines = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) ++lines;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 5;
    int connections = argc > 2 ? atoi(argv[2]) : 16;
    int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 1;
    const std::string only = argc > 4 ? argv[4] : "";
    if (!only.empty() && only != "1kb-plain" && only != "1kb-tls" && only != "1mb-plain" && only != "1mb-tls") {
        fprintf(stderr, "the case is one of 1kb-plain, 1kb-tls, 1mb-plain, 1mb-tls\n");
        return 2;
    }
    if (access("/usr/bin/wrk", X_OK) != 0) {
        fprintf(stderr, "wrk is missing (Debian package wrk)\n");
        return 1;
    }
    bool withNginx = access("/usr/sbin/nginx", X_OK) == 0 && geteuid() == 0;
    if (!withNginx) fprintf(stderr, "nginx is left out: it needs /usr/sbin/nginx (package nginx-light) and root\n");
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/kvwebbench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    std::string pem = dir / "server.pem";
    Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
         "-keyout", pem, "-out", pem});
    fs::create_directories(dir / "www");
    std::ofstream(dir / "www/small.html") << std::string(1024, 'k');
    {
        std::string large(1024 * 1024, 0);
        for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
        std::ofstream(dir / "www/large.bin") << large;
    }
    std::ofstream(dir / "post.lua") << "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = \"text/xml\"\nwrk.body = '"
                                    << kCall << "'\n";

    Ref<Net::SocketBindings> bindings = new Net::SocketBindings();
    bindings->Add(new Net::SocketBinding("127.0.0.1", 0, SOCK_STREAM, false, "", ""));
    bindings->Add(new Net::SocketBinding("127.0.0.1", 0, SOCK_STREAM, true, pem.c_str(), ""));
    Ref<Net::HTTP::WebServer> server = new Net::HTTP::WebServer(
        *bindings, Ref<FileSystem::Path>(new FileSystem::Path((dir / "logs").wstring().c_str())));
    server->AddHandler(new Net::HTTP::Handler::Path(L"/", (dir / "www").wstring().c_str()));
    server->AddHandler(new Net::HTTP::Handler::XmlRPC(L"/xmlrpc/kestrevane/", new EchoCalls()));
    server->Start();

    std::string script = "/usr/bin/python3";
    std::string peer = std::string(KV_BENCH_SOURCE_DIR) + "/web_peer.py";
    uint16_t ports[6] = {FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort(),
                         FreeLoopbackPort(), FreeLoopbackPort()};
    PythonServer staticPlain({script, peer, "static", std::to_string(ports[0]), (dir / "www").string()});
    PythonServer staticTls({script, peer, "static", std::to_string(ports[1]), (dir / "www").string(), pem});
    PythonServer rpcPlain({script, peer, "xmlrpc", std::to_string(ports[2])});
    PythonServer rpcTls({script, peer, "xmlrpc", std::to_string(ports[3]), pem});
    if (!staticPlain.ready || !staticTls.ready || !rpcPlain.ready || !rpcTls.ready) {
        fprintf(stderr, "a comparison server did not start\n");
        return 1;
    }
    std::unique_ptr<Nginx> nginx;
    if (withNginx) {
        // The folders on the way to the files are opened by nginx's workers.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        nginx.reset(new Nginx(dir, pem, ports[4], ports[5]));
        if (!nginx->ready) {
            fprintf(stderr, "nginx did not start:\n%s\n", Run({"/bin/cat", (dir / "nginx/error.log").string()}).c_str());
            return 1;
        }
    }

    auto url = [](bool tls, uint16_t port, const char* path) {
        return std::string(tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) + path;
    };
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    printf("wrk, 2 threads, %d connections, %d s per run, keep-alive, %d round(s)%s%s; %ld cores, load average %.1f at the start\n",
           connections, seconds, rounds, only.empty() ? "" : ", only ", only.c_str(), sysconf(_SC_NPROCESSORS_ONLN), load);
    printf("%-44s %9s %11s %9s %9s %9s %7s %10s\n", "server and load", "requests", "requests/s", "p50", "p90", "p99",
           "errors", "CPU us/req");
    long answered = 0;
    long totalErrors = 0;
    long runs = 0;  // the web server's runs
    pid_t self = getpid();
    struct Ratio {
        std::string what;
        std::vector<double> rate, cpu, p99;
    };
    std::vector<Ratio> ratios;
    auto ratio = [&](const std::string& what) -> Ratio& {
        for (Ratio& r : ratios)
            if (r.what == what) return r;
        ratios.push_back(Ratio{what, {}, {}, {}});
        return ratios.back();
    };
    for (int round = 0; round < rounds; ++round) {
        for (int tls = 0; tls < 2; ++tls) {
            const std::string scheme = tls ? "TLS" : "plain";
            for (const char* file : {"/small.html", "/large.bin"}) {
                const std::string size = strcmp(file, "/small.html") == 0 ? "1 KB" : "1 MB";
                if (!only.empty() && only != (size == "1 KB" ? "1kb-" : "1mb-") + std::string(tls ? "tls" : "plain")) continue;
                Figures f = Wrk(url(tls, server->GetPort(tls), file), seconds, connections, "", self);
                ++runs;
                answered += f.requests;
                totalErrors += f.errors;
                Report("web server, " + size + " file, " + scheme, f);
                if (nginx) {
                    Figures n = Wrk(url(tls, ports[4 + tls], file), seconds, connections, "", nginx->pid);
                    Report("nginx, " + size + " file, " + scheme, n);
                    if (n.perSecond > 0 && n.cpuUsPerRequest > 0 && n.p99Ms > 0) {
                        Ratio& r = ratio(size + " file, " + scheme);
                        r.rate.push_back(f.perSecond / n.perSecond);
                        r.cpu.push_back(f.cpuUsPerRequest / n.cpuUsPerRequest);
                        r.p99.push_back(f.p99Ms / n.p99Ms);
                    }
                }
                if (round == 0 && size == "1 KB" && only.empty()) {
                    Figures p = Wrk(url(tls, ports[tls], file), seconds, connections, "");
                    Report("Python http.server, " + size + " file, " + scheme, p);
                }
            }
            if (round != 0 || !only.empty()) continue;
            Figures x = Wrk(url(tls, server->GetPort(tls), "/xmlrpc/kestrevane/"), seconds, connections, dir / "post.lua", self);
            ++runs;
            answered += x.requests;
            totalErrors += x.errors;
            Report("web server, XML-RPC echo, " + scheme, x);
            Figures y = Wrk(url(tls, ports[2 + tls], "/xmlrpc/kestrevane/"), seconds, connections, dir / "post.lua");
            Report("Python xmlrpc.server, XML-RPC echo, " + scheme, y);
        }
    }
    if (!ratios.empty()) {
        printf("\nweb server / nginx, each round's pair (requests/s; CPU per request; p99):\n");
        for (const Ratio& r : ratios) {
            printf("%-20s", r.what.c_str());
            for (size_t i = 0; i < r.rate.size(); ++i) printf("  %.2fx; %.2fx; %.2fx", r.rate[i], r.cpu[i], r.p99[i]);
            printf("\n");
        }
    }
    server->Stop();
    nginx.reset();
    long lines = CountLines(dir / "logs");
    // wrk counts the answers it read; a request in flight when a run ends is
    // answered and logged but not counted, at most one per connection.
    printf("web server: %ld answers counted by wrk, %ld access-log lines, %ld errors\n", answered, lines, totalErrors);
    bool ok = totalErrors == 0 && lines >= answered && lines <= answered + runs * connections;
    printf("%s\n", ok ? "access log complete, no errors" : "MISMATCH");
    server = Ref<Net::HTTP::WebServer>();
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
