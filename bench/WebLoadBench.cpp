// Load on the web server with a standard HTTP load tool (wrk): a small static
// file and an XML-RPC echo call, plain and TLS; requests per second and
// latency percentiles, beside the same load on Python's http.server (and its
// xmlrpc.server) in the same run, configured alike: HTTP/1.1 keep-alive and
// one thread per connection. Every answer must be a success and the server's
// access log must hold a line for every request it answered.
//
// Usage: web_load_bench [seconds per run] [connections]   (default 5, 16)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    long errors = 0;
};

Figures Wrk(const std::string& url, int seconds, int connections, const std::string& script) {
    std::vector<std::string> argv = {"/usr/bin/wrk", "-t2", "-c" + std::to_string(connections),
                                     "-d" + std::to_string(seconds) + "s", "--latency"};
    if (!script.empty()) argv.insert(argv.end(), {"-s", script});
    argv.push_back(url);
    std::string out = Run(argv);
    Figures f;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "50%") words >> f.p50;
        if (first == "90%") words >> f.p90;
        if (first == "99%") words >> f.p99;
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
    return f;
}

void Report(const char* what, const Figures& f) {
    printf("%-40s %9ld %11.0f %9s %9s %9s %7ld\n", what, f.requests, f.perSecond, f.p50.c_str(), f.p90.c_str(),
           f.p99.c_str(), f.errors);
}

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
    if (access("/usr/bin/wrk", X_OK) != 0) {
        fprintf(stderr, "wrk is missing (Debian package wrk)\n");
        return 1;
    }
    char tmpl[] = "/tmp/kvwebbench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    std::string pem = dir / "server.pem";
    Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
         "-keyout", pem, "-out", pem});
    fs::create_directories(dir / "www");
    std::ofstream(dir / "www/small.html") << std::string(1024, 'k');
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
    uint16_t ports[4] = {FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort()};
    PythonServer staticPlain({script, peer, "static", std::to_string(ports[0]), (dir / "www").string()});
    PythonServer staticTls({script, peer, "static", std::to_string(ports[1]), (dir / "www").string(), pem});
    PythonServer rpcPlain({script, peer, "xmlrpc", std::to_string(ports[2])});
    PythonServer rpcTls({script, peer, "xmlrpc", std::to_string(ports[3]), pem});
    if (!staticPlain.ready || !staticTls.ready || !rpcPlain.ready || !rpcTls.ready) {
        fprintf(stderr, "a comparison server did not start\n");
        return 1;
    }

    auto url = [](bool tls, uint16_t port, const char* path) {
        return std::string(tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) + path;
    };
    printf("wrk, 2 threads, %d connections, %d s per run, keep-alive\n", connections, seconds);
    printf("%-40s %9s %11s %9s %9s %9s %7s\n", "server and load", "requests", "requests/s", "p50", "p90", "p99", "errors");
    long answered = 0;
    long totalErrors = 0;
    for (int tls = 0; tls < 2; ++tls) {
        const char* scheme = tls ? "TLS" : "plain";
        Figures f = Wrk(url(tls, server->GetPort(tls), "/small.html"), seconds, connections, "");
        answered += f.requests;
        totalErrors += f.errors;
        Report((std::string("web server, 1 KB file, ") + scheme).c_str(), f);
        Figures p = Wrk(url(tls, ports[tls], "/small.html"), seconds, connections, "");
        Report((std::string("Python http.server, 1 KB file, ") + scheme).c_str(), p);
        Figures x = Wrk(url(tls, server->GetPort(tls), "/xmlrpc/kestrevane/"), seconds, connections, dir / "post.lua");
        answered += x.requests;
        totalErrors += x.errors;
        Report((std::string("web server, XML-RPC echo, ") + scheme).c_str(), x);
        Figures y = Wrk(url(tls, ports[2 + tls], "/xmlrpc/kestrevane/"), seconds, connections, dir / "post.lua");
        Report((std::string("Python xmlrpc.server, XML-RPC echo, ") + scheme).c_str(), y);
    }
    server->Stop();
    long lines = CountLines(dir / "logs");
    // wrk counts the answers it read; a request in flight when a run ends is
    // answered and logged but not counted, at most one per connection.
    printf("web server: %ld answers counted by wrk, %ld access-log lines, %ld errors\n", answered, lines, totalErrors);
    bool ok = totalErrors == 0 && lines >= answered && lines <= answered + 4L * connections;
    printf("%s\n", ok ? "access log complete, no errors" : "MISMATCH");
    server = Ref<Net::HTTP::WebServer>();
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
