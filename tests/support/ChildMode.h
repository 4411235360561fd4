// Code that a test runs in a fresh copy of its own test program: the test
// starts /proc/self/exe with KV_TEST_CHILD=<name> in the environment, and the
// program's main runs the child body of that name instead of the tests.
//
//   KV_TEST_CHILD(PrintsBeforeOpen) { ...; return 0; }
//
// RunChild starts such a copy and collects what the child body wrote.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

using ChildBody = int (*)();

inline std::map<std::string, ChildBody>& ChildBodies() {
    static std::map<std::string, ChildBody> bodies;
    return bodies;
}

struct ChildRegistration {
    ChildRegistration(const char* name, ChildBody body) { ChildBodies()[name] = body; }
};

struct ChildRun {
    int code = -1;       // the exit status; -1 when it did not exit normally
    std::string output;  // what it wrote to the captured stream
};

// Runs the child body of that name in a fresh copy of this test program with
// the variables added to its environment; captures what it writes to stream
// (1 or 2) and waits for its end. The child's environment is made before the
// fork: the child of a process with threads may not allocate (a lock of the
// allocator another thread held at the fork stays held in the child).
inline ChildRun RunChild(const char* name, int stream,
                         const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    ChildRun run;
    std::vector<std::pair<std::string, std::string>> added = environment;
    added.emplace_back("KV_TEST_CHILD", name);
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string variable = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& pair : added) replaced = replaced || pair.first == variable;
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [variable, value] : added) entries.push_back(variable + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], stream);
        execle("/proc/self/exe", "test-child", static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return run;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
}

}  // namespace kvtest

#define KV_TEST_CHILD(name)                                                            \
    static int KvTestChild_##name();                                                   \
    static ::kvtest::ChildRegistration kvTestChildRegistration_##name(#name, &KvTestChild_##name); \
    static int KvTestChild_##name()
