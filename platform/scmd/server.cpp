// Requests on scm.sock. Every request is checked against the access its
// handle was granted, and access is granted by the caller's uid: root gets
// what it asks for, other users read access only (ERROR_ACCESS_DENIED for
// more).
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

}  // namespace

// An event-log entry from a process that may not write the log itself: the
// entry is written for it, with its uid's identity as the user. Ordinary
// users write neither the System nor the Security log (those are the
// manager's and the system's own), and only so much in a window.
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
        if (!q.windowStart || now - q.windowStart >= kEventWindowMs) q = EventQuota{now, 0, 0, false};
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

void Daemon::OnRequest(Client& c, Message& m) {
    Op op = static_cast<Op>(m.GetU32());
    uint32_t id = m.GetU32();
    if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
    if ((op == Op::OpenManager || op == Op::OpenService || op == Op::CreateService) && c.handles.size() >= kMaxHandles)
        return Reply(c.fd, ERROR_NOT_ENOUGH_MEMORY);
    if (op == Op::OpenManager) {
        DWORD granted;
        if (!Grant(c.uid, id, SC_MANAGER_ALL_ACCESS, kManagerRead, &granted)) return Reply(c.fd, ERROR_ACCESS_DENIED);
        uint32_t hid = c.nextId++;
        c.handles[hid] = HandleEntry{true, L"", granted | SC_MANAGER_CONNECT};
        Message body;
        body.PutU32(hid);
        return Reply(c.fd, 0, &body);
    }
    if (op == Op::ReportEvent) return OnReportEvent(c, m);
    auto hit = c.handles.find(id);
    if (hit == c.handles.end()) return Reply(c.fd, ERROR_INVALID_HANDLE);
    HandleEntry& h = hit->second;
    if (op == Op::CloseHandle) {
        if (!h.manager)
            if (Service* s = Find(h.key)) s->openHandles--;
        c.handles.erase(hit);
        return Reply(c.fd, 0);
    }
    auto need = [&](DWORD right) { return (h.access & right) == right; };

    if (h.manager) {
        if (op == Op::OpenService || op == Op::CreateService) {
            std::wstring name = m.GetText();
            DWORD asked = m.GetU32();
            DWORD granted;
            if (op == Op::CreateService) {
                platform::scm::WireConfig w = platform::scm::GetConfig(m);
                if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
                if (!need(SC_MANAGER_CREATE_SERVICE)) return Reply(c.fd, ERROR_ACCESS_DENIED);
                if (!ValidName(name)) return Reply(c.fd, ERROR_INVALID_NAME);
                if (Service* old = Find(name))
                    return Reply(c.fd, old->deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
                for (auto& [key, other] : services)
                    if (platform::text::EqualNoCase(other->config.display, w.display) ||
                        platform::text::EqualNoCase(other->config.name, w.display))
                        return Reply(c.fd, ERROR_DUPLICATE_SERVICE_NAME);
                if (w.start > SERVICE_DISABLED || w.errorControl > SERVICE_ERROR_CRITICAL || w.path.empty())
                    return Reply(c.fd, ERROR_INVALID_PARAMETER);
                if (!Grant(c.uid, asked, SERVICE_ALL_ACCESS, kServiceRead, &granted))
                    return Reply(c.fd, ERROR_ACCESS_DENIED);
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
                if (!Store(sc)) return Reply(c.fd, ERROR_REGISTRY_IO_FAILED);
                if (w.hasPassword && !w.password.empty() && !StorePassword(name, w.password)) {
                    Remove(name);
                    return Reply(c.fd, ERROR_CANTWRITE);
                }
                Log("%s: created", platform::text::ToUtf8(name).c_str());
                services[Key(name)] = std::move(s);
            } else {
                if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
                if (!Find(name)) return Reply(c.fd, ERROR_SERVICE_DOES_NOT_EXIST);
                if (!Grant(c.uid, asked, SERVICE_ALL_ACCESS, kServiceRead, &granted))
                    return Reply(c.fd, ERROR_ACCESS_DENIED);
            }
            Service* s = Find(name);
            s->openHandles++;
            uint32_t hid = c.nextId++;
            c.handles[hid] = HandleEntry{false, Key(name), granted};
            Message body;
            body.PutU32(hid);
            body.PutU32(s->config.tag);
            return Reply(c.fd, 0, &body);
        }
        if (op == Op::Enumerate) {
            DWORD type = m.GetU32(), state = m.GetU32();
            bool hasGroup = m.GetU32() != 0;
            std::wstring group = m.GetText();
            if (!need(SC_MANAGER_ENUMERATE_SERVICE)) return Reply(c.fd, ERROR_ACCESS_DENIED);
            if (!(state & SERVICE_STATE_ALL) || (state & ~SERVICE_STATE_ALL)) return Reply(c.fd, ERROR_INVALID_PARAMETER);
            std::vector<Service*> list;
            for (auto& [key, s] : services) {  // the map keeps them sorted by name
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
            return Reply(c.fd, 0, &body);
        }
        return Reply(c.fd, ERROR_INVALID_HANDLE);
    }

    Service* s = Find(h.key);
    if (!s) return Reply(c.fd, ERROR_SERVICE_DOES_NOT_EXIST);
    ServiceConfig& sc = s->config;
    switch (op) {
    case Op::DeleteService:
        if (!need(DELETE)) return Reply(c.fd, ERROR_ACCESS_DENIED);
        if (s->deletePending) return Reply(c.fd, ERROR_SERVICE_MARKED_FOR_DELETE);
        // The mark is kept in the registry first: a manager that ends before
        // the deletion completes must not bring the service back.
        if (!MarkDeleted(sc.name)) return Reply(c.fd, ERROR_REGISTRY_IO_FAILED);
        s->deletePending = true;
        Log("%s: marked for deletion", platform::text::ToUtf8(sc.name).c_str());
        return Reply(c.fd, 0);
    case Op::QueryConfig: {
        if (!need(SERVICE_QUERY_CONFIG)) return Reply(c.fd, ERROR_ACCESS_DENIED);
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
        return Reply(c.fd, 0, &body);
    }
    case Op::ChangeConfig: {
        platform::scm::WireConfig w = platform::scm::GetConfig(m);
        if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
        if (!need(SERVICE_CHANGE_CONFIG)) return Reply(c.fd, ERROR_ACCESS_DENIED);
        if (s->deletePending) return Reply(c.fd, ERROR_SERVICE_MARKED_FOR_DELETE);
        if ((w.start != SERVICE_NO_CHANGE && w.start > SERVICE_DISABLED) ||
            (w.errorControl != SERVICE_NO_CHANGE && w.errorControl > SERVICE_ERROR_CRITICAL) ||
            (w.hasPath && w.path.empty()))
            return Reply(c.fd, ERROR_INVALID_PARAMETER);
        if (w.hasDisplay && !w.display.empty())
            for (auto& [key, other] : services)
                if (other.get() != s && (platform::text::EqualNoCase(other->config.display, w.display) ||
                                         platform::text::EqualNoCase(other->config.name, w.display)))
                    return Reply(c.fd, ERROR_DUPLICATE_SERVICE_NAME);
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
                return Reply(c.fd, ERROR_CANTWRITE);
        }
        if (!Store(sc)) return Reply(c.fd, ERROR_REGISTRY_IO_FAILED);
        Message body;
        body.PutU32(sc.tag);
        return Reply(c.fd, 0, &body);
    }
    case Op::QueryConfig2: {
        DWORD level = m.GetU32();
        if (!need(SERVICE_QUERY_CONFIG)) return Reply(c.fd, ERROR_ACCESS_DENIED);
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
        default: return Reply(c.fd, ERROR_INVALID_LEVEL);
        }
        return Reply(c.fd, 0, &body);
    }
    case Op::ChangeConfig2: {
        DWORD level = m.GetU32();
        if (!need(SERVICE_CHANGE_CONFIG)) return Reply(c.fd, ERROR_ACCESS_DENIED);
        if (s->deletePending) return Reply(c.fd, ERROR_SERVICE_MARKED_FOR_DELETE);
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
        case SERVICE_CONFIG_FAILURE_ACTIONS: {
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
                if (a.Type > SC_ACTION_RUN_COMMAND) return Reply(c.fd, ERROR_INVALID_PARAMETER);
                actions.push_back(a);
            }
            if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
            // A null text or action list leaves it; an empty one removes it.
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
            break;
        }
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
        default: return Reply(c.fd, ERROR_INVALID_LEVEL);
        }
        if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
        if (!Store(sc)) return Reply(c.fd, ERROR_REGISTRY_IO_FAILED);
        return Reply(c.fd, 0);
    }
    case Op::QueryStatus: {
        if (!need(SERVICE_QUERY_STATUS)) return Reply(c.fd, ERROR_ACCESS_DENIED);
        Message body;
        platform::scm::PutStatus(body, s->Status());
        return Reply(c.fd, 0, &body);
    }
    case Op::Start: {
        std::vector<std::wstring> args = m.GetTexts();
        if (!m.Ok()) return Reply(c.fd, ERROR_INVALID_DATA);
        if (!need(SERVICE_START)) return Reply(c.fd, ERROR_ACCESS_DENIED);
        DWORD e = EnterStart(*s, args, c.fd);
        if (e) return Reply(c.fd, e);
        return;  // answered when the process connects or fails
    }
    case Op::Control: {
        DWORD control = m.GetU32();
        DWORD right = ControlAccess(control);
        Message body;
        platform::scm::PutStatus(body, s->Status());
        if (!right) return Reply(c.fd, ERROR_INVALID_PARAMETER, &body);
        if (!need(right)) return Reply(c.fd, ERROR_ACCESS_DENIED, &body);
        DWORD e = SendControl(*s, control, c.fd);
        if (e) return Reply(c.fd, e, &body);
        return;  // answered when the handler has run, or at the time-out
    }
    default:
        return Reply(c.fd, ERROR_INVALID_FUNCTION);
    }
}

}  // namespace scmd
