// A program the runner tests supervise. Each mode shows, in a file the test
// reads, what the runner gave it.
//
//   runner_child report FILE [ARGS...]  writes FILE (pid, folder, arguments,
//       nice value, allowed processors, environment), then waits; on SIGTERM
//       it writes FILE.term and ends with 0.
//   runner_child ignore FILE             ignores SIGTERM, writes FILE, waits.
//   runner_child exit CODE               ends at once with CODE.
//   runner_child spin FILE               writes FILE (pid), then keeps one
//       processor busy until it is ended.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

static std::string g_file;
// The paths the handler of SIGTERM writes, made before it is installed: the
// handler itself only makes async-signal-safe calls.
static std::string g_termTemp, g_term;

static void WriteAtomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    FILE* f = fopen(temp.c_str(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
    rename(temp.c_str(), path.c_str());
}

static void OnTerm(int) {
    int fd = open(g_termTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        static const char kText[] = "TERM\n";
        ssize_t written = write(fd, kText, sizeof kText - 1);
        close(fd);
        if (written == static_cast<ssize_t>(sizeof kText - 1)) rename(g_termTemp.c_str(), g_term.c_str());
    }
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    if (mode == "exit") return atoi(argv[2]);
    g_file = argv[2];
    if (mode == "ignore") {
        signal(SIGTERM, SIG_IGN);
        WriteAtomically(g_file, "ready\n");
        for (;;) pause();
    }
    if (mode == "spin") {
        WriteAtomically(g_file, "pid=" + std::to_string(getpid()) + "\n");
        volatile unsigned long n = 0;
        for (;;) n = n + 1UL;
    }
    if (mode != "report") return 2;
    g_term = g_file + ".term";
    g_termTemp = g_term + ".tmp";
    signal(SIGTERM, OnTerm);
    std::string text = "pid=" + std::to_string(getpid()) + "\n";
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) text += std::string("cwd=") + cwd + "\n";
    for (int i = 3; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
    text += "nice=" + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n";
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        std::string cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus += (cpus.empty() ? "" : ",") + std::to_string(c);
        text += "cpus=" + cpus + "\n";
    }
    for (char** e = environ; *e; ++e) text += std::string("env:") + *e + "\n";
    WriteAtomically(g_file, text);
    for (;;) pause();
}
