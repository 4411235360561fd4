// The central server under attack: its limits measured from outside.
//
// Our own service manager (scmd) on a temporary root, the central server
// (kestrevane) installed as its service on a loopback TLS binding, 20 runner
// services (one `sleep` program each) reporting to it every second, and a
// user of the benchmark's own in the admin group (removed at the end). The
// clients are bench/attack_peer.py (Debian's Python): an administrator's
// calls, on its kept-alive connection and on new ones, and runners' reports
// on new connections, timed first on a quiet server and then while one
// address (127.0.0.2) holds 1,000 connections that send nothing and 30
// threads log on with a wrong password; a runner service is restarted in
// each phase. Then the 16 MB call of 380,000 parameters, without a logon,
// quiet and under attack: how fast it is refused and what it costs the
// server's RSS.
//
// Usage (as root): attack_bench [seconds per phase]   (default 20)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/server/ServerSupport.h"

namespace fs = std::filesystem;
using namespace server_test;

namespace {

constexpr int kRunners = 20;

// A user of the benchmark's own in the admin group.
class BenchUser {
public:
    BenchUser() {
        name = "kvatk" + std::to_string(getpid() % 100000);
        password = "Att4ck-" + std::to_string(getpid()) + "-bench";
        m_ok = Retry("useradd -M -N -g users -G sudo " + name) &&
               system(("printf '%s\\n' '" + name + ":" + password + "' | chpasswd").c_str()) == 0;
    }
    ~BenchUser() { Retry("userdel " + name); }
    bool Ok() const { return m_ok; }
    std::string name, password;

private:
    static bool Retry(const std::string& command) {
        return WaitFor([&] { return system((command + " >/dev/null 2>&1").c_str()) == 0; }, 30000);
    }
    bool m_ok = false;
};

pid_t ServicePid(Ref<CServiceManager> manager, const wchar_t* name) {
    Ref<CService> service = manager->OpenService(name, SERVICE_QUERY_STATUS, SERVICE_READ);
    if (!service) return 0;
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service->QueryStatus();
    return status ? static_cast<pid_t>((*status)->dwProcessId) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        fprintf(stderr, "run as root (the benchmark makes a user and runs services)\n");
        return 1;
    }
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    TempRoot root;
    ScmDaemon scm;
    if (!scm.Start()) {
        fprintf(stderr, "scmd did not start\n");
        return 1;
    }
    Ref<CServiceManager> manager = new CServiceManager();
    manager->Open(nullptr, SC_MANAGER_ALL_ACCESS);
    ProgramFolder program(root / "bin");
    program.SetTlsPort("127.0.0.1", 0);
    struct Uninstall {
        const ProgramFolder& program;
        ~Uninstall() { program.RunServer({"--uninstall-all"}), program.RunServer({"--uninstall"}); }
    } uninstall{program};
    if (program.RunServer({"--install"}).code != 0) {
        fprintf(stderr, "kestrevane --install failed\n");
        return 1;
    }
    int port = 0;
    std::string trust = program.Path("kestrevane.crt");
    if (!WaitFor([&] { return (port = program.ListeningPort()) != 0 && fs::exists(trust); }, 30000)) {
        fprintf(stderr, "the server did not come up:\n%s\n", program.Log().c_str());
        return 1;
    }
    program.SetReportAddress("https://127.0.0.1:" + std::to_string(port));
    for (int i = 0; i < kRunners; ++i) {
        std::string name = TString<char>::Formatted("atk%03d", i).GetString();
        if (!program.InstallRunner(name) ||
            !manager->OpenService(Wide(name).GetString(), SERVICE_ALL_ACCESS, SERVICE_READ)->Start(0, nullptr)) {
            fprintf(stderr, "installing or starting %s failed\n", name.c_str());
            return 1;
        }
    }
    BenchUser user;
    if (!user.Ok()) {
        fprintf(stderr, "useradd/chpasswd failed\n");
        return 1;
    }
    pid_t server = ServicePid(manager, L"SPKVS");
    // The runners report before anything is measured.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    setenv("KV_SCMD", (std::string(KV_BIN_DIR) + "/scmd").c_str(), 1);
    fprintf(stderr, "kestrevane (pid %d) on port %d with %d runners; %d s per phase\n", static_cast<int>(server), port,
            kRunners, seconds);
    RunResult run = Run("/usr/bin/python3",
                        {std::string(KV_SOURCE_DIR) + "/bench/attack_peer.py", std::to_string(port), trust, user.name,
                         user.password, std::to_string(server), program.Path("Logs/Kestrevane/Web"), "atk000",
                         std::to_string(seconds)},
                        root / "peer");
    fputs(run.out.c_str(), stdout);
    fputs(run.err.c_str(), stderr);
    return run.code;
}
