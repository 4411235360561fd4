// Requests on scm.sock. Every request is checked against the access its
// handle was granted, and access is granted by the caller's uid: root gets
// what it asks for, other users read access only (ERROR_ACCESS_DENIED for
// more).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/eventlog.h"
#include "platform/scmd/scmd.h"
#include "platform/security.h"
#include "platform/textconv.h"

namespace scmd {

using platform::scm::Message;
using platform::scm::Op;

namespace {

constexpr DWORD kManagerRead = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS |
                               READ_CONTROL;
constexpr DWORD kServiceRead = SERVICE_READ;  // query config and status, dependents, interrogate
constexpr size_t kMaxHandles = 4096;           // per connection
// What one ordinary user may hand over to the event log in a window.
constexpr uint64_t kEventWindowMs = 60000;
constexpr size_t kMaxUserEvents = 300;
constexpr size_t kMaxUserEventBytes = 256 * 1024;

// The access a caller gets, or false when it asks for more than it may have.
bool Grant(uid_t uid, DWORD asked, DWORD all, DWORD read, DWORD* granted) {
    DWORD want = asked & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (asked & GENERIC_READ) want |= read;
    if (asked & (GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) want |= all;
    if (asked & MAXIMUM_ALLOWED) want |= uid == 0 ? all : read;
    if (uid != 0 && (want & ~read)) return false;
    *granted = want;
    return true;
}

bool ValidName(const std::wstring& name) {
    return !name.empty() && name.size() <= 256 && name.find(L'/') == std::wstring::npos &&
           name.find(L'\\') == std::wstring::npos;
}

std::wstring Key(const std::wstring& name) { return platform::text::Fold(name); }

DWORD ControlAccess(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE: return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
    default: return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
    }
}

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

// The process at the other end of a connection, as the kernel recorded it
// when it connected. With a pidfd of that process the answer is checked
// against its life: a process that has ended gives 0, so a number that was
// free again and taken by another process is never mistaken for it.
class Peer {
public:
    explicit Peer(int socket) {
        socklen_t len = sizeof m_pidfd;
        if (getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &m_pidfd, &len) != 0) m_pidfd = -1;
        if (m_pidfd >= 0) {
            std::ifstream info("/proc/self/fdinfo/" + std::to_string(m_pidfd));
            for (std::string line; std::getline(info, line);)
                if (line.rfind("Pid:", 0) == 0) m_pid = static_cast<pid_t>(atol(line.c_str() + 4));
            return;
        }
        // Kernels without peer pidfds: the pid recorded at connect time.
        struct ucred cred = {};
        len = sizeof cred;
        if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) m_pid = cred.pid;
    }
    ~Peer() {
        if (m_pidfd >= 0) close(m_pidfd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    pid_t Pid() const { return m_pid > 0 ? m_pid : 0; }
    // Still the same process (a pidfd turns readable when it ends).
    bool Alive() const {
        if (m_pidfd < 0) return m_pid > 0;
        struct pollfd p = {m_pidfd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

private:
    int m_pidfd = -1;
    pid_t m_pid = 0;
};

}  // namespace

// An event-log entry from a process that may not write the log itself: the
// entry is written for it, with its uid's identity as the user. Ordinary
// users write neither the System nor the Security log (those are the
// manager's and the system's own), and only so much in a window. A source
// named like a service (the service's own, which its runner writes under
// too) is the service's: only the processes of its group write under it.
void Daemon::OnReportEvent(Client& c, Message& m) {
    size_t size = m.Data().size();
    std::wstring source = m.GetText();
    WORD type = static_cast<WORD>(m.GetU32());
    WORD category = static_cast<WORD>(m.GetU32());
    DWORD id = m.GetU32();
    std::vector<std::wstring> inserts = m.GetTexts();
    std::string data = m.GetBytes();
    if (!m.Ok() || source.empty() || inserts.size() > 256 || data.size() > 65536)
        return Reply(c.fd, ERROR_INVALID_PARAMETER);
    if (c.uid != 0) {
        std::wstring logName = platform::EventLogOfSource(source.c_str());
        if (platform::text::EqualNoCase(logName, L"System") || platform::text::EqualNoCase(logName, L"Security"))
            return Reply(c.fd, ERROR_ACCESS_DENIED);
        EventQuota& q = eventQuota[c.uid];
        uint64_t now = Now();
        if (!q.windowStart || now - q.windowStart >= kEventWindowMs) q = EventQuota{now, 0, 0, false, false};
        if (Service* owner = Find(source)) {
            Peer peer(c.fd);
            pid_t pid = peer.Pid();
            bool member = pid && InGroup(owner->config.name, pid) && peer.Alive();
            if (!member) {
                // One line per user and window: a user who keeps trying
                // does not fill the manager's log.
                if (!q.refusedLogged) {
                    Log("uid %u (process %d) wrote under the source of the service %s from outside the service's "
                        "processes, refused",
                        static_cast<unsigned>(c.uid), static_cast<int>(pid),
                        platform::text::ToUtf8(owner->config.name).c_str());
                    q.refusedLogged = true;
                }
                return Reply(c.fd, ERROR_ACCESS_DENIED);
            }
        }
        if (q.entries >= kMaxUserEvents || q.bytes + size > kMaxUserEventBytes) {
            if (!q.logged) {
                Log("uid %u has written its share of event-log entries for now, more are refused",
                    static_cast<unsigned>(c.uid));
                q.logged = true;
            }
            return Reply(c.fd, ERROR_NOT_ENOUGH_QUOTA);
        }
        q.entries++;
        q.bytes += size;
    }
    HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
    if (!log) return Reply(c.fd, GetLastError());
    std::vector<LPCWSTR> strings;
    for (const auto& s : inserts) strings.push_back(s.c_str());
    PSID user = platform::SidFromUid(c.uid);
    BOOL ok = ReportEventW(log, type, category, id, user, static_cast<WORD>(strings.size()),
                           static_cast<DWORD>(data.size()), strings.data(), data.empty() ? nullptr : data.data());
    DWORD error = ok ? 0 : GetLastError();
    if (user) LocalFree(user);
    DeregisterEventSource(log);
    Reply(c.fd, error);
}

namespace {

// One request as its handler sees it: the connection, the rest of the
// message, the handle it names and, for a service handle, the service.
struct Request {
    Daemon& d;
    Client& c;
    Message& m;
    uint32_t id;                // the handle, or for OpenManager the access asked
    HandleEntry* h = nullptr;   // set for operations on a handle
    Service* s = nullptr;       // set for operations on a service handle

    bool Need(DWORD right) const { return (h->access & right) == right; }
    void Reply(DWORD error, Message* body = nullptr) { d.Reply(c.fd, error, body); }
};

// A new handle on the connection for the service.
void ReplyWithServiceHandle(Request& r, const std::wstring& name, DWORD granted) {
    Service* s = r.d.Find(name);
    s->openHandles++;
    uint32_t hid = r.c.nextId++;
    r.c.handles[hid] = HandleEntry{false, Key(name), granted};
    Message body;
    body.PutU32(hid);
    body.PutU32(s->config.tag);
    r.Reply(0, &body);
}

void HandleOpenManager(Request& r) {
    DWORD granted;
    if (!Grant(r.c.uid, r.id, SC_MANAGER_ALL_ACCESS, kManagerRead, &granted)) return r.Reply(ERROR_ACCESS_DENIED);
    uint32_t hid = r.c.nextId++;
    r.c.handles[hid] = HandleEntry{true, L"", granted | SC_MANAGER_CONNECT};
    Message body;
    body.PutU32(hid);
    r.Reply(0, &body);
}

void HandleReportEvent(Request& r) { r.d.OnReportEvent(r.c, r.m); }

void HandleCloseHandle(Request& r) {
    if (!r.h->manager)
        if (Service* s = r.d.Find(r.h->key)) s->openHandles--;
    r.c.handles.erase(r.id);
    r.Reply(0);
}

void OpenServiceHandle(Request& r, bool evenMarked) {
    std::wstring name = r.m.GetText();
    DWORD asked = r.m.GetU32();
    DWORD granted;
    if (!r.m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    Service* s = r.d.Find(name);
    if (!s) return r.Reply(ERROR_SERVICE_DOES_NOT_EXIST);
    // A service marked for deletion gets no new handle: it goes once it is
    // stopped and the handles opened before the mark are closed, so a
    // handle opened now (a listing's reload, a status query) would keep it,
    // and its name, for as long as that holder kept it open. The handles
    // opened before the mark still stop it, and so does the administrator's
    // stop verb, whose handle lasts only as long as its command: a service
    // whose removal went ahead while it still ran is never out of reach.
    if (s->deletePending && !evenMarked) return r.Reply(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (!Grant(r.c.uid, asked, SERVICE_ALL_ACCESS, kServiceRead, &granted)) return r.Reply(ERROR_ACCESS_DENIED);
    ReplyWithServiceHandle(r, name, granted);
}

void HandleOpenService(Request& r) { OpenServiceHandle(r, false); }

void HandleOpenMarkedService(Request& r) { OpenServiceHandle(r, true); }

void HandleCreateService(Request& r) {
    std::wstring name = r.m.GetText();
    DWORD asked = r.m.GetU32();
    DWORD granted;
    platform::scm::WireConfig w = platform::scm::GetConfig(r.m);
    if (!r.m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    if (!r.Need(SC_MANAGER_CREATE_SERVICE)) return r.Reply(ERROR_ACCESS_DENIED);
    if (!ValidName(name)) return r.Reply(ERROR_INVALID_NAME);
    if (Service* old = r.d.Find(name))
        return r.Reply(old->deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    for (auto& [key, other] : r.d.services)
        if (platform::text::EqualNoCase(other->config.display, w.display) ||
            platform::text::EqualNoCase(other->config.name, w.display))
            return r.Reply(ERROR_DUPLICATE_SERVICE_NAME);
    if (w.start > SERVICE_DISABLED || w.errorControl > SERVICE_ERROR_CRITICAL || w.path.empty())
        return r.Reply(ERROR_INVALID_PARAMETER);
    if (!Grant(r.c.uid, asked, SERVICE_ALL_ACCESS, kServiceRead, &granted)) return r.Reply(ERROR_ACCESS_DENIED);
    auto s = std::make_unique<Service>();
    ServiceConfig& sc = s->config;
    sc.name = name;
    sc.display = w.display.empty() ? name : w.display;
    sc.type = w.type;
    sc.start = w.start;
    sc.errorControl = w.errorControl;
    sc.path = w.path;
    sc.group = w.group;
    sc.deps = w.deps;
    sc.account = w.account.empty() ? L"LocalSystem" : w.account;
    if (!Store(sc)) return r.Reply(ERROR_REGISTRY_IO_FAILED);
    if (w.hasPassword && !w.password.empty() && !StorePassword(name, w.password)) {
        Remove(name);
        return r.Reply(ERROR_CANTWRITE);
    }
    Log("%s: created", platform::text::ToUtf8(name).c_str());
    r.d.services[Key(name)] = std::move(s);
    ReplyWithServiceHandle(r, name, granted);
}

void HandleEnumerate(Request& r) {
    DWORD type = r.m.GetU32(), state = r.m.GetU32();
    bool hasGroup = r.m.GetU32() != 0;
    std::wstring group = r.m.GetText();
    if (!r.Need(SC_MANAGER_ENUMERATE_SERVICE)) return r.Reply(ERROR_ACCESS_DENIED);
    if (!(state & SERVICE_STATE_ALL) || (state & ~SERVICE_STATE_ALL)) return r.Reply(ERROR_INVALID_PARAMETER);
    std::vector<Service*> list;
    for (auto& [key, s] : r.d.services) {  // the map keeps them sorted by name
        if (!(s->config.type & type)) continue;
        if (!(state & (s->Active() ? SERVICE_ACTIVE : SERVICE_INACTIVE))) continue;
        if (hasGroup && !platform::text::EqualNoCase(s->config.group, group)) continue;
        list.push_back(s.get());
    }
    Message body;
    body.PutU32(static_cast<uint32_t>(list.size()));
    for (Service* s : list) {
        body.PutText(s->config.name);
        body.PutText(s->config.display);
        platform::scm::PutStatus(body, s->Status());
    }
    r.Reply(0, &body);
}

void HandleDeleteService(Request& r) {
    ServiceConfig& sc = r.s->config;
    if (!r.Need(DELETE)) return r.Reply(ERROR_ACCESS_DENIED);
    if (r.s->deletePending) return r.Reply(ERROR_SERVICE_MARKED_FOR_DELETE);
    // The mark is kept in the registry first: a manager that ends before
    // the deletion completes must not bring the service back.
    if (!MarkDeleted(sc.name)) return r.Reply(ERROR_REGISTRY_IO_FAILED);
    r.s->deletePending = true;
    Log("%s: marked for deletion", platform::text::ToUtf8(sc.name).c_str());
    r.Reply(0);
}

void HandleQueryConfig(Request& r) {
    const ServiceConfig& sc = r.s->config;
    if (!r.Need(SERVICE_QUERY_CONFIG)) return r.Reply(ERROR_ACCESS_DENIED);
    platform::scm::WireConfig w;
    w.type = sc.type;
    w.start = sc.start;
    w.errorControl = sc.errorControl;
    w.tag = sc.tag;
    w.path = sc.path;
    w.group = sc.group;
    w.deps = sc.deps;
    w.account = sc.account;
    w.display = sc.display;
    Message body;
    platform::scm::PutConfig(body, w);
    r.Reply(0, &body);
}

void HandleChangeConfig(Request& r) {
    Service* s = r.s;
    ServiceConfig& sc = s->config;
    platform::scm::WireConfig w = platform::scm::GetConfig(r.m);
    if (!r.m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    if (!r.Need(SERVICE_CHANGE_CONFIG)) return r.Reply(ERROR_ACCESS_DENIED);
    if (s->deletePending) return r.Reply(ERROR_SERVICE_MARKED_FOR_DELETE);
    if ((w.start != SERVICE_NO_CHANGE && w.start > SERVICE_DISABLED) ||
        (w.errorControl != SERVICE_NO_CHANGE && w.errorControl > SERVICE_ERROR_CRITICAL) || (w.hasPath && w.path.empty()))
        return r.Reply(ERROR_INVALID_PARAMETER);
    if (w.hasDisplay && !w.display.empty())
        for (auto& [key, other] : r.d.services)
            if (other.get() != s && (platform::text::EqualNoCase(other->config.display, w.display) ||
                                     platform::text::EqualNoCase(other->config.name, w.display)))
                return r.Reply(ERROR_DUPLICATE_SERVICE_NAME);
    if (w.type != SERVICE_NO_CHANGE) sc.type = w.type;
    if (w.start != SERVICE_NO_CHANGE) sc.start = w.start;
    if (w.errorControl != SERVICE_NO_CHANGE) sc.errorControl = w.errorControl;
    if (w.hasPath) sc.path = w.path;
    if (w.hasGroup) sc.group = w.group;
    if (w.hasDeps) sc.deps = w.deps;
    if (w.hasAccount && !w.account.empty()) sc.account = w.account;
    if (w.hasDisplay && !w.display.empty()) sc.display = w.display;
    if (w.hasPassword) {
        if (w.password.empty())
            RemovePassword(sc.name);
        else if (!StorePassword(sc.name, w.password))
            return r.Reply(ERROR_CANTWRITE);
    }
    if (!Store(sc)) return r.Reply(ERROR_REGISTRY_IO_FAILED);
    Message body;
    body.PutU32(sc.tag);
    r.Reply(0, &body);
}

void HandleQueryConfig2(Request& r) {
    const ServiceConfig& sc = r.s->config;
    DWORD level = r.m.GetU32();
    if (!r.Need(SERVICE_QUERY_CONFIG)) return r.Reply(ERROR_ACCESS_DENIED);
    Message body;
    switch (level) {
    case SERVICE_CONFIG_DESCRIPTION:
        body.PutU32(sc.hasDescription);
        body.PutText(sc.description);
        break;
    case SERVICE_CONFIG_FAILURE_ACTIONS:
        body.PutU32(sc.resetPeriod);
        body.PutU32(sc.hasRebootMessage);
        body.PutText(sc.rebootMessage);
        body.PutU32(sc.hasCommand);
        body.PutText(sc.command);
        body.PutU32(static_cast<uint32_t>(sc.actions.size()));
        for (const auto& a : sc.actions) {
            body.PutU32(static_cast<uint32_t>(a.Type));
            body.PutU32(a.Delay);
        }
        break;
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO: body.PutU32(sc.delayed); break;
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: body.PutU32(sc.failureOnNonCrash); break;
    case SERVICE_CONFIG_SERVICE_SID_INFO: body.PutU32(sc.sidType); break;
    case SERVICE_CONFIG_PRESHUTDOWN_INFO: body.PutU32(sc.preshutdown); break;
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO:
        body.PutU32(sc.hasPrivileges);
        body.PutTexts(sc.privileges);
        break;
    default: return r.Reply(ERROR_INVALID_LEVEL);
    }
    r.Reply(0, &body);
}

// The failure actions of a ChangeConfig2 request. A null text or action list
// leaves it; an empty one removes it.
void ChangeFailureActions(Request& r, ServiceConfig& sc) {
    Message& m = r.m;
    DWORD reset = m.GetU32();
    bool hasReboot = m.GetU32() != 0;
    std::wstring reboot = m.GetText();
    bool hasCommand = m.GetU32() != 0;
    std::wstring command = m.GetText();
    bool hasActions = m.GetU32() != 0;
    DWORD n = m.GetU32();
    std::vector<SC_ACTION> actions;
    for (DWORD i = 0; i < n && m.Ok(); ++i) {
        SC_ACTION a;
        a.Type = static_cast<SC_ACTION_TYPE>(m.GetU32());
        a.Delay = m.GetU32();
        if (a.Type > SC_ACTION_RUN_COMMAND) return r.Reply(ERROR_INVALID_PARAMETER);
        actions.push_back(a);
    }
    if (!m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    if (hasReboot) {
        sc.hasRebootMessage = !reboot.empty();
        sc.rebootMessage = reboot;
    }
    if (hasCommand) {
        sc.hasCommand = !command.empty();
        sc.command = command;
    }
    if (hasActions) {
        sc.actions = actions;
        sc.resetPeriod = reset;
    }
    if (!Store(sc)) return r.Reply(ERROR_REGISTRY_IO_FAILED);
    r.Reply(0);
}

void HandleChangeConfig2(Request& r) {
    ServiceConfig& sc = r.s->config;
    Message& m = r.m;
    DWORD level = m.GetU32();
    if (!r.Need(SERVICE_CHANGE_CONFIG)) return r.Reply(ERROR_ACCESS_DENIED);
    if (r.s->deletePending) return r.Reply(ERROR_SERVICE_MARKED_FOR_DELETE);
    switch (level) {
    case SERVICE_CONFIG_DESCRIPTION: {
        bool has = m.GetU32() != 0;
        std::wstring text = m.GetText();
        if (has) {
            sc.hasDescription = !text.empty();
            sc.description = text;
        }
        break;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: return ChangeFailureActions(r, sc);
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO: sc.delayed = m.GetU32() != 0; break;
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: sc.failureOnNonCrash = m.GetU32() != 0; break;
    case SERVICE_CONFIG_SERVICE_SID_INFO: sc.sidType = m.GetU32(); break;
    case SERVICE_CONFIG_PRESHUTDOWN_INFO: sc.preshutdown = m.GetU32(); break;
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
        bool has = m.GetU32() != 0;
        std::vector<std::wstring> list = m.GetTexts();
        if (has) {
            sc.hasPrivileges = true;
            sc.privileges = list;
        }
        break;
    }
    default: return r.Reply(ERROR_INVALID_LEVEL);
    }
    if (!m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    if (!Store(sc)) return r.Reply(ERROR_REGISTRY_IO_FAILED);
    r.Reply(0);
}

void HandleQueryStatus(Request& r) {
    if (!r.Need(SERVICE_QUERY_STATUS)) return r.Reply(ERROR_ACCESS_DENIED);
    Message body;
    platform::scm::PutStatus(body, r.s->Status());
    // Then a restart by the failure actions that waits: the time left (at
    // least 1 ms while one waits) and the failure count. A reader of the
    // status alone stops before them.
    uint64_t now = r.d.Now();
    uint64_t left = r.s->restartAt == 0 ? 0 : r.s->restartAt > now ? r.s->restartAt - now : 1;
    body.PutU32(static_cast<uint32_t>(left > 0xFFFFFFFFull ? 0xFFFFFFFFull : left));
    body.PutU32(r.s->failureCount);
    r.Reply(0, &body);
}

void HandleStart(Request& r) {
    std::vector<std::wstring> args = r.m.GetTexts();
    if (!r.m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    if (!r.Need(SERVICE_START)) return r.Reply(ERROR_ACCESS_DENIED);
    DWORD e = r.d.EnterStart(*r.s, args, r.c.fd);
    if (e) return r.Reply(e);
    // Otherwise answered when the process connects or fails.
}

void HandleControl(Request& r) {
    DWORD control = r.m.GetU32();
    DWORD right = ControlAccess(control);
    Message body;
    platform::scm::PutStatus(body, r.s->Status());
    if (!right) return r.Reply(ERROR_INVALID_PARAMETER, &body);
    if (!r.Need(right)) return r.Reply(ERROR_ACCESS_DENIED, &body);
    DWORD e = r.d.SendControl(*r.s, control, r.c.fd);
    if (e) return r.Reply(e, &body);
    // Otherwise answered when the handler has run, or at the time-out.
}

// A wait for the service's status to move on from the state and check point
// the client saw (read access is enough, as for a query). Answered at once
// when it already has, else by Daemon::AnswerStatusWaits.
void HandleWaitStatus(Request& r) {
    DWORD state = r.m.GetU32(), checkPoint = r.m.GetU32(), ms = r.m.GetU32();
    if (!r.m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    if (!r.Need(SERVICE_QUERY_STATUS)) return r.Reply(ERROR_ACCESS_DENIED);
    if (r.c.wait.active) return r.Reply(ERROR_BUSY);
    SERVICE_STATUS_PROCESS now = r.s->Status();
    if (now.dwCurrentState != state || now.dwCheckPoint != checkPoint || ms == 0) {
        Message body;
        platform::scm::PutStatus(body, now);
        return r.Reply(0, &body);
    }
    r.c.wait = StatusWait{true, r.h->key, state, checkPoint, r.d.Now() + ms};
}

// The same wait for a service named on a manager handle: a waiter on a
// connection of its own (platform::WaitServiceStatus) opens no handle of the
// service, so it waits on one marked for deletion too (which gives no new
// handle) and never keeps such a service. A service gone meanwhile ends the
// wait with 1060.
void HandleWaitStatusOf(Request& r) {
    std::wstring name = r.m.GetText();
    DWORD state = r.m.GetU32(), checkPoint = r.m.GetU32(), ms = r.m.GetU32();
    if (!r.m.Ok()) return r.Reply(ERROR_INVALID_DATA);
    Service* s = r.d.Find(name);
    if (!s) return r.Reply(ERROR_SERVICE_DOES_NOT_EXIST);
    if (r.c.wait.active) return r.Reply(ERROR_BUSY);
    SERVICE_STATUS_PROCESS now = s->Status();
    if (now.dwCurrentState != state || now.dwCheckPoint != checkPoint || ms == 0) {
        Message body;
        platform::scm::PutStatus(body, now);
        return r.Reply(0, &body);
    }
    r.c.wait = StatusWait{true, Key(name), state, checkPoint, r.d.Now() + ms};
}

// What the id of a request names.
enum class Target {
    None,       // no handle (the id is something else)
    AnyHandle,  // a handle of either kind
    Manager,    // a manager handle
    Service,    // a service handle whose service still exists
};

struct Operation {
    Op op;
    Target target;
    bool opensHandle;  // refused once the connection holds kMaxHandles
    void (*handle)(Request&);
};

const Operation kOperations[] = {
    {Op::OpenManager, Target::None, true, HandleOpenManager},
    {Op::ReportEvent, Target::None, false, HandleReportEvent},
    {Op::CloseHandle, Target::AnyHandle, false, HandleCloseHandle},
    {Op::OpenService, Target::Manager, true, HandleOpenService},
    {Op::OpenMarkedService, Target::Manager, true, HandleOpenMarkedService},
    {Op::CreateService, Target::Manager, true, HandleCreateService},
    {Op::Enumerate, Target::Manager, false, HandleEnumerate},
    {Op::DeleteService, Target::Service, false, HandleDeleteService},
    {Op::QueryConfig, Target::Service, false, HandleQueryConfig},
    {Op::ChangeConfig, Target::Service, false, HandleChangeConfig},
    {Op::QueryConfig2, Target::Service, false, HandleQueryConfig2},
    {Op::ChangeConfig2, Target::Service, false, HandleChangeConfig2},
    {Op::QueryStatus, Target::Service, false, HandleQueryStatus},
    {Op::Start, Target::Service, false, HandleStart},
    {Op::Control, Target::Service, false, HandleControl},
    {Op::WaitStatus, Target::Service, false, HandleWaitStatus},
    {Op::WaitStatusOf, Target::Manager, false, HandleWaitStatusOf},
};

const Operation* OperationOf(Op op) {
    for (const Operation& o : kOperations)
        if (o.op == op) return &o;
    return nullptr;
}

}  // namespace

uint64_t Daemon::AnswerStatusWaits(uint64_t now) {
    uint64_t earliest = 0;
    for (auto& [fd, c] : clients) {
        StatusWait& w = c->wait;
        if (!w.active) continue;
        if (c->closing) {
            w.active = false;
            continue;
        }
        Service* s = Find(w.key);
        if (!s) {
            w.active = false;
            Reply(fd, ERROR_SERVICE_DOES_NOT_EXIST);
            continue;
        }
        SERVICE_STATUS_PROCESS st = s->Status();
        if (st.dwCurrentState == w.state && st.dwCheckPoint == w.checkPoint && now < w.deadline) {
            if (!earliest || w.deadline < earliest) earliest = w.deadline;
            continue;
        }
        w.active = false;
        Message body;
        platform::scm::PutStatus(body, st);
        Reply(fd, 0, &body);
    }
    return earliest;
}

// An unknown operation, or one on the wrong kind of handle, is answered as
// before the table: a missing handle first, then a manager handle that does
// not serve it, then a service that is gone, then the operation itself.
void Daemon::OnRequest(Client& c, Message& m) {
    Op op = static_cast<Op>(m.GetU32());
    uint32_t id = m.GetU32();
    if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
    const Operation* o = OperationOf(op);
    if (o && o->opensHandle && c.handles.size() >= kMaxHandles) return Reply(c.fd, ERROR_NOT_ENOUGH_MEMORY);
    Request r{*this, c, m, id};
    if (o && o->target == Target::None) return o->handle(r);
    auto hit = c.handles.find(id);
    if (hit == c.handles.end()) return Reply(c.fd, ERROR_INVALID_HANDLE);
    r.h = &hit->second;
    if (o && o->target == Target::AnyHandle) return o->handle(r);
    if (r.h->manager) {
        if (o && o->target == Target::Manager) return o->handle(r);
        return Reply(c.fd, ERROR_INVALID_HANDLE);
    }
    r.s = Find(r.h->key);
    if (!r.s) return Reply(c.fd, ERROR_SERVICE_DOES_NOT_EXIST);
    if (o && o->target == Target::Service) return o->handle(r);
    Reply(c.fd, ERROR_INVALID_FUNCTION);
}

}  // namespace scmd
