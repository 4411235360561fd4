// A small program the process tests start: each mode shows one thing the
// parent checks from outside.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "args") {  // every argument after the mode on its own line
        for (int i = 2; i < argc; ++i) printf("%s\n", argv[i]);
        return 0;
    }
    if (mode == "env") {  // the whole environment, one entry a line
        extern char** environ;
        for (char** e = environ; *e; ++e) printf("%s\n", *e);
        return 0;
    }
    if (mode == "cwd") {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) printf("%s\n", buf);
        return 0;
    }
    if (mode == "fds") {  // descriptors open in this process
        DIR* d = opendir("/proc/self/fd");
        if (!d) return 3;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (atoi(e->d_name) == dirfd(d)) continue;
            printf("%s\n", e->d_name);
        }
        closedir(d);
        return 0;
    }
    if (mode == "exit" && argc > 2) return atoi(argv[2]);
    if (mode == "sleep" && argc > 2) {
        sleep(static_cast<unsigned>(atoi(argv[2])));
        return 0;
    }
    if (mode == "touch" && argc > 2) {  // creates a file, then sleeps
        FILE* f = fopen(argv[2], "w");
        if (f) fclose(f);
        sleep(30);
        return 0;
    }
    if (mode == "spin") {
        unsigned long y = 0;
        for (;;) asm volatile("" : "+r"(y));
    }
    if (mode == "alloc" && argc > 2) {  // touches N MB, then sleeps
        size_t n = static_cast<size_t>(atoi(argv[2])) << 20;
        char* p = static_cast<char*>(malloc(n));
        memset(p, 1, n);
        printf("ready\n");
        fflush(stdout);
        sleep(30);
        return p[10];
    }
    if (mode == "spawn") {  // starts a grandchild, prints its pid, sleeps
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(1);
        }
        printf("%d\n", pid);
        fflush(stdout);
        sleep(30);
        return 0;
    }
    return 2;
}
