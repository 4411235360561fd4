// The one place of the platform layer that starts a program (see spawn.h).
#include "platform/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/errors.h"

namespace platform {

namespace {

// What the child sends back over the report pipe: a failure, or (when it
// holds at the gate) that it is ready. Exec closes the pipe without a word.
struct Report {
    int step;
    int error;
};

// In the child: only async-signal-safe calls from here on.
void WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

[[noreturn]] void ChildFail(int reportFd, SpawnStep step, int error) {
    Report r{static_cast<int>(step), error};
    WriteAll(reportFd, &r, sizeof r);
    _exit(127);
}

// The soft limit of open files the process had before RaiseOpenFileLimit,
// which its children get back; unset (no change) until it is raised.
std::atomic<bool> g_fileLimitRaised{false};
struct rlimit g_inheritedFileLimit = {};

// Marks the descriptors from `from` to `to` (inclusive) close-on-exec.
void CloseOnExec(unsigned from, unsigned to) {
    if (from > to) return;
    if (syscall(SYS_close_range, from, to, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
    // Kernels without close_range's flag: one at a time, up to a bound.
    unsigned last = to < 65535u ? to : 65535u;
    for (unsigned fd = from; fd <= last; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Everything the child needs, prepared before fork: no allocation after it.
struct Prepared {
    std::vector<char*> argv, envp;
    std::vector<SpawnFd> fds;    // sorted by target
    std::string cgroupProcs;     // plan.cgroup + "/cgroup.procs", or empty
    int lowestFree = 10;         // above every target: where sources move first
};

[[noreturn]] void RunChild(const SpawnPlan& plan, Prepared& p, const int report[2], const int gate[2]) {
    // The parent's ends: with the gate's write end closed here, a gate the
    // parent closes reads as end of file.
    ::close(report[0]);
    if (gate[1] >= 0) ::close(gate[1]);
    int reportFd = report[1], gateFd = gate[0];
    // Every signal arrives blocked (Spawn blocks them around the start).
    // Handlers go back to the default action before any is let through: a
    // child that shares the parent's memory must never run one of the
    // parent's handlers. Ignored signals stay ignored unless the plan says
    // otherwise.
    {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction now = {};
            if (plan.defaultSignals) {
                sigaction(s, &dfl, nullptr);  // errors for SIGKILL etc. do not matter
            } else if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) {
                sigaction(s, &dfl, nullptr);
            }
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!p.cgroupProcs.empty()) {
        int fd = open(p.cgroupProcs.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) ChildFail(reportFd, SpawnStep::Cgroup, errno);
        // "0" is the writing process itself.
        if (::write(fd, "0", 1) != 1) ChildFail(reportFd, SpawnStep::Cgroup, errno);
        ::close(fd);
    }
    if (plan.session == SpawnSession::NewSession && setsid() < 0) ChildFail(reportFd, SpawnStep::Session, errno);
    if (plan.session == SpawnSession::NewGroup && setpgid(0, 0) != 0) ChildFail(reportFd, SpawnStep::Session, errno);

    // Move every source above every target first, so a source that is also
    // a target number cannot be overwritten before it is used; then place
    // them. The moved copies are close-on-exec.
    int moved[64];
    size_t count = p.fds.size() < 64 ? p.fds.size() : 64;
    for (size_t i = 0; i < count; ++i) {
        moved[i] = fcntl(p.fds[i].source, F_DUPFD_CLOEXEC, p.lowestFree);
        if (moved[i] < 0) ChildFail(reportFd, SpawnStep::Descriptors, errno);
    }
    for (size_t i = 0; i < count; ++i)
        if (dup2(moved[i], p.fds[i].target) < 0) ChildFail(reportFd, SpawnStep::Descriptors, errno);
    // Every descriptor from 3 up that is not a target ends at exec.
    unsigned from = 3;
    for (size_t i = 0; i < count; ++i) {
        unsigned target = static_cast<unsigned>(p.fds[i].target);
        if (target < from) continue;
        CloseOnExec(from, target - 1);
        from = target + 1;
    }
    CloseOnExec(from, ~0u);

    if (plan.identity) {
        // Groups first, while they may still be changed. The system calls
        // themselves: the C library's wrappers would change the identity of
        // every thread of the parent, whose memory this child may share.
        const SpawnIdentity& id = *plan.identity;
        if (syscall(SYS_setgroups, id.groups.size(), id.groups.data()) != 0 || syscall(SYS_setgid, id.gid) != 0 ||
            syscall(SYS_setuid, id.uid) != 0)
            ChildFail(reportFd, SpawnStep::Identity, errno);
    }
    if (!plan.folder.empty() && chdir(plan.folder.c_str()) != 0) ChildFail(reportFd, SpawnStep::Folder, errno);
    if (plan.nice) setpriority(PRIO_PROCESS, 0, *plan.nice);
    // Lowering the soft limit is always allowed; it cannot fail here.
    if (g_fileLimitRaised.load(std::memory_order_acquire)) setrlimit(RLIMIT_NOFILE, &g_inheritedFileLimit);
    if (gateFd >= 0) {
        // Ready: tell the parent, then wait until the gate opens (end of
        // file: never opened).
        Report ready{static_cast<int>(SpawnStep::None), 0};
        WriteAll(reportFd, &ready, sizeof ready);
        char go = 0;
        ssize_t r;
        do {
            r = ::read(gateFd, &go, 1);
        } while (r < 0 && errno == EINTR);
        if (r != 1) _exit(127);
    }
    execve(plan.program.c_str(), p.argv.data(), p.envp.data());
    ChildFail(reportFd, SpawnStep::Exec, errno);
}

// What the child started with clone is handed.
struct ChildArgs {
    const SpawnPlan* plan;
    Prepared* prepared;
    const int* report;
    const int* gate;
};

int CloneChild(void* arg) {
    auto* a = static_cast<ChildArgs*>(arg);
    RunChild(*a->plan, *a->prepared, a->report, a->gate);
}

// The child's own stack while it shares the parent's memory until exec.
constexpr size_t kChildStackBytes = 256 * 1024;

// ThreadSanitizer cannot follow a child that shares its parent's memory: its
// hook of clone sets up the run-time's state of the calling thread again in
// the child, and that state is the parent's own, so the parent stops on the
// run-time's failed check when clone returns (it turns vfork into fork for
// the same reason). A build under it forks every child; the child runs the
// same steps, and the caller still waits until it has run its program.
#if defined(__SANITIZE_THREAD__)
#define KV_SPAWN_FORKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_SPAWN_FORKS 1
#endif
#endif
#ifndef KV_SPAWN_FORKS
#define KV_SPAWN_FORKS 0
#endif

// AddressSanitizer keeps a shadow of every stack's frames, and a mapping
// made again at an address a gone stack used (another child's, a thread's)
// still carries that stack's marks: the child would trip over them on its
// first frames. Its stack is made clean before the child runs and again
// before it is given back, whatever the child left on it.
#if defined(__SANITIZE_ADDRESS__)
#define KV_SPAWN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_SPAWN_ASAN 1
#endif
#endif
#ifdef KV_SPAWN_ASAN
void CleanStack(void* stack, size_t bytes) { __asan_unpoison_memory_region(stack, bytes); }
#else
void CleanStack(void*, size_t) {}
#endif

// Starts the child. Without a gate the child shares this process's memory
// and the calling thread waits until it has run its program or failed (as
// vfork does): nothing of the parent, however large, is copied. A child
// that holds at a gate must let the parent go on while it waits, so it is
// forked. Either way every signal is blocked from before the child exists
// until the child has put its handlers back to default (RunChild).
pid_t StartChild(const SpawnPlan& plan, Prepared& p, const int report[2], const int gate[2]) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pid_t pid = -1;
    int error = 0;
    if (plan.holdAtGate || KV_SPAWN_FORKS) {
        pid = fork();
        if (pid == 0) RunChild(plan, p, report, gate);
        if (pid < 0) error = errno;
    } else {
        void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                           -1, 0);
        if (stack == MAP_FAILED) {
            error = errno;
        } else {
            ChildArgs args{&plan, &p, report, gate};
            CleanStack(stack, kChildStackBytes);
            pid = clone(&CloneChild, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                        &args);
            if (pid < 0) error = errno;
            CleanStack(stack, kChildStackBytes);
            munmap(stack, kChildStackBytes);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return pid;
}

}  // namespace

SpawnFailure Spawn(const SpawnPlan& plan, SpawnResult* result) {
    Prepared p;
    for (const std::string& a : plan.args) p.argv.push_back(const_cast<char*>(a.c_str()));
    p.argv.push_back(nullptr);
    for (const std::string& e : plan.env) p.envp.push_back(const_cast<char*>(e.c_str()));
    p.envp.push_back(nullptr);
    p.fds = plan.fds;
    if (p.fds.size() > 64) return {SpawnStep::Prepare, EMFILE};
    std::sort(p.fds.begin(), p.fds.end(), [](const SpawnFd& a, const SpawnFd& b) { return a.target < b.target; });
    for (const SpawnFd& f : p.fds) {
        if (f.target < 0 || f.source < 0) return {SpawnStep::Descriptors, EBADF};
        p.lowestFree = std::max(p.lowestFree, f.target + 1);
    }
    if (!plan.cgroup.empty()) p.cgroupProcs = plan.cgroup + "/cgroup.procs";

    int report[2], gate[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) return {SpawnStep::Prepare, errno};
    if (plan.holdAtGate && pipe2(gate, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {SpawnStep::Prepare, e};
    }
    pid_t pid = StartChild(plan, p, report, gate);
    if (pid < 0) {
        int e = errno;
        for (int fd : {report[0], report[1], gate[0], gate[1]})
            if (fd >= 0) ::close(fd);
        return {SpawnStep::Prepare, e};
    }

    // Also here, so no later call of the parent's races the child's.
    if (plan.session == SpawnSession::NewGroup) setpgid(pid, pid);
    ::close(report[1]);
    if (gate[0] >= 0) ::close(gate[0]);
    Report r{static_cast<int>(SpawnStep::None), 0};
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = ::read(report[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(report[0]);
    if (got == sizeof r && r.step != static_cast<int>(SpawnStep::None)) {
        if (gate[1] >= 0) ::close(gate[1]);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {static_cast<SpawnStep>(r.step), r.error};
    }
    result->pid = pid;
    result->gate = gate[1];
    return {};
}

bool OpenGate(int gate) {
    char go = 1;
    ssize_t w;
    do {
        w = ::write(gate, &go, 1);
    } while (w < 0 && errno == EINTR);
    ::close(gate);
    return w == 1;
}

std::vector<gid_t> GroupsOfUser(const char* user, gid_t gid) {
    std::vector<gid_t> groups(64);
    int n = static_cast<int>(groups.size());
    if (getgrouplist(user, gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (getgrouplist(user, gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(static_cast<size_t>(n));
    if (groups.empty()) groups.push_back(gid);
    return groups;
}

std::string FindProgram(const std::string& name, const std::string& searchPath, DWORD* error) {
    auto check = [](const std::string& path) -> DWORD {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return ErrnoToWin32(errno);
        if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
        if (access(path.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
        return ERROR_SUCCESS;
    };
    if (name.empty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return {};
    }
    if (name.find('/') != std::string::npos) {
        DWORD e = check(name);
        if (e) {
            *error = e;
            return {};
        }
        return name;
    }
    DWORD firstError = ERROR_FILE_NOT_FOUND;
    size_t at = 0;
    while (at <= searchPath.size()) {
        size_t end = searchPath.find(':', at);
        if (end == std::string::npos) end = searchPath.size();
        std::string dir = searchPath.substr(at, end - at);
        at = end + 1;
        if (dir.empty()) continue;  // never the current folder implicitly
        std::string full = dir + "/" + name;
        DWORD e = check(full);
        if (e == ERROR_SUCCESS) return full;
        if (e == ERROR_ACCESS_DENIED) firstError = e;
    }
    *error = firstError;
    return {};
}

void RaiseOpenFileLimit() {
    struct rlimit files = {};
    if (g_fileLimitRaised.load() || getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    struct rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
    g_inheritedFileLimit = files;
    g_fileLimitRaised.store(true, std::memory_order_release);
}

uint64_t OpenFileLimit() {
    struct rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 0;
    return files.rlim_cur;
}

}  // namespace platform
