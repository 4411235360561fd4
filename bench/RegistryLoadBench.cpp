// The cost of the central server's periodic load of the service list, which
// now reads every service's definition again (so a definition changed
// outside the server is listed as it is) and runs whether or not anybody is
// logged on.
//
// On a temporary root with our own service manager (scmd): N runner services
// and N ordinary services. The service object (no web server) first loads
// them all, then, for the rounds asked for, in alternating phases:
//   - "enumerate only": what the load did before when nothing was new, the
//     service manager's enumeration (the list of names);
//   - "re-read": the load as it is now, every definition read again from
//     the service manager and the registry and compared with the listed
//     one;
//   - "refresh": one ordinary refresh of every instance's status (what the
//     update thread does on the five rounds between two loads);
//   - "reload": what a listing does after the registry changed when it
//     reads everything again, every service's handle opened again and every
//     definition read through it;
//   - "one changed": a listing after one service's description changed
//     through the service manager (changed before the clock starts): its
//     reload reads again only the services whose registry keys changed.
// Each phase: wall time per round (median and worst), the server's processor
// time (this thread) and the service manager's (from /proc) per round, and
// the exchanges with the service manager a round (a request and its reply,
// or questions sent together and their replies).
//
// Usage (as root): registry_load_bench [services of each kind] [rounds]   (default 100, 30)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchServer.h"
#include "platform/scm_protocol.h"

using namespace server_test;

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// utime + stime of a process in ms.
double ProcessCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state, then ten fields, then utime and stime.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 11) utime = std::stoul(field);
        if (i == 12) stime = std::stoul(field);
    }
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

struct Phase {
    const char* name = "";
    std::vector<double> wall;
    double cpu = 0, scmCpu = 0;
    uint64_t exchanges = 0;  // with the service manager (platform::scm::ClientExchanges)
};

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 100;
    int rounds = argc > 2 ? atoi(argv[2]) : 30;
    if (geteuid() != 0) {
        fprintf(stderr, "registry_load_bench: run it as root\n");
        return 2;
    }
    bench::BenchServer bench("registry_load_bench");
    if (!bench.StartScmd()) return 1;
    ScmDaemon& scm = bench.scm;
    {
        Ref<CServiceManager> manager = bench.manager;
        const ProgramFolder& program = *bench.program;
        TString<wchar_t> runner = Wide(program.Runner());
        for (int i = 0; i < count; ++i) {
            std::string name = "bench-runner-" + std::to_string(i);
            Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
            daemon->LoadFromSource(SerializableObject::ToBytes(RunnerDefinition(name).c_str()));
            if (!daemon->Install(runner)) fprintf(stderr, "cannot install %s\n", name.c_str());
            CreateTestService(manager, "bench-plain-" + std::to_string(i));
        }
        Ref<OpenAgentService> service = new OpenAgentService(program.Server(), false);
        service->RegisterDaemon(IXmlRpcPrototypes::Call(), IXmlRpcPrototypes::Reply(), Ref<Sprocklet::Daemon>());
        service->RefreshDaemons();  // the first load: every service is new
        Ref<AgentService::DaemonTable> table = service->GetServer(L"", false);
        printf("services listed: %u (%d runner, %d ordinary)\n", table ? table->GetCount() : 0, count, count);

        Phase phases[5];
        phases[0].name = "enumerate only";
        phases[1].name = "re-read (load)";
        phases[2].name = "refresh";
        phases[3].name = "reload";
        phases[4].name = "one changed";
        Ref<CService> changing = manager->OpenService(L"bench-plain-0", SERVICE_ALL_ACCESS, SERVICE_READ);
        for (int round = 0; round < rounds; ++round) {
            for (Phase& phase : phases) {
                // One service's description changed through the manager,
                // before the clock starts.
                if (&phase == &phases[4] && changing)
                    changing->SetDescription(round % 2 ? L"Changed, odd round" : L"Changed, even round");
                double cpu0 = ThreadCpuMs(), scm0 = ProcessCpuMs(scm.Pid());
                uint64_t exchanges0 = platform::scm::ClientExchanges();
                auto t0 = std::chrono::steady_clock::now();
                if (&phase == &phases[0]) {
                    manager->EnumServices(nullptr, 0x13F, SERVICE_STATE_ALL);
                } else if (&phase == &phases[1]) {
                    service->LoadDaemons(table, 0x13F);
                } else if (&phase == &phases[2]) {
                    // A round that neither loads nor renews handles.
                    service->RefreshDaemons();
                } else if (&phase == &phases[3]) {
                    // A listing's reload after a change: every handle opened
                    // again, every definition read through it.
                    service->ReloadDaemons(table, 0x13F);
                } else {
                    // A listing after one service changed: what its reload
                    // reads again is that service.
                    service->GetDaemons(IXmlRpcPrototypes::Call(), IXmlRpcPrototypes::Reply(), L"",
                                        TStrings<wchar_t>());
                }
                phase.wall.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                phase.cpu += ThreadCpuMs() - cpu0;
                phase.scmCpu += ProcessCpuMs(scm.Pid()) - scm0;
                phase.exchanges += platform::scm::ClientExchanges() - exchanges0;
            }
        }
        printf("%-16s %12s %12s %16s %16s %12s\n", "phase", "median ms", "worst ms", "server cpu ms", "scmd cpu ms",
               "exchanges");
        for (Phase& phase : phases) {
            std::sort(phase.wall.begin(), phase.wall.end());
            printf("%-16s %12.2f %12.2f %16.2f %16.2f %12.1f\n", phase.name, phase.wall[phase.wall.size() / 2],
                   phase.wall.back(), phase.cpu / rounds, phase.scmCpu / rounds,
                   static_cast<double>(phase.exchanges) / rounds);
        }
        printf("(per round, %d rounds; the update thread runs one load and five refreshes every six seconds)\n",
               rounds);
    }
    scm.Stop();
    return 0;
}
