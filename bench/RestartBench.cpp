// Crash-to-restart time: a supervised program is killed (SIGKILL) and the
// time until its replacement has started and written its process id is
// measured, over a number of rounds, with 1, 20 and 100 programs supervised
// (the rounds kill the programs in turn). Once with the runner's supervision
// (its supervising thread; each program has the crash event with a restart
// action of no delay, as a definition gives it) and once with another
// process supervisor (supervisord, startsecs=0, started on loopback with its
// own temporary configuration and stopped at the end). And once as the
// machine's floor: this process restarts the child itself from a thread
// blocked in waitpid, the least any supervisor can do. All three see the
// replacement the same way: the id it writes to its file.
//
// Usage: restart_bench [rounds]   (default 40)
// KV_BENCH_OURS_ONLY=1 leaves supervisord out (to compare two builds of the
// runner in turn).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "model/Definition.h"
#include "bench/Supervisord.h"
#include "runner/RunTime.h"
#include "tests/support/LoopbackListener.h"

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

std::string PidFile(const std::string& dir, int i) { return dir + "/pid" + std::to_string(i); }

// Kills the programs in turn, `rounds` times in all; each round measures
// from the kill to the replacement's id in its file.
Figures Measure(const std::string& dir, int count, int rounds) {
    Figures figures;
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        pid_t pid = WaitForNewPid(PidFile(dir, i), 0, 30);
        if (!pid) {
            figures.why = "the programs never started";
            return figures;
        }
        pids.push_back(pid);
    }
    std::srand(12345);
    for (int round = 0; round < rounds; ++round) {
        // Let the supervisor take the program as running before it dies; a
        // varying pause keeps the kills from falling at one point of a
        // supervisor's cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + std::rand() % 500));
        int i = round % count;
        double killed = Now();
        kill(pids[i], SIGKILL);
        pid_t next = WaitForNewPid(PidFile(dir, i), pids[i], 30);
        if (!next) {
            figures.why = "no replacement within 30 s";
            return figures;
        }
        figures.ms.push_back((Now() - killed) * 1000.0);
        pids[i] = next;
    }
    return figures;
}

Figures RunOurs(const std::string& dir, const std::string& child, int count, int rounds) {
    Ref<Programs> programs = new Programs();
    for (int i = 0; i < count; ++i) {
        Ref<Program> program = new Program();
        program->Name = FromUtf8(("bench" + std::to_string(i)).c_str());
        Ref<Sprocklet::Process> process = new Sprocklet::Process();
        process->ProcessPath = FromUtf8(child.c_str());
        process->StartupParameters = FromUtf8(PidFile(dir, i).c_str());
        program->SetProcess(process);
        Ref<Event::Crash> crash = new Event::Crash();
        Ref<Action::Restart> restart = new Action::Restart();
        restart->Delay = 0;
        crash->Add(restart);
        Ref<Events> events = new Events();
        events->Add(crash);
        program->SetEvents(events);
        programs->Add(program);
    }
    programs->Start();
    Figures figures = Measure(dir, count, rounds);
    programs->StopAll();
    return figures;
}

Figures RunSupervisor(const std::string& dir, const std::string& child, int count, int rounds) {
    std::string conf = dir + "/supervisord.conf";
    int port = FreeLoopbackPort();
    {
        std::ofstream c(conf);
        c << "[inet_http_server]\nport=127.0.0.1:" << port << "\n"
          << "[supervisord]\nnodaemon=true\nlogfile=" << dir << "/supervisord.log\npidfile=" << dir
          << "/supervisord.pid\nchildlogdir=" << dir << "\n"
          << "[rpcinterface:supervisor]\nsupervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface\n";
        for (int i = 0; i < count; ++i)
            c << "[program:bench" << i << "]\ncommand=" << child << " " << PidFile(dir, i) << "\n"
              << "autostart=true\nautorestart=true\nstartsecs=0\nstartretries=1000\n";
    }
    Figures figures;
    if (access("/usr/bin/supervisord", X_OK) != 0) {
        figures.why = "supervisord is not installed (package supervisor)";
        return figures;
    }
    pid_t pid = SpawnSupervisord(conf, dir + "/supervisord.out");
    if (pid < 0) {
        figures.why = "supervisord did not start";
        return figures;
    }
    figures = Measure(dir, count, rounds);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return figures;
}

// The machine's floor: the least any supervisor can do. This process starts
// the children itself (posix_spawn), and one thread blocked in waitpid starts
// a child again the moment it ends: no definition, no events, no figures.
// What is left is the kernel's kill and wake-up and the child's own exec and
// start, which every supervisor pays on top of its own work.
Figures RunFloor(const std::string& dir, const std::string& child, int count, int rounds) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back(PidFile(dir, i));
    std::mutex lock;
    std::map<pid_t, int> running;  // child -> its index
    bool stopping = false;
    auto spawn = [&](int i) {
        char* args[] = {const_cast<char*>(child.c_str()), const_cast<char*>(files[static_cast<size_t>(i)].c_str()),
                        nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, args, environ) == 0) running[pid] = i;
    };
    Figures figures;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (int i = 0; i < count; ++i) spawn(i);
        if (static_cast<int>(running.size()) != count) figures.why = "posix_spawn failed";
    }
    std::thread reaper([&] {
        for (;;) {
            int status = 0;
            pid_t pid = waitpid(-1, &status, 0);
            if (pid < 0) {
                if (errno == EINTR) continue;
                return;  // no child left
            }
            std::lock_guard<std::mutex> hold(lock);
            auto it = running.find(pid);
            if (it == running.end()) continue;
            int i = it->second;
            running.erase(it);
            if (!stopping) spawn(i);
        }
    });
    if (figures.why.empty()) figures = Measure(dir, count, rounds);
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        for (const auto& entry : running) kill(entry.first, SIGKILL);
    }
    reaper.join();
    return figures;
}

void Print(const char* name, Figures f) {
    if (f.ms.empty()) {
        std::printf("%-42s no figures: %s\n", name, f.why.c_str());
        return;
    }
    std::sort(f.ms.begin(), f.ms.end());
    double mean = std::accumulate(f.ms.begin(), f.ms.end(), 0.0) / static_cast<double>(f.ms.size());
    auto at = [&](double share) {
        return f.ms[std::min(f.ms.size() - 1,
                             static_cast<size_t>(std::ceil(share * static_cast<double>(f.ms.size()))) - 1)];
    };
    std::printf("%-42s %3zu restarts  median %7.1f ms  p95 %7.1f ms  p99 %7.1f ms  mean %7.1f ms  min %7.1f ms"
                "  max %7.1f ms%s%s\n",
                name, f.ms.size(), f.ms[f.ms.size() / 2], at(0.95), at(0.99), mean, f.ms.front(), f.ms.back(),
                f.why.empty() ? "" : "  ", f.why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Sprocklet::RunnerRunTime::Install();
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    std::string child = (fs::path(argv[0]).parent_path() / "restart_bench_child").string();
    char tmpl[] = "/tmp/kv-restart-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;

    std::printf("crash to restart, %d rounds each (SIGKILL to the replacement's id written; restart delay 0)\n",
                rounds);
    bool ok = true;
    const char* oursOnly = getenv("KV_BENCH_OURS_ONLY");
    bool theirsToo = !(oursOnly && *oursOnly == '1');
    for (int count : {1, 20, 100}) {
        std::string ours = root + "/runner" + std::to_string(count);
        std::string theirs = root + "/supervisor" + std::to_string(count);
        fs::create_directory(ours);
        fs::create_directory(theirs);
        std::string label = std::to_string(count) + (count == 1 ? " program " : " programs");
        Figures a = RunOurs(ours, child, count, rounds);
        Print(("runner supervision, " + label).c_str(), a);
        std::string floor = root + "/floor" + std::to_string(count);
        fs::create_directory(floor);
        Print(("the machine's floor (waitpid, posix_spawn), " + label).c_str(), RunFloor(floor, child, count, rounds));
        if (theirsToo) {
            Figures b = RunSupervisor(theirs, child, count, rounds);
            Print(("supervisord (startsecs=0), " + label).c_str(), b);
        }
        ok = ok && !a.ms.empty();
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
