// Process creation, handles, exit codes, suspension, priorities and affinity.
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/textconv.h"
#include "platform/process_internal.h"
#include "platform/security.h"
#include "platform/spawn.h"
#include "platform/userdb.h"
#include "platform/version.h"

extern char** environ;

namespace platform {

std::string WideToUtf8(const wchar_t* s, size_t n) { return text::ToUtf8(s, n); }

std::wstring Utf8ToWide(const char* s, size_t n) { return text::FromUtf8(std::string(s, n)); }

ProcessState::~ProcessState() {
    if (gateFd >= 0) ::close(gateFd);
    if (pidfd >= 0) ::close(pidfd);
    for (auto& fd : figureFds)
        if (fd.load() >= 0) ::close(fd.load());
    // A child whose last handle goes keeps running, as on Windows; it is
    // still reaped when it ends, so no zombie stays behind: by the reaper,
    // or, when it does not watch this child, by a thread started here.
    if (child && !exited && !reaper) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == 0) {
            pid_t p = pid;
            std::thread([p] {
                int st;
                while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
}

namespace {

DWORD ExitCodeOfStatus(int status) {
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) return 0;
    switch (WTERMSIG(status)) {
        case SIGINT:
        case SIGTERM: return 0xC000013Au;  // ended by a control event
        case SIGSEGV:
        case SIGBUS: return 0xC0000005u;   // access violation
        case SIGILL: return 0xC000001Du;
        case SIGFPE: return 0xC0000094u;
        case SIGABRT: return 3u;           // the C runtime's abort code
        default: return 128u + static_cast<DWORD>(WTERMSIG(status));
    }
}

void Accumulate(ProcessState& s, const rusage& ru) REQUIRES(s.mutex) {
    s.lastUser = static_cast<unsigned long long>(ru.ru_utime.tv_sec) * 10000000ull + ru.ru_utime.tv_usec * 10ull;
    s.lastKernel = static_cast<unsigned long long>(ru.ru_stime.tv_sec) * 10000000ull + ru.ru_stime.tv_usec * 10ull;
}

}  // namespace

namespace {
std::atomic<uint64_t> g_childEnds{0};
}  // namespace

uint64_t ChildEndCount() { return g_childEnds.load(); }

bool ProcessState::PollLocked(bool trustReaper) {
    if (exited) return true;
    if (child) {
        if (trustReaper && reaper) return false;
        int status = 0;
        rusage ru{};
        pid_t r = wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) {
            exited = true;
            exitCode = terminated ? terminateCode : ExitCodeOfStatus(status);
            endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            Accumulate(*this, ru);
            g_childEnds.fetch_add(1);
            return true;
        }
        if (r < 0 && errno == ECHILD) {  // reaped by someone else
            exited = true;
            exitCode = terminated ? terminateCode : 0;
            g_childEnds.fetch_add(1);
            return true;
        }
        return false;
    }
    if (pid == getpid()) return false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            exited = true;
            exitCode = terminated ? terminateCode : 0;
            return true;
        }
        return false;
    }
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        exited = true;
        exitCode = terminated ? terminateCode : 0;
        return true;
    }
    return false;
}

namespace {

DWORD WaitState(ProcessState& s, DWORD ms) {
    ULONGLONG start = GetTickCount64();
    for (;;) {
        bool ended;
        {
            PlainLock lock(s.mutex);
            ended = s.PollLocked();
        }
        if (ended) return WAIT_OBJECT_0;
        ULONGLONG elapsed = GetTickCount64() - start;
        if (ms != INFINITE && elapsed >= ms) return WAIT_TIMEOUT;
        int step = 50;
        if (ms != INFINITE && ms - elapsed < 50u) step = static_cast<int>(ms - elapsed);
        if (s.pidfd >= 0) {
            pollfd p{s.pidfd, POLLIN, 0};
            poll(&p, 1, step);
        } else {
            Sleep(static_cast<DWORD>(step));
        }
    }
}

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Reaps every child as soon as it ends, whatever handles to it remain open,
// so a terminated program does not stay a zombie until its handles go. One
// thread serves all children of the process: it waits on a copy of each
// child's pidfd at once (epoll), so a runner with a hundred programs has
// one such thread, not a hundred. While a child's state lives the reaping
// goes through PollLocked under its mutex, so the exit code is kept for the
// remaining handles; once the state is gone the child is waited for through
// its own pidfd, which names that process only and answers ECHILD when it
// was already reaped. The thread ends when it has had nothing to watch for
// a second and is started again by the next child. Without a pidfd a child
// is reaped when polled or when its last handle goes.
class Reaper {
public:
    static Reaper& Get() {
        static Reaper* reaper = new Reaper();  // never destroyed: its thread may outlive main
        return *reaper;
    }

    // The watching thread, started when none runs; false when it cannot be
    // (no epoll, no thread): the child is then reaped when it is polled.
    bool WatcherRunsLocked() REQUIRES(m_lock) {
        if (m_epoll >= 0) return true;
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0) return false;
        try {
            std::thread([this, epoll] { Run(epoll); }).detach();
        } catch (...) {
            ::close(epoll);
            return false;
        }
        m_epoll = epoll;
        return true;
    }

    // True when the child is watched from now on.
    bool Watch(const std::shared_ptr<ProcessState>& s) {
        if (s->pidfd < 0) return false;
        int fd = fcntl(s->pidfd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return false;
        auto* entry = new Entry{s, fd};
        PlainLock lock(m_lock);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.ptr = entry;
        if (!WatcherRunsLocked() || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            delete entry;
            return false;
        }
        ++m_watched;
        return true;
    }

private:
    struct Entry {
        std::weak_ptr<ProcessState> state;
        int fd;  // the reaper's own copy of the child's pidfd
    };
    static constexpr int kIdleMs = 1000;

    void Run(int epoll) {
        epoll_event events[32];
        for (;;) {
            // No wake-up of its own while it watches: only when idle does it
            // wake, once, to see whether it may end.
            int timeout;
            {
                PlainLock lock(m_lock);
                timeout = m_watched == 0 ? kIdleMs : -1;
            }
            int n = epoll_wait(epoll, events, 32, timeout);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                PlainLock lock(m_lock);
                if (m_watched == 0) {
                    m_epoll = -1;
                    ::close(epoll);
                    return;
                }
                continue;
            }
            for (int i = 0; i < n; ++i) {
                auto* entry = static_cast<Entry*>(events[i].data.ptr);
                bool ended = true;
                if (auto state = entry->state.lock()) {
                    PlainLock lock(state->mutex);
                    ended = state->PollLocked();
                } else {
                    siginfo_t info;
                    while (waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(entry->fd), &info,
                                  WEXITED) < 0 &&
                           errno == EINTR) {
                    }
                }
                if (!ended) {
                    // Not yet waitable after all: watched again.
                    epoll_event again{};
                    again.events = EPOLLIN | EPOLLONESHOT;
                    again.data.ptr = entry;
                    if (epoll_ctl(epoll, EPOLL_CTL_MOD, entry->fd, &again) == 0) continue;
                }
                epoll_ctl(epoll, EPOLL_CTL_DEL, entry->fd, nullptr);
                ::close(entry->fd);
                delete entry;
                PlainLock lock(m_lock);
                --m_watched;
            }
        }
    }

    PlainMutex m_lock;
    int m_epoll GUARDED_BY(m_lock) = -1;  // the running thread's; -1 while none runs
    size_t m_watched GUARDED_BY(m_lock) = 0;
};

void StartReaper(const std::shared_ptr<ProcessState>& s) {
    // Set first: the child may end, and be reaped, before Watch returns.
    s->reaper = true;
    if (!Reaper::Get().Watch(s)) s->reaper = false;
}

std::shared_ptr<ProcessState> SelfState() {
    static std::shared_ptr<ProcessState> self = [] {
        auto s = std::make_shared<ProcessState>();
        s->pid = getpid();
        s->self = true;
        return s;
    }();
    return self;
}

}  // namespace

DWORD ProcessHandle::Wait(DWORD ms) { return WaitState(*state, ms); }
DWORD ProcessThreadHandle::Wait(DWORD ms) { return WaitState(*state, ms); }

DWORD ProcessThreadHandle::SuspendObject() {
    PlainLock lock(state->mutex);
    if (state->PollLocked()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0xFFFFFFFFu;
    }
    DWORD previous = state->suspendCount;
    if (previous == 0 && state->gateFd < 0 && kill(state->pid, SIGSTOP) != 0) {
        SetLastErrorFromErrno();
        return 0xFFFFFFFFu;
    }
    ++state->suspendCount;
    return previous;
}

DWORD ProcessThreadHandle::ResumeObject() {
    PlainLock lock(state->mutex);
    if (state->PollLocked()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0xFFFFFFFFu;
    }
    DWORD previous = state->suspendCount;
    if (previous == 1) {
        if (state->gateFd >= 0) {
            // The suspended start: let the child go on to exec.
            OpenGate(state->gateFd);
            state->gateFd = -1;
        } else if (kill(state->pid, SIGCONT) != 0) {
            SetLastErrorFromErrno();
            return 0xFFFFFFFFu;
        }
    }
    if (previous > 0) --state->suspendCount;
    return previous;
}

std::shared_ptr<ProcessState> ProcessOf(HANDLE h) {
    if (h == GetCurrentProcess()) return SelfState();
    HandleObject* o = FromHandle(h);
    if (auto* p = dynamic_cast<ProcessHandle*>(o)) return p->state;
    if (auto* t = dynamic_cast<ProcessThreadHandle*>(o)) return t->state;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

pid_t PidOf(HANDLE h) {
    auto s = ProcessOf(h);
    return s ? s->pid : -1;
}

int NiceOfClass(DWORD c) {
    switch (c) {
        case IDLE_PRIORITY_CLASS: return 19;
        case BELOW_NORMAL_PRIORITY_CLASS: return 10;
        case NORMAL_PRIORITY_CLASS: return 0;
        case ABOVE_NORMAL_PRIORITY_CLASS: return -5;
        case HIGH_PRIORITY_CLASS: return -10;
        case REALTIME_PRIORITY_CLASS: return -20;
        default: return 100;
    }
}

DWORD ClassOfNice(int nice) {
    if (nice >= 15) return IDLE_PRIORITY_CLASS;
    if (nice >= 5) return BELOW_NORMAL_PRIORITY_CLASS;
    if (nice >= -2) return NORMAL_PRIORITY_CLASS;
    if (nice >= -7) return ABOVE_NORMAL_PRIORITY_CLASS;
    if (nice >= -15) return HIGH_PRIORITY_CLASS;
    return REALTIME_PRIORITY_CLASS;
}

// A new handle to the calling process (the duplicate of its pseudo handle).
HANDLE DuplicateCurrentProcess() { return static_cast<HandleObject*>(new ProcessHandle(SelfState())); }

}  // namespace platform

using namespace platform;

// ---------------------------------------------------------------------------
// Command-line splitting.

LPWSTR* CommandLineToArgvW(LPCWSTR line, int* argc) {
    if (!argc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    if (!line || !*line) {
        char path[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        args.push_back(n > 0 ? Utf8ToWide(path, static_cast<size_t>(n)) : std::wstring());
    } else {
        const wchar_t* p = line;
        // The program name: up to the next blank, or within quotes with no
        // escapes at all.
        std::wstring first;
        if (*p == L'"') {
            ++p;
            while (*p && *p != L'"') first += *p++;
            if (*p == L'"') ++p;
        } else {
            while (*p && *p != L' ' && *p != L'\t') first += *p++;
        }
        args.push_back(first);
        // The other arguments: 2n backslashes before a quote give n and the
        // quote toggles quoting; 2n+1 give n and a literal quote; a doubled
        // quote inside quotes is a literal quote; other backslashes are kept.
        for (;;) {
            while (*p == L' ' || *p == L'\t') ++p;
            if (!*p) break;
            std::wstring arg;
            bool quoted = false;
            while (*p) {
                if (!quoted && (*p == L' ' || *p == L'\t')) break;
                if (*p == L'\\') {
                    size_t n = 0;
                    while (*p == L'\\') { ++n; ++p; }
                    if (*p == L'"') {
                        arg.append(n / 2, L'\\');
                        if (n % 2) { arg += L'"'; ++p; }
                    } else {
                        arg.append(n, L'\\');
                    }
                } else if (*p == L'"') {
                    ++p;
                    if (quoted && *p == L'"') { arg += L'"'; ++p; }
                    else quoted = !quoted;
                } else {
                    arg += *p++;
                }
            }
            args.push_back(arg);
        }
    }
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (auto& a : args) bytes += (a.size() + 1) * sizeof(wchar_t);
    auto** block = static_cast<LPWSTR*>(LocalAlloc(LPTR, bytes));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* text = reinterpret_cast<wchar_t*>(block + args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        block[i] = text;
        wmemcpy(text, args[i].c_str(), args[i].size() + 1);
        text += args[i].size() + 1;
    }
    block[args.size()] = nullptr;
    *argc = static_cast<int>(args.size());
    return block;
}

// ---------------------------------------------------------------------------
// Creation.

namespace {

std::vector<std::string> EnvironmentFromBlock(LPVOID block, bool wide) {
    std::vector<std::string> env;
    if (!block) {
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
        return env;
    }
    if (wide) {
        for (auto* p = static_cast<const wchar_t*>(block); *p; p += wcslen(p) + 1)
            if (*p != L'=') env.push_back(WideToUtf8(p, wcslen(p)));  // skip "=C:=..." entries
    } else {
        for (auto* p = static_cast<const char*>(block); *p; p += strlen(p) + 1)
            if (*p != '=') env.emplace_back(p);
    }
    return env;
}

int StdFd(const STARTUPINFOW* si, int which) {
    HANDLE h = which == 0 ? si->hStdInput : which == 1 ? si->hStdOutput : si->hStdError;
    HandleObject* o = FromHandle(h);
    return o ? o->Descriptor() : -1;
}

// Whether a desktop name of the start-up information names the interactive
// window station ("WinSta0" or "WinSta0\<desktop>", any case).
bool NamesInteractiveStation(const wchar_t* desktop) {
    if (!desktop) return false;
    const wchar_t* station = L"winsta0";
    size_t i = 0;
    for (; station[i]; ++i) {
        wchar_t c = desktop[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
        if (c != station[i]) return false;
    }
    return desktop[i] == 0 || desktop[i] == L'\\';
}

// The Windows code of a start that failed at a step.
DWORD CodeOfFailure(const SpawnFailure& f) {
    switch (f.step) {
        case SpawnStep::Identity: return f.error == EPERM ? ERROR_PRIVILEGE_NOT_HELD : ErrnoToWin32(f.error);
        case SpawnStep::Folder: return ERROR_DIRECTORY;
        case SpawnStep::Exec: return f.error == ENOEXEC ? ERROR_BAD_FORMAT : ErrnoToWin32(f.error);
        default: return ErrnoToWin32(f.error);
    }
}

BOOL StartProcess(LPCWSTR applicationName, LPWSTR commandLine, BOOL inheritHandles, DWORD flags,
                  LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* si, PROCESS_INFORMATION* pi,
                  const SpawnIdentity* as) {
    if (!pi || (!applicationName && !commandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int argc = 0;
    LPWSTR* argvW = CommandLineToArgvW(commandLine ? commandLine : applicationName, &argc);
    if (!argvW) return FALSE;
    SpawnPlan plan;
    for (int i = 0; i < argc; ++i) plan.args.push_back(WideToUtf8(argvW[i], wcslen(argvW[i])));
    LocalFree(argvW);

    const char* path = getenv("PATH");
    DWORD error = ERROR_SUCCESS;
    plan.program = FindProgram(applicationName ? WideToUtf8(applicationName, wcslen(applicationName)) : plan.args[0],
                               path ? path : "/usr/local/bin:/usr/bin:/bin", &error);
    if (plan.program.empty()) {
        SetLastError(error);
        return FALSE;
    }
    if (currentDirectory && *currentDirectory) {
        plan.folder = WideToUtf8(currentDirectory, wcslen(currentDirectory));
        struct stat st;
        if (stat(plan.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    plan.env = EnvironmentFromBlock(environment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0);
    if (si && NamesInteractiveStation(si->lpDesktop)) {
        // A program started on the interactive desktop opens its windows on
        // the configured display.
        std::string display = InteractiveDisplayName();
        if (!display.empty()) {
            for (size_t i = 0; i < plan.env.size(); ++i)
                if (plan.env[i].compare(0, 8, "DISPLAY=") == 0) plan.env.erase(plan.env.begin() + static_cast<long>(i--));
            plan.env.push_back("DISPLAY=" + display);
        }
    }

    int nice = NiceOfClass(flags & (IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS | NORMAL_PRIORITY_CLASS |
                                    ABOVE_NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS));
    if (nice != 100) plan.nice = nice;
    if (flags & CREATE_NEW_PROCESS_GROUP) plan.session = SpawnSession::NewGroup;
    plan.holdAtGate = (flags & CREATE_SUSPENDED) != 0;
    if (as) plan.identity = *as;

    // The standard handles, when asked for; one left out reads and writes
    // /dev/null.
    int devnull = -1;
    if (si && (si->dwFlags & STARTF_USESTDHANDLES) && inheritHandles) {
        for (int i = 0; i < 3; ++i) {
            int fd = StdFd(si, i);
            if (fd < 0) {
                if (devnull < 0) devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
                if (devnull < 0) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return FALSE;
                }
                fd = devnull;
            }
            plan.fds.push_back({i, fd});
        }
    }

    SpawnResult started;
    SpawnFailure failure = Spawn(plan, &started);
    if (devnull >= 0) ::close(devnull);
    if (failure) {
        SetLastError(CodeOfFailure(failure));
        return FALSE;
    }

    auto state = std::make_shared<ProcessState>();
    state->pid = started.pid;
    state->child = true;
    state->startUid = as ? as->uid : geteuid();
    state->pidfd = OpenPidfd(started.pid);
    if (plan.holdAtGate) {
        PlainLock lock(state->mutex);  // not yet shared: never waits
        state->gateFd = started.gate;
        state->suspendCount = 1;
    }
    StartReaper(state);
    pi->hProcess = static_cast<HandleObject*>(new ProcessHandle(state));
    pi->hThread = static_cast<HandleObject*>(new ProcessThreadHandle(state));
    pi->dwProcessId = static_cast<DWORD>(started.pid);
    pi->dwThreadId = static_cast<DWORD>(started.pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL inheritHandles, DWORD flags, LPVOID environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    return StartProcess(applicationName, commandLine, inheritHandles, flags, environment, currentDirectory, si, pi,
                        nullptr);
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*,
                          SECURITY_ATTRIBUTES*, BOOL inheritHandles, DWORD flags, LPVOID environment,
                          LPCWSTR currentDirectory, STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    auto* t = HandleAs<TokenObject>(token);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The groups are read here: the child may only make async-signal-safe
    // calls, and reading the group database is not one.
    auto pw = platform::userdb::UserByUid(t->uid);
    if (!pw) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    SpawnIdentity as;
    as.uid = t->uid;
    as.gid = t->gid;
    as.groups = GroupsOfUser(pw->pw_name, t->gid);
    return StartProcess(applicationName, commandLine, inheritHandles, flags, environment, currentDirectory, si, pi,
                        &as);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    pid_t pid = static_cast<pid_t>(processId);
    if (processId == 0 || (kill(pid, 0) != 0 && errno == ESRCH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (pid == getpid()) return DuplicateCurrentProcess();
    auto state = std::make_shared<ProcessState>();
    state->pid = pid;
    state->pidfd = OpenPidfd(pid);
    return static_cast<HandleObject*>(new ProcessHandle(state));
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    auto s = ProcessOf(process);
    if (!s || !exitCode) {
        if (s) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PlainLock lock(s->mutex);
    *exitCode = s->PollLocked(true) ? s->exitCode : static_cast<DWORD>(STILL_ACTIVE);
    return TRUE;
}

namespace platform {
int ProcessEndSignal(HANDLE process) {
    auto s = ProcessOf(process);
    if (!s) return 0;
    PlainLock lock(s->mutex);
    return s->PollLocked(true) ? s->endSignal : 0;
}
}  // namespace platform

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto s = ProcessOf(process);
    if (!s) return FALSE;
    if (s->pid == getpid()) {
        _exit(static_cast<int>(exitCode));
    }
    PlainLock lock(s->mutex);
    if (s->PollLocked()) {
        SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
        return FALSE;
    }
    if (kill(s->pid, SIGKILL) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    s->terminated = true;
    s->terminateCode = exitCode;
    if (s->gateFd >= 0) {
        ::close(s->gateFd);
        s->gateFd = -1;
    }
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    pid_t pid = PidOf(process);
    return pid > 0 ? static_cast<DWORD>(pid) : 0;
}

// ---------------------------------------------------------------------------
// Priorities and affinity.

namespace {

std::vector<pid_t> ThreadsOf(pid_t pid) {
    std::vector<pid_t> tids;
    std::string path = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(static_cast<pid_t>(atoi(e->d_name)));
        closedir(d);
    }
    if (tids.empty()) tids.push_back(pid);
    return tids;
}

int Clamp(int nice) { return nice < -20 ? -20 : nice > 19 ? 19 : nice; }

}  // namespace

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    auto s = ProcessOf(process);
    if (!s) return FALSE;
    int nice = NiceOfClass(priorityClass);
    if (nice == 100) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int threadPriority;
    {
        PlainLock lock(s->mutex);
        threadPriority = s->threadPriority;
    }
    for (pid_t tid : ThreadsOf(s->pid)) {
        int n = tid == s->pid ? Clamp(nice - threadPriority) : nice;
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), n) != 0 && tid == s->pid) {
            SetLastErrorFromErrno();
            return FALSE;
        }
    }
    return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
    auto s = ProcessOf(process);
    if (!s) return 0;
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(s->pid));
    if (nice == -1 && errno != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    PlainLock lock(s->mutex);
    return ClassOfNice(nice + s->threadPriority);
}

namespace {

// A handle to a thread of this process that no start made: the duplicate
// of the calling thread's pseudo handle.
class OwnThreadHandle : public HandleObject {
public:
    explicit OwnThreadHandle(pid_t tid) : tid(tid) {}
    HandleObject* Duplicate() override { return new OwnThreadHandle(tid); }
    pid_t tid;
};

// The thread of this process that a handle names when it is not the main
// thread (whose priority is its process's, as for a handle from a start);
// 0 otherwise.
pid_t OtherOwnThread(HANDLE thread) {
    pid_t tid = 0;
    if (thread == GetCurrentThread())
        tid = static_cast<pid_t>(syscall(SYS_gettid));
    else if (auto* own = dynamic_cast<OwnThreadHandle*>(FromHandle(thread)))
        tid = own->tid;
    return tid != 0 && tid == getpid() ? 0 : tid;
}

// A thread's priority is its distance from the nice value of its process's
// class: a thread at its base has 0.
int NiceOfOwnClass() { return NiceOfClass(GetPriorityClass(GetCurrentProcess())); }

std::shared_ptr<ProcessState> ProcessOfThread(HANDLE thread) {
    if (thread == GetCurrentThread()) return SelfState();
    if (auto* own = dynamic_cast<OwnThreadHandle*>(FromHandle(thread)); own && own->tid == getpid())
        return SelfState();
    return ProcessOf(thread);
}

}  // namespace

HANDLE platform::DuplicateCurrentThread() {
    return static_cast<HandleObject*>(new OwnThreadHandle(static_cast<pid_t>(syscall(SYS_gettid))));
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (priority < -15 || priority > 15) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pid_t tid = OtherOwnThread(thread)) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), Clamp(NiceOfOwnClass() - priority)) != 0) {
            SetLastErrorFromErrno();
            return FALSE;
        }
        return TRUE;
    }
    auto s = ProcessOfThread(thread);
    if (!s) return FALSE;
    PlainLock lock(s->mutex);
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(s->pid));
    if (nice == -1 && errno != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    int base = NiceOfClass(ClassOfNice(nice + s->threadPriority));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(s->pid), Clamp(base - priority)) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    s->threadPriority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    if (pid_t tid = OtherOwnThread(thread)) {
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (nice == -1 && errno != 0) {
            SetLastErrorFromErrno();
            return THREAD_PRIORITY_ERROR_RETURN;
        }
        return NiceOfOwnClass() - nice;
    }
    auto s = ProcessOfThread(thread);
    if (!s) return THREAD_PRIORITY_ERROR_RETURN;
    PlainLock lock(s->mutex);
    return s->threadPriority;
}

namespace {
// The processors online: asked with every affinity query, which a runner
// makes for each program on every pass (the count is kept a few seconds).
DWORD_PTR SystemMask() {
    DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << n) - 1;
}
}  // namespace

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
    auto s = ProcessOf(process);
    if (!s) return FALSE;
    if (!processMask || !systemMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(s->pid, sizeof set, &set) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    DWORD_PTR mask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) mask |= DWORD_PTR(1) << i;
    *processMask = mask;
    *systemMask = SystemMask();
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
    auto s = ProcessOf(process);
    if (!s) return FALSE;
    if (mask == 0 || (mask & ~SystemMask()) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (DWORD_PTR(1) << i)) CPU_SET(i, &set);
    for (pid_t tid : ThreadsOf(s->pid)) {
        if (sched_setaffinity(tid, sizeof set, &set) != 0 && tid == s->pid) {
            SetLastErrorFromErrno();
            return FALSE;
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// The process heap.

namespace {
int g_processHeap;  // its address is the heap's handle
}  // namespace

HANDLE GetProcessHeap() { return &g_processHeap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (heap != &g_processHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* p = (flags & HEAP_ZERO_MEMORY) ? calloc(bytes ? bytes : 1, 1) : malloc(bytes ? bytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
    if (heap != &g_processHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(block);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Environment and console events.

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring out;
    for (const wchar_t* p = source; *p;) {
        if (*p == L'%') {
            const wchar_t* end = wcschr(p + 1, L'%');
            if (end && end > p + 1) {
                std::string name = WideToUtf8(p + 1, static_cast<size_t>(end - p - 1));
                if (const char* v = getenv(name.c_str())) {
                    out += Utf8ToWide(v, strlen(v));
                    p = end + 1;
                    continue;
                }
            }
            if (end) {  // unknown or empty name: kept as written
                out.append(p, static_cast<size_t>(end - p + 1));
                p = end + 1;
                continue;
            }
        }
        out += *p++;
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (destination && size >= needed) wmemcpy(destination, out.c_str(), needed);
    return needed;
}

BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD groupId) {
    int sig = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGTERM : 0;
    if (!sig) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pid_t target = groupId == 0 ? 0 : -static_cast<pid_t>(groupId);
    if (kill(target, sig) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}
