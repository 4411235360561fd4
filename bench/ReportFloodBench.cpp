// The administrator's listing while a service's program holds report
// connections, against the same listing on the quiet server, in one run.
//
// Our own service manager (scmd) on a temporary root, the central server
// (kestrevane) installed as its service on a loopback TLS binding, 20 runner
// services reporting to it every second, a user of the benchmark's own in
// the admin group, and a service whose one program
// (tests/server/report_flood.py hold) opens CONNECTIONS TLS connections
// with a report credited to its service on each, keeps those answered,
// sends a second report on each 8 s later and holds them. The administrator
// (report_flood.py list: logged on once, then GetDaemons on a new
// connection once a second, Python's xmlrpc.client) lists for SECONDS on
// the quiet server, then from the start of the flood until SECONDS after
// its second round of reports. Prints each phase's listings, how many were
// answered, and their latency (median, 90th percentile, highest), with what
// the program held and what was refused.
//
// Usage (as root): report_flood_bench [seconds] [connections]   (20, 4400)
// KV_BENCH_SERVER: another build's kestrevane to measure in place of this
// build's (the server before a change, say).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchServer.h"

using namespace bench;

namespace {

std::string Script() { return std::string(KV_SOURCE_DIR) + "/tests/server/report_flood.py"; }

// One phase's listings (report_flood.py list's lines) summed up.
void PrintPhase(const char* phase, const std::string& lines) {
    std::vector<double> answered;
    int calls = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        ++calls;
        if (line.rfind("ok ", 0) == 0) answered.push_back(atof(line.c_str() + 3));
    }
    std::sort(answered.begin(), answered.end());
    auto at = [&](double q) {
        if (answered.empty()) return 0.0;
        return answered[std::min(answered.size() - 1, static_cast<size_t>(q * answered.size()))];
    };
    printf("| %s | %d | %zu | %.1f | %.1f | %.1f |\n", phase, calls, answered.size(), at(0.5), at(0.9),
           answered.empty() ? 0.0 : answered.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        fprintf(stderr, "run as root (the benchmark makes a user and runs services)\n");
        return 1;
    }
    const int seconds = argc > 1 ? atoi(argv[1]) : 20;
    const int connections = argc > 2 ? atoi(argv[2]) : 4400;
    BenchServer bench("report_flood_bench");
    if (!bench.StartScmd()) return 1;
    if (const char* other = getenv("KV_BENCH_SERVER"))
        std::filesystem::copy_file(other, bench.program->Server(), std::filesystem::copy_options::overwrite_existing);
    if (!bench.StartServer() || !bench.StartRunners("rfl%03d", 20)) return 1;
    BenchUser user("rfl");
    if (!user.Ok()) {
        fprintf(stderr, "useradd/chpasswd failed\n");
        return 1;
    }
    const ProgramFolder& program = *bench.program;
    TempRoot& root = bench.root;
    const std::string url = "https://127.0.0.1:" + std::to_string(bench.port) + "/xmlrpc/kestrevane/";
    if (!WaitFor([&] { return bench.Reports().first >= 20; }, 60000, 200))
        fprintf(stderr, "not every runner has reported yet; measuring anyway\n");

    const std::string folder = root / "flood";
    std::filesystem::create_directories(folder);
    WriteFile(program.Path("flooder.xml"),
              "<?xml version=\"1.0\" ?><Service><Settings><Name>flooder</Name><Type>Sprocklet</Type>"
              "<StartMode>Manual</StartMode><AcceptStop>true</AcceptStop></Settings><Programs>"
              "<Program Name=\"holder\"><Process><ProcessPath>/usr/bin/python3</ProcessPath>"
              "<StartupPath>/tmp</StartupPath><StartupParameters>" +
                  Script() + " hold " + url + " " + bench.trust + " flooder " + std::to_string(connections) + " " +
                  folder + "</StartupParameters><ConsoleApp>true</ConsoleApp></Process></Program></Programs>"
                  "</Service>");
    if (program.RunRunner({"-i", program.Path("flooder.xml")}).code != 0)
        return bench.Fail("installing flooder failed");

    auto list = [&](const std::string& out, const std::string& stop, int most) {
        return Run("/usr/bin/python3",
                   {Script(), "list", url, bench.trust, stop, std::to_string(most), out, user.name, user.password},
                   out + "-run");
    };
    const std::string quiet = root / "quiet.txt", flooded = root / "flood.txt", stop = root / "stop";
    list(quiet, stop + "-never", seconds);

    std::thread lister([&] { list(flooded, stop, 900); });
    Ref<CService> flooder = bench.manager->OpenService(L"flooder", SERVICE_ALL_ACCESS, SERVICE_READ);
    if (!flooder || !flooder->Start(0, nullptr)) fprintf(stderr, "starting flooder failed\n");
    WaitFor([&] { return std::filesystem::exists(folder + "/done"); }, 400000, 200);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    WriteFile(stop, "");
    lister.join();
    WriteFile(folder + "/end", "");
    if (flooder) flooder->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 30000);

    printf("server: %s\n", getenv("KV_BENCH_SERVER") ? getenv("KV_BENCH_SERVER") : "this build's");
    printf("the program opened %s connections, held %s after its second report, %s refused\n",
           ReadFile(folder + "/opened").c_str(), ReadFile(folder + "/held-after").c_str(),
           ReadFile(folder + "/refused").c_str());
    int lines = 0;
    std::string first;
    std::istringstream log(program.Log());
    for (std::string line; std::getline(log, line);) {
        if (line.find("Each binding takes") != std::string::npos ||
            line.find("The open-file limit") != std::string::npos)
            printf("Server.log: %s\n", line.c_str());
        if (line.find("For want of room") == std::string::npos) continue;
        if (++lines == 1) first = line;
    }
    printf("Server.log: %d lines about room%s%s\n\n", lines, lines ? ", the first: " : "", first.c_str());
    printf("| phase | listings | answered | median ms | p90 ms | highest ms |\n|---|---|---|---|---|---|\n");
    PrintPhase("quiet", ReadFile(quiet));
    PrintPhase("flood", ReadFile(flooded));
    return 0;
}
