// Crash-to-restart time: a supervised program is killed (SIGKILL) and the
// time until its replacement has started and written its process id is
// measured, over a number of rounds. Once with the runner's supervision
// (its supervising thread, a program whose ended-process event starts it
// again) and once with another process supervisor (supervisord, started on
// loopback with its own temporary configuration and stopped at the end).
//
// Usage: restart_bench [rounds]   (default 20)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "model/Definition.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace Sprocklet;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pid_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Until the file names a process other than `old`, at most `limit` seconds.
pid_t WaitForNewPid(const std::string& path, pid_t old, double limit) {
    double end = Now() + limit;
    while (Now() < end) {
        pid_t pid = ReadPid(path);
        if (pid > 0 && pid != old) return pid;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 0;
}

struct Figures {
    std::vector<double> ms;
    std::string why;
};

// Kills the program `rounds` times; each round measures from the kill to
// the replacement's id in the file.
Figures Measure(const std::string& pidFile, int rounds) {
    Figures figures;
    pid_t pid = WaitForNewPid(pidFile, 0, 30);
    if (!pid) {
        figures.why = "the program never started";
        return figures;
    }
    std::srand(12345);
    for (int round = 0; round < rounds; ++round) {
        // Let the supervisor take the program as running before it dies; a
        // varying pause keeps the kills from falling at one point of a
        // supervisor's cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200 + std::rand() % 500));
        double killed = Now();
        kill(pid, SIGKILL);
        pid_t next = WaitForNewPid(pidFile, pid, 30);
        if (!next) {
            figures.why = "no replacement within 30 s";
            return figures;
        }
        figures.ms.push_back((Now() - killed) * 1000.0);
        pid = next;
    }
    return figures;
}

// Holds when the process does not run; its action starts the program.
class EndedEvent : public AbstractEvent {
public:
    int32_t Check(Ref<Program> program) override { return program->GetProcess()->IsRunning() ? 0 : 1; }
};
class StartAgain : public AbstractEventAction {
public:
    void Run(Ref<Program> program) override { program->Start(); }
};

Figures RunOurs(const std::string& dir, const std::string& child, int rounds) {
    std::string pidFile = dir + "/pid";
    Ref<Program> program = new Program();
    program->Name = L"bench";
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    process->ProcessPath = FromUtf8(child.c_str());
    process->StartupParameters = FromUtf8(pidFile.c_str());
    program->SetProcess(process);
    Ref<EndedEvent> event = new EndedEvent();
    event->Add(new StartAgain());
    Ref<Events> events = new Events();
    events->Add(event);
    program->SetEvents(events);
    Ref<Programs> programs = new Programs();
    programs->Add(program);
    programs->Start();
    Figures figures = Measure(pidFile, rounds);
    programs->StopAll();
    return figures;
}

int FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

Figures RunSupervisor(const std::string& dir, const std::string& child, int rounds) {
    std::string pidFile = dir + "/pid";
    std::string conf = dir + "/supervisord.conf";
    int port = FreeLoopbackPort();
    {
        std::ofstream c(conf);
        c << "[inet_http_server]\nport=127.0.0.1:" << port << "\n"
          << "[supervisord]\nnodaemon=true\nlogfile=" << dir << "/supervisord.log\npidfile=" << dir
          << "/supervisord.pid\nchildlogdir=" << dir << "\n"
          << "[rpcinterface:supervisor]\nsupervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface\n"
          << "[program:bench]\ncommand=" << child << " " << pidFile << "\n"
          << "autostart=true\nautorestart=true\nstartsecs=1\nstartretries=1000\n";
    }
    Figures figures;
    if (access("/usr/bin/supervisord", X_OK) != 0) {
        figures.why = "supervisord is not installed (package supervisor)";
        return figures;
    }
    const char* args[] = {"/usr/bin/supervisord", "-c", conf.c_str(), nullptr};
    std::string console = dir + "/supervisord.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        figures.why = "supervisord did not start";
        return figures;
    }
    figures = Measure(pidFile, rounds);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return figures;
}

void Print(const char* name, Figures f) {
    if (f.ms.empty()) {
        std::printf("%-28s no figures: %s\n", name, f.why.c_str());
        return;
    }
    std::sort(f.ms.begin(), f.ms.end());
    double mean = std::accumulate(f.ms.begin(), f.ms.end(), 0.0) / static_cast<double>(f.ms.size());
    std::printf("%-28s %2zu restarts  median %7.1f ms  mean %7.1f ms  min %7.1f ms  max %7.1f ms%s%s\n", name,
                f.ms.size(), f.ms[f.ms.size() / 2], mean, f.ms.front(), f.ms.back(), f.why.empty() ? "" : "  ",
                f.why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::string child = (fs::path(argv[0]).parent_path() / "restart_bench_child").string();
    char tmpl[] = "/tmp/kv-restart-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    fs::create_directory(root + "/runner");
    fs::create_directory(root + "/supervisor");

    std::printf("crash to restart, %d rounds each (SIGKILL to the replacement's id written)\n", rounds);
    Figures ours = RunOurs(root + "/runner", child, rounds);
    Print("runner supervision", ours);
    Figures theirs = RunSupervisor(root + "/supervisor", child, rounds);
    Print("supervisord", theirs);

    std::error_code ec;
    fs::remove_all(root, ec);
    return ours.ms.empty() ? 1 : 0;
}
