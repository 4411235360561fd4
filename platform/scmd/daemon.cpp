// The daemon's life: one instance per root (lock file), the socket, the poll
// loop over clients, service channels and service processes, time-outs,
// signals (recorded by the handler, acted on here) and the shutdown.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/handles.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/scmd/scmd.h"
#include "platform/stateroot.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

int g_signalPipe[2] = {-1, -1};
// Connections: kMaxClients in all, of which the last kRootReserve only for
// root, and at most kMaxClientsPerUser for each other user, so that no
// ordinary user can lock out root or the other users.
// However long services keep reporting progress at shutdown, what still
// runs after this long is killed.
constexpr uint64_t kLongestShutdownMs = 10 * 60 * 1000;
constexpr size_t kMaxClients = 512;
constexpr size_t kRootReserve = 64;
constexpr size_t kMaxClientsPerUser = 64;
// Memory an ordinary user's connection may hold: its largest request (read
// requests and event-log entries are small), and what all the user's
// connections hold at once (requests being read, replies not yet taken,
// open handles).
constexpr size_t kMaxUserFrame = 256 * 1024;
constexpr size_t kMaxUserHeld = 4 * 1024 * 1024;
// Replies queued for one client that does not read them; one largest reply
// always fits, a peer that lets more pile up is dropped.
constexpr size_t kMaxQueued = platform::scm::kMaxFrame + 4;
// Requests of one client handled in one turn of the loop: one that sends
// thousands at once takes its turns with everybody else (services' messages,
// other clients) instead of keeping the manager to itself until it is done.
constexpr int kRequestsPerTurn = 64;
// Connections taken from the listening socket's queue in one turn, served or
// refused alike: a user who connects and closes in a loop from many
// processes keeps the queue full, and the loop takes its turns with the
// services and the connected clients instead of accepting until the queue
// is empty (which such a user never lets it be).
constexpr int kAcceptsPerTurn = 16;

void OnSignal(int signo) {
    int saved = errno;
    char b = static_cast<char>(signo);
    ssize_t r = write(g_signalPipe[1], &b, 1);
    (void)r;
    errno = saved;
}

bool MakeDirs(const std::string& path) {
    std::string sofar;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        sofar = path.substr(0, at);
        if (!sofar.empty() && mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The System log's key for our source, so its entries go to System.
void RegisterEventSource() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\Service Control Manager", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        DWORD types = 7;
        RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
        RegCloseKey(key);
    }
}

const wchar_t* MessageText(DWORD id) {
    switch (id) {
    case 7031:
        return L"The %1 service terminated unexpectedly. It has done this %2 time(s). The following corrective "
               L"action will be taken in %3 milliseconds: %4.";
    case 7034: return L"The %1 service terminated unexpectedly. It has done this %2 time(s).";
    case 7038:
        return L"The %1 service was unable to log on as %2 with the currently configured password due to the "
               L"following error: %3";
    case 7041:
        return L"The %1 service was unable to log on as %2 with the currently configured password due to the "
               L"following error: Logon failure: the user has not been granted the requested logon type at this "
               L"computer. Service: %1. Domain and account: %2. This service account does not have the required "
               L"user right \"Log on as a service.\"";
    default: return nullptr;
    }
}

// The instance lock: a file only its owner may open, so that no other user
// can hold it. A lock file with wider rights or another owner (left by an
// older version, or planted) is not trusted: it is removed and made again,
// whether or not someone holds it. Returns the locked descriptor, -1 when
// another service manager holds the lock, -2 when the file cannot be opened
// (logged).
int TakeInstanceLock(const std::string& path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            Log("cannot open the lock file %s: %s", path.c_str(), strerror(errno));
            return -2;
        }
        struct stat st, now;
        if (fstat(fd, &st) != 0) {
            close(fd);
            return -1;
        }
        bool trusted = st.st_uid == geteuid() && (st.st_mode & 077) == 0;
        bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        bool same = stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev;
        if (locked && trusted && same) return fd;
        close(fd);
        if (!locked && trusted) return -1;
        // Replace a file we do not trust, unless another manager has
        // replaced it meanwhile (then the next round finds its lock).
        if (!trusted && same) {
            Log("the lock file %s had other owners or rights, replaced", path.c_str());
            unlink(path.c_str());
        }
    }
    return -1;
}

// What the connections of uid hold in memory: requests being read, replies
// not yet taken, and open handles (about kHandleCost bytes each).
constexpr size_t kHandleCost = 128;
size_t HeldBy(const std::map<int, std::unique_ptr<Client>>& clients, uid_t uid) {
    size_t held = 0;
    for (const auto& [fd, c] : clients)
        if (c->uid == uid) held += c->reader.Buffered() + c->out.size() + c->handles.size() * kHandleCost;
    return held;
}

// Whether a new connection of uid may be served.
bool Admit(const std::map<int, std::unique_ptr<Client>>& clients, uid_t uid) {
    if (clients.size() >= kMaxClients) return false;
    if (uid == 0) return true;
    if (clients.size() >= kMaxClients - kRootReserve) return false;
    size_t mine = 0;
    for (const auto& [fd, c] : clients)
        if (c->uid == uid) ++mine;
    return mine < kMaxClientsPerUser;
}

}  // namespace

void Log(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    gmtime_r(&ts.tv_sec, &tm);
    fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d scmd: %s\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec, line);
    fflush(stderr);
}

Daemon::Daemon() {}

uint64_t Daemon::Now() const { return GetTickCount64(); }

Service* Daemon::Find(const std::wstring& name) {
    auto it = services.find(platform::text::Fold(name));
    return it == services.end() ? nullptr : it->second.get();
}

void Daemon::Reply(int client, DWORD error, platform::scm::Message* body) {
    if (client < 0) return;
    auto it = clients.find(client);
    if (it == clients.end() || it->second->closing) return;
    Client& c = *it->second;
    platform::scm::Message r;
    r.PutU32(error);
    if (body) r.MutableData() += body->Data();
    if (r.Data().size() > platform::scm::kMaxFrame) {
        Log("reply to client %d too large, not sent", client);
        return;
    }
    platform::scm::Message head;
    head.PutU32(static_cast<uint32_t>(r.Data().size()));
    c.out += head.Data();
    c.out += r.Data();
    Flush(c);
    if (c.out.size() > kMaxQueued) {
        Log("client %d (uid %u) does not read its replies, disconnected", client, static_cast<unsigned>(c.uid));
        c.out.clear();
        c.closing = true;
    }
}

void Daemon::Flush(Client& c) {
    size_t sent = 0;
    while (sent < c.out.size()) {
        ssize_t w = send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer has gone: what it was owed is dropped with it.
        c.out.clear();
        c.closing = true;
        return;
    }
    c.out.erase(0, sent);
    if (c.out.empty() && c.out.capacity() > 64 * 1024) std::string().swap(c.out);
}

void Daemon::CloseDropped() {
    std::vector<int> dropped;
    for (auto& [fd, c] : clients)
        if (c->closing) dropped.push_back(fd);
    for (int fd : dropped) CloseClient(fd);
}

void Daemon::CloseClient(int fd) {
    auto it = clients.find(fd);
    if (it == clients.end()) return;
    for (auto& [id, h] : it->second->handles)
        if (!h.manager)
            if (Service* s = Find(h.key)) s->openHandles--;
    // Nobody waits on this connection any more.
    for (auto& [key, s] : services) {
        auto& w = s->startWaiters;
        for (size_t i = 0; i < w.size();)
            if (w[i].client == fd) w.erase(w.begin() + static_cast<long>(i)); else ++i;
        if (s->controlWaiter.client == fd) s->controlWaiter.client = -1;
        if (s->queuedControl.client == fd) s->queuedControl.client = -1;
    }
    size_t held = it->second->reader.Buffered() + it->second->out.capacity();
    close(fd);
    clients.erase(it);
    // What a large request or reply took goes back to the system.
    if (held > 64 * 1024) malloc_trim(0);
}

void Daemon::ReapStrays() {
    for (size_t i = 0; i < strays.size();) {
        if (waitpid(strays[i], nullptr, WNOHANG) != 0)
            strays.erase(strays.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

void Daemon::BeginShutdown() {
    if (shuttingDown) return;
    Log("shutting down: stopping the services");
    shuttingDown = true;
    uint64_t now = Now();
    shutdownDeadline = now + std::max<uint64_t>(shutdownTimeout, kLongestShutdownMs);
    autoQueue.clear();
    delayedQueue.clear();
    for (auto& [key, s] : services) {
        s->restartAt = 0;
        s->shutdownWaitFrom = now;
        s->shutdownCheckPoint = s->checkPoint;
    }
}

int Daemon::Run() {
    std::string root = platform::state::Root();
    if (!MakeDirs(root)) {
        Log("cannot create the state root %s: %s", root.c_str(), strerror(errno));
        return 1;
    }
    // Buffers of a connection that sent a large request are returned to
    // the system when they are freed, not kept in the heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    std::string lockPath = platform::state::ManagerLock();
    int lock = TakeInstanceLock(lockPath);
    if (lock < 0) {
        if (lock == -1) Log("another scmd serves %s", root.c_str());
        return 1;
    }
    // Without its hive the manager would serve an empty list and let
    // automatic services go unstarted: it does not serve at all.
    std::vector<ServiceConfig> configs;
    if (DWORD e = LoadAll(&configs)) {
        const wchar_t* text = platform::ErrorText(e);
        Log("cannot read the registry hive %s/registry/HKLM.db: error %u: %ls", root.c_str(), e, text ? text : L"");
        close(lock);
        return 1;
    }
    startTimeout = ControlSetting(L"ServicesPipeTimeout", 30000);
    controlTimeout = startTimeout;
    shutdownTimeout = ControlSetting(L"WaitToKillServiceTimeout", 20000);
    // A limit of 0 would leave the files unbounded or empty: the defaults.
    if (DWORD limit = ControlSetting(L"ServiceOutputLimit", 0)) outputLimits.bytes = limit;
    if (DWORD files = ControlSetting(L"ServiceOutputFiles", 0)) outputLimits.files = files;
    RegisterEventSource();
    platform::SetEventMessageLookup(&MessageText);
    for (auto& c : configs) {
        auto s = std::make_unique<Service>();
        std::wstring key = platform::text::Fold(c.name);
        s->config = std::move(c);
        services[key] = std::move(s);
    }

    std::string sockPath = platform::state::ManagerSocket();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (sockPath.size() >= sizeof addr.sun_path) {
        Log("socket path too long: %s", sockPath.c_str());
        return 1;
    }
    memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    unlink(sockPath.c_str());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 64) != 0) {
        Log("cannot listen on %s: %s", sockPath.c_str(), strerror(errno));
        return 1;
    }
    // Every local user may connect; what each may do is decided by uid.
    chmod(sockPath.c_str(), 0666);

    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    // What an earlier scmd of this root started and a crash left running
    // ends before anything starts again.
    EndRecordedGroups();
    Log("serving %s (%zu services)", root.c_str(), services.size());
    for (auto& n : AutoStartOrder(false)) autoQueue.push_back(n);
    for (auto& n : AutoStartOrder(true)) delayedQueue.push_back(n);
    Loop();

    // Replies still queued get one last chance without waiting.
    for (auto& [fd, c] : clients) {
        Flush(*c);
        close(fd);
    }
    clients.clear();
    close(m_listen);
    unlink(sockPath.c_str());
    // Nothing the services started outlives the manager.
    for (auto& [key, s] : services) {
        EndGroup(s->config.name);
        DrainOutput(*s);
        CloseOutputPipe(*s);
    }
    EndRecordedGroups();
    RemoveGroupsFolder();
    Log("stopped");
    close(lock);
    return 0;
}

// The descriptors one turn of the loop waits on, and what each one is.
struct Daemon::PollSet {
    enum Kind { Listen, Signal, ClientFd, Channel, Process, Output };
    std::vector<struct pollfd> fds;
    std::vector<std::pair<Kind, std::wstring>> what;  // the service's key for its descriptors

    void Add(int fd, short events, Kind kind, const std::wstring& key = L"") {
        fds.push_back({fd, events, 0});
        what.push_back({kind, key});
    }
};

void Daemon::Loop() {
    for (;;) {
        uint64_t now = Now();
        StartWhatIsDue();
        if (shuttingDown && !AdvanceShutdown(now)) {
            KillWhatRemains();
            return;
        }
        bool backlog = false;
        int timeout = PollTimeout(now, &backlog);
        CloseDropped();
        PollSet set;
        Watch(&set);
        int r = poll(set.fds.data(), set.fds.size(), timeout);
        if (r < 0 && errno != EINTR) {
            Log("poll failed: %s", strerror(errno));
            return;
        }
        for (size_t i = 0; (r > 0 || backlog) && i < set.fds.size(); ++i) {
            if (!set.fds[i].revents) {
                if (set.what[i].first != PollSet::ClientFd) continue;
                auto it = clients.find(set.fds[i].fd);
                if (it == clients.end() || it->second->closing || !it->second->reader.HasFrame()) continue;
            }
            OnReady(&set, i);
        }
        RunDueTimers(Now());
    }
}

void Daemon::StartWhatIsDue() {
    PumpAutoStart();
    for (auto& [key, s] : services) {
        TryLaunch(*s);
        SendQueuedControl(*s);
    }
}

bool Daemon::AdvanceShutdown(uint64_t now) {
    bool anyActive = false;
    // Whether some service is still within its wait: the wait
    // (WaitToKillServiceTimeout) counts from the start of the shutdown or
    // from the service's last step of progress, so a service that stops many
    // things one by one and says so is not killed half-way.
    bool anyWaiting = false;
    for (auto& [key, s] : services) {
        Service& sv = *s;
        if (!sv.pid && !sv.Active()) continue;
        if (sv.Active() && sv.state != State::Running && sv.state != State::Paused &&
            sv.checkPoint != sv.shutdownCheckPoint) {
            sv.shutdownCheckPoint = sv.checkPoint;
            sv.shutdownWaitFrom = now;
        }
        if (now < sv.shutdownWaitFrom + shutdownTimeout) anyWaiting = true;
        // A stopped service's process still gets its time to end.
        if (sv.pid) anyActive = true;
        if (!sv.Active()) continue;
        anyActive = true;
        if (!sv.connected || sv.controlOutstanding || sv.state == State::StopPending) continue;
        // SHUTDOWN first to those that take it, then STOP.
        if (!sv.shutdownSent) {
            sv.shutdownSent = true;
            if (sv.accepted & SERVICE_ACCEPT_SHUTDOWN) {
                SendControl(sv, SERVICE_CONTROL_SHUTDOWN, -1);
                continue;
            }
        }
        // Dependents stop first: a refusal (1051) is tried again later.
        if (!sv.stopSent && (sv.accepted & SERVICE_ACCEPT_STOP))
            sv.stopSent = SendControl(sv, SERVICE_CONTROL_STOP, -1) == 0;
    }
    return anyActive && anyWaiting && now < shutdownDeadline;
}

void Daemon::KillWhatRemains() {
    for (auto& [key, s] : services) {
        if (s->pid) {
            if (s->Active()) Log("%s: still running at shutdown, killed", platform::text::ToUtf8(s->config.name).c_str());
            kill(s->pid, SIGKILL);
            waitpid(s->pid, nullptr, 0);
            s->pid = 0;
        }
        if (s->Active()) EnterStopped(*s, 0);
    }
    for (pid_t p : strays) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    strays.clear();
}

int Daemon::PollTimeout(uint64_t now, bool* backlog) {
    uint64_t next = now + 250;  // also the pace of the dependency checks
    // What changed in the last turn reaches those waiting for it now.
    if (uint64_t waitEnd = AnswerStatusWaits(now); waitEnd && waitEnd < next) next = waitEnd;
    for (auto& [key, s] : services) {
        if (s->deadline && s->deadline < next) next = s->deadline;
        if (s->restartAt && s->restartAt < next) next = s->restartAt;
    }
    if (shuttingDown) {
        if (shutdownDeadline < next) next = shutdownDeadline;
        for (auto& [key, s] : services) {
            uint64_t end = s->shutdownWaitFrom + shutdownTimeout;
            if ((s->pid || s->Active()) && end > now && end < next) next = end;
        }
    }
    int timeout = next > now ? static_cast<int>(next - now) : 0;
    // A client with requests already read and not yet handled is served
    // again at once, whether or not it sends more.
    *backlog = false;
    for (auto& [fd, c] : clients)
        if (!c->closing && c->reader.HasFrame()) *backlog = true;
    return *backlog ? 0 : timeout;
}

void Daemon::Watch(PollSet* set) {
    set->Add(m_listen, POLLIN, PollSet::Listen);
    set->Add(g_signalPipe[0], POLLIN, PollSet::Signal);
    for (auto& [fd, c] : clients)
        set->Add(fd, static_cast<short>(c->out.empty() ? POLLIN : POLLIN | POLLOUT), PollSet::ClientFd);
    for (auto& [key, s] : services) {
        if (s->channel >= 0) set->Add(s->channel, POLLIN, PollSet::Channel, key);
        if (s->pidfd >= 0) set->Add(s->pidfd, POLLIN, PollSet::Process, key);
        if (s->output >= 0) set->Add(s->output, POLLIN, PollSet::Output, key);
    }
}

void Daemon::OnReady(PollSet* set, size_t i) {
    const struct pollfd ready = set->fds[i];
    const PollSet::Kind kind = set->what[i].first;
    switch (kind) {
    case PollSet::Listen: Accept(set); return;
    case PollSet::Signal: ReadSignals(); return;
    case PollSet::ClientFd: ServeClient(ready.fd, ready.revents); return;
    default: break;
    }
    // A service's descriptor: still the one it was when the turn began.
    Service* s = Find(set->what[i].second);
    if (!s) return;
    if (kind == PollSet::Channel && s->channel == ready.fd) OnChannel(*s);
    else if (kind == PollSet::Process && s->pidfd == ready.fd) OnProcessExit(*s);
    else if (kind == PollSet::Output && s->output == ready.fd) DrainOutput(*s);
}

void Daemon::Accept(PollSet* set) {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        struct ucred cred = {};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            close(fd);
            continue;
        }
        if (!Admit(clients, cred.uid)) {
            // One line per burst: a user who keeps trying does not fill the log.
            uint64_t at = Now();
            if (at - lastRefusalLog >= 10000 || !lastRefusalLog) {
                Log("too many connections (%zu, uid %u), connection refused", clients.size(),
                    static_cast<unsigned>(cred.uid));
                lastRefusalLog = at;
            }
            close(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->uid = cred.uid;
        if (cred.uid != 0) c->reader.SetLimit(kMaxUserFrame);
        clients[fd] = std::move(c);
        // A client sends its first requests as soon as it has connected:
        // they are read in this turn (further down the list), not after one
        // more turn and wake-up.
        set->Add(fd, POLLIN, PollSet::ClientFd);
        set->fds.back().revents = POLLIN;
    }
}

void Daemon::ReadSignals() {
    char b[16];
    ssize_t n;
    while ((n = read(g_signalPipe[0], b, sizeof b)) > 0)
        for (ssize_t k = 0; k < n; ++k)
            if (b[k] == SIGTERM || b[k] == SIGINT) BeginShutdown();
}

void Daemon::ServeClient(int fd, short revents) {
    auto it = clients.find(fd);
    if (it == clients.end()) return;
    Client& c = *it->second;
    if (revents & POLLOUT) Flush(c);
    bool backlogged = c.reader.HasFrame();
    if (c.closing || (!(revents & ~POLLOUT) && !backlogged)) return;
    // What was read is handled before more is read: what a client has sent
    // waits in its socket, not in the manager.
    bool open = backlogged || c.reader.Fill(fd);
    if (open && c.uid != 0 && HeldBy(clients, c.uid) > kMaxUserHeld) {
        Log("uid %u holds more than %zu bytes in requests, replies and handles, connection %d dropped",
            static_cast<unsigned>(c.uid), kMaxUserHeld, fd);
        open = false;
    }
    platform::scm::Message m;
    for (int handled = 0; handled < kRequestsPerTurn && !c.closing && c.reader.Next(&m); ++handled)
        OnRequest(c, m);
    if (!open || c.reader.Broken()) {
        Flush(c);
        CloseClient(fd);
    }
}

void Daemon::RunDueTimers(uint64_t now) {
    for (auto& [key, s] : services) {
        OnDeadline(*s, now);
        if (s->restartAt && now >= s->restartAt) {
            s->restartAt = 0;
            if (!s->Active()) {
                DWORD e = EnterStart(*s, {}, -1);
                if (e) Log("%s: restart failed, error %u", platform::text::ToUtf8(s->config.name).c_str(), e);
            }
        }
    }
    ReapStrays();
    SweepDeleted();
}

}  // namespace scmd
