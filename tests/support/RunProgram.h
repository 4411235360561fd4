// Running a program of the build as a test's outside process: no shell, its
// output captured into files beside a scratch path, waited for.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Deadline.h"
#include "tests/support/Files.h"

struct RunResult {
    int code = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    bool timedOut = false;  // killed at the deadline
};

// Runs program with args, its standard output and error into scratch.out and
// scratch.err; waits for it, for ever or, with a deadline, up to deadlineMs
// (then it is killed).
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& scratch, int deadlineMs = 0) {
    std::string outPath = scratch + ".out", errPath = scratch + ".err";
    // Everything the child needs is made before the fork: the child of a
    // process with threads may only make system calls until it executes
    // (an allocation there can wait for ever on a lock that another thread
    // held at the fork, as the sanitizers' allocator showed).
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    bool ended = false;
    if (pid > 0 && deadlineMs > 0) {
        ended = kvtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadlineMs, 10);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timedOut = true;
        }
    } else if (pid > 0) {
        ended = waitpid(pid, &status, 0) == pid;
    }
    if (ended && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}
