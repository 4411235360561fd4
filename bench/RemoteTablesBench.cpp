// The memory of other computers' tables in the central server: what the
// server holds while they are full, at its highest, and after they go.
//
// Our own service manager (scmd) on a temporary root, the central server
// (kestrevane) installed as its service on a plain binding of every address,
// a user of the benchmark's own in the admin group, and the tests' "other
// computer" (a network namespace joined by a pair of virtual interfaces)
// with 16 addresses. From each address at once, 256 registrations of a
// service whose definition holds 60 KB of text (tests/server/report_client.py
// flood): about 245 MB offered, far past the total the tables may hold
// (ReportTotalBytes, 64 MB by default). Then the administrator lists every
// address's table twice (GetDaemonsWithStatus, Basic credentials), and the
// tables are left to expire (ReportLifetime, 30 s here). The server's
// resident size (VmRSS) is read at the start, after the registrations, after
// the listings and once the tables are gone, and its highest (VmHWM, cleared
// at the start).
//
// Usage (as root): remote_tables_bench
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchServer.h"
#include "tests/server/OtherComputer.h"

using namespace bench;

namespace {

constexpr int kAddresses = 16;
constexpr int kRegistrations = 256;
constexpr int kTextBytes = 60000;
constexpr int kLifetime = 30;

// A figure of the process's status in MB ("VmRSS", "VmHWM").
double ProcessMb(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return atol(line.c_str() + name.size() + 1) / 1024.0;
    return 0;
}

const char* kLister =
    "import sys, xmlrpc.client\n"
    "port, user, password = sys.argv[1:4]\n"
    "proxy = xmlrpc.client.ServerProxy('http://%s:%s@127.0.0.1:%s/xmlrpc/kestrevane/' % (user, password, port))\n"
    "entries, text = 0, 0\n"
    "for host in sys.argv[4:]:\n"
    "    listed = proxy.GetDaemonsWithStatus(host, [])\n"
    "    entries += len(listed)\n"
    "    text += sum(len(pair) for pair in listed)\n"
    "print(entries, text)\n";

}  // namespace

int main() {
    if (geteuid() != 0) {
        fprintf(stderr, "run as root (the benchmark makes a user, a network namespace and runs services)\n");
        return 1;
    }
    BenchServer bench("remote_tables_bench");
    if (!bench.StartScmd()) return 1;
    ProgramFolder& program = *bench.program;
    program.SetPlainPort(0, "*");
    std::string config = ReadFile(program.Path("Kestrevane.cfg"));
    config.insert(config.rfind("</Config>"), "<ReportLifetime>" + std::to_string(kLifetime) + "</ReportLifetime>");
    WriteFile(program.Path("Kestrevane.cfg"), config);
    OtherComputer other;
    std::vector<std::string> sources;
    if (!other.Ok() || !other.AddAddresses(kAddresses, &sources)) return bench.Fail("no network namespace");
    BenchUser user("rtb");
    if (!user.Ok()) return bench.Fail("useradd/chpasswd failed");
    if (program.RunServer({"--install"}).code != 0) return bench.Fail("kestrevane --install failed");
    int port = 0;
    if (!WaitFor([&] { return (port = program.ListeningPort()) != 0; }, 30000))
        return bench.Fail("the server did not come up:\n" + program.Log());
    pid_t server = bench.ServerPid();
    sleep(2);

    double start = ProcessMb(server, "VmRSS");
    WriteFile("/proc/" + std::to_string(server) + "/clear_refs", "5");
    std::string url = "http://" + other.Here() + ":" + std::to_string(port) + "/xmlrpc/kestrevane/";
    std::vector<std::thread> floods;
    for (size_t i = 0; i < sources.size(); ++i)
        floods.emplace_back([&, i] {
            other.Client(bench.root / ("flood" + std::to_string(i)),
                         {"flood", url, std::to_string(kRegistrations), std::to_string(kTextBytes), sources[i]},
                         "report_client.py");
        });
    for (auto& t : floods) t.join();
    double registered = ProcessMb(server, "VmRSS");
    std::vector<std::string> args = {"-c", kLister, std::to_string(port), user.name, user.password};
    args.insert(args.end(), sources.begin(), sources.end());
    RunResult listing;
    for (int round = 0; round < 2; ++round) listing = Run("/usr/bin/python3", args, bench.root / "list");
    double listed = ProcessMb(server, "VmRSS");
    double highest = ProcessMb(server, "VmHWM");
    sleep(kLifetime + 5);
    double gone = ProcessMb(server, "VmRSS");

    long entries = 0, text = 0;
    sscanf(listing.out.c_str(), "%ld %ld", &entries, &text);
    printf("remote tables: %d addresses x %d registrations of %d bytes of text (%.0f MB offered), each table listed "
           "twice\n",
           kAddresses, kRegistrations, kTextBytes, kAddresses * kRegistrations * (kTextBytes / 1048576.0));
    printf("  entries kept                 %ld (%.1f MB of listed text)%s\n", entries, text / 1048576.0,
           listing.code == 0 ? "" : ("; listing failed: " + listing.err).c_str());
    printf("  server RSS at the start      %7.1f MB\n", start);
    printf("  after the registrations      %7.1f MB\n", registered);
    printf("  after the listings           %7.1f MB\n", listed);
    printf("  at its highest               %7.1f MB\n", highest);
    printf("  %d s after the tables went   %7.1f MB\n", 5, gone);
    program.RunServer({"--uninstall"});
    return 0;
}
