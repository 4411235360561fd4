// The central server under attack: its limits measured from outside.
//
// Our own service manager (scmd) on a temporary root, the central server
// (kestrevane) installed as its service on a loopback TLS binding (with
// 127.0.0.3 as a proxy it trusts), 20 runner services (one `sleep` program
// each) reporting to it every second, and a user of the benchmark's own in
// the admin group. The clients are bench/attack_peer.py (Debian's Python):
// an administrator's calls, on its kept-alive connection and on new ones,
// its password logons, and runners' reports on new connections, timed
// first on a quiet server and then under each attack in turn (idle
// connections and another account's wrong passwords, reports that hold too
// much, requests that trickle in after an answer, logons that would flood
// the log, another local account's wrong passwords, idle connections as
// many as the binding takes, forged reports (and a flood of them from
// another account, 16 threads), wrong passwords of 250
// clients behind the trusted proxy, logons whose connections close at once
// from fresh loopback addresses, 80 clients that know an ordinary account's
// password, 128 clients each on its own connection with wrong passwords, a
// local user posing as the trusted proxy, requests that trickle in from 130
// addresses); a runner service is restarted in each phase. Then the 16 MB call of 380,000 parameters, without a logon, quiet
// and under attack: how fast it is refused and what it costs the server's
// RSS. Last, for every attack, whether the administrator's calls and
// logons stayed within twice their quiet p99 without an error.
//
// Usage (as root): attack_bench [seconds per phase]   (default 20)
// (KV_ATTACKS: the phases to run after the quiet one; see attack_peer.py.
// KESTREVANE_JOBS=process-groups: the service manager, which inherits it,
// makes no cgroup for the services, as on a host without a writable cgroup2
// hierarchy; the server then finds a runner's group among every process.)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchServer.h"

using namespace bench;

namespace {

constexpr int kRunners = 20;

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        fprintf(stderr, "run as root (the benchmark makes a user and runs services)\n");
        return 1;
    }
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    BenchServer bench("attack_bench");
    // The proxy runs as root, as the benchmark does.
    if (!bench.StartScmd() ||
        !bench.StartServer("<TrustedProxy>127.0.0.3</TrustedProxy><TrustedProxyAccount>root</TrustedProxyAccount>") ||
        !bench.StartRunners("atk%03d", kRunners))
        return 1;
    BenchUser user("atk");
    // An account that is no administrator's, whose password some callers know.
    kvtest::TempUser ordinary("atko", kvtest::UserSpec().Password("0rdinary-" + std::to_string(getpid())));
    if (!user.Ok() || !ordinary.Ok()) {
        fprintf(stderr, "useradd/chpasswd failed\n");
        return 1;
    }
    setenv("KV_ORDINARY_USER", ordinary.name.c_str(), 1);
    setenv("KV_ORDINARY_PASSWORD", ordinary.password.c_str(), 1);
    pid_t server = bench.ServerPid();
    // The runners report (as many reports as runners) before anything is
    // measured.
    if (!WaitFor([&] { return bench.Reports().first >= kRunners; }, 60000, 200))
        fprintf(stderr, "not every runner has reported yet; measuring anyway\n");
    const ProgramFolder& program = *bench.program;
    int port = bench.port;
    std::string trust = bench.trust;
    TempRoot& root = bench.root;
    setenv("KV_SCMD", (std::string(KV_BIN_DIR) + "/scmd").c_str(), 1);
    const char* jobs = getenv("KESTREVANE_JOBS");
    bool groups = jobs && strcmp(jobs, "process-groups") == 0;
    fprintf(stderr, "kestrevane (pid %d) on port %d with %d runners (%s); %d s per phase\n", static_cast<int>(server),
            port, kRunners, groups ? "in process groups, no cgroups" : "in cgroups where the host has them", seconds);
    RunResult run = Run("/usr/bin/python3",
                        {std::string(KV_SOURCE_DIR) + "/bench/attack_peer.py", std::to_string(port), trust, user.name,
                         user.password, std::to_string(server), program.Path("Logs/Kestrevane"), "atk000",
                         std::to_string(seconds)},
                        root / "peer");
    fputs(run.out.c_str(), stdout);
    fputs(run.err.c_str(), stderr);
    return run.code;
}
