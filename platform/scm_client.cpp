// Client side of the service manager: each manager handle holds one
// connection to scmd; service handles share their manager's connection.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/handles.h"
#include "platform/scm.h"
#include "platform/scm_protocol.h"
#include "platform/security.h"
#include "platform/stateroot.h"
#include "platform/textconv.h"
#include "platform/threadsafety.h"

using platform::scm::Message;
using platform::scm::Op;

namespace {

std::atomic<uint64_t> g_exchanges{0};

class Connection {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the request and reads the reply; the reply's error code is
    // taken off and set as the last error. True when it was 0.
    bool Call(const Message& request, Message* reply) {
        PlainLock lock(m_mutex);
        g_exchanges.fetch_add(1, std::memory_order_relaxed);
        if (!platform::scm::SendFrame(m_fd, request)) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return false;
        }
        return platform::scm::ReceiveReply(m_fd, reply, -1);
    }
    // Sends the requests together and reads their replies in turn; ok[i]
    // tells whether reply i's error code was 0. False when they could not
    // be sent or a reply could not be read (the connection is then of no
    // further use, as after a failed Call).
    bool CallMany(const std::vector<const Message*>& requests, std::vector<Message>* replies, std::vector<bool>* ok) {
        PlainLock lock(m_mutex);
        g_exchanges.fetch_add(1, std::memory_order_relaxed);
        if (!platform::scm::SendFrames(m_fd, requests)) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return false;
        }
        replies->assign(requests.size(), Message());
        ok->assign(requests.size(), false);
        for (size_t i = 0; i < requests.size(); ++i) {
            (*ok)[i] = platform::scm::ReceiveReply(m_fd, &(*replies)[i], -1);
            if (!(*ok)[i] && GetLastError() == RPC_S_SERVER_UNAVAILABLE) return false;
        }
        return true;
    }

private:
    int m_fd GUARDED_BY(m_mutex);
    PlainMutex m_mutex;  // one exchange at a time on the socket
};

}  // namespace

namespace {

// Every open SC_HANDLE. A handle is looked up here before it is used, so a
// closed one is refused without reading the memory it pointed at. Never
// destroyed, as handles may outlive static destruction.
struct LiveHandles {
    PlainMutex mutex;
    std::unordered_set<const SC_HANDLE__*> handles GUARDED_BY(mutex);
};

LiveHandles& Live() {
    static LiveHandles* live = new LiveHandles();
    return *live;
}

bool IsLive(const SC_HANDLE__* h) {
    PlainLock lock(Live().mutex);
    return Live().handles.count(h) != 0;
}

// Takes h out of the live set: true for the one caller that closes it.
bool Take(const SC_HANDLE__* h) {
    PlainLock lock(Live().mutex);
    return Live().handles.erase(h) != 0;
}

}  // namespace

struct SC_HANDLE__ {
    SC_HANDLE__() {
        PlainLock lock(Live().mutex);
        Live().handles.insert(this);
    }
    ~SC_HANDLE__() { Take(this); }
    SC_HANDLE__(const SC_HANDLE__&) = delete;
    SC_HANDLE__& operator=(const SC_HANDLE__&) = delete;

    bool manager = false;
    uint32_t id = 0;
    std::shared_ptr<Connection> connection;
    std::wstring name;  // a service handle's service, as opened

    // The manager's answers kept for questions asked again on this handle
    // (see KeepAnswer): one for each operation and level at most.
    struct KeptAnswer {
        Op op = Op::QueryConfig;
        DWORD level = 0;
        std::chrono::steady_clock::time_point at;
        Message reply;
    };
    PlainMutex keptLock;
    std::vector<KeptAnswer> kept GUARDED_BY(keptLock);
};

namespace {

SC_HANDLE Check(SC_HANDLE h, bool manager) {
    if (!h || !IsLive(h) || h->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return h;
}

// A question with texts in its answer is asked twice in a row: once for the
// size of the buffer it needs, then with such a buffer. The manager's answer
// to the first is kept on the handle and serves the second, so the pair
// costs one exchange; answers asked ahead (AskServiceConfigAhead) are kept
// the same way. A kept answer serves only the same question (operation and
// level) asked again on the same handle within kKeptAnswerMs, once; a
// change made through the handle (any request but a question) drops every
// kept answer, so that it is never answered from before it. What the
// question then gives is what the manager said a moment before, as one
// question would.
constexpr auto kKeptAnswerMs = std::chrono::milliseconds(1000);
// A handle keeps at most one answer for each level of a question.
constexpr size_t kMostKeptAnswers = 16;

void DropAnswers(SC_HANDLE h) {
    PlainLock lock(h->keptLock);
    h->kept.clear();
}

void KeepAnswer(SC_HANDLE h, Op op, DWORD level, Message reply) {
    PlainLock lock(h->keptLock);
    auto now = std::chrono::steady_clock::now();
    // The stale ones go, and any other answer to the same question.
    h->kept.erase(std::remove_if(h->kept.begin(), h->kept.end(),
                                 [&](const SC_HANDLE__::KeptAnswer& k) {
                                     return (k.op == op && k.level == level) || now - k.at >= kKeptAnswerMs;
                                 }),
                  h->kept.end());
    if (h->kept.size() >= kMostKeptAnswers) h->kept.erase(h->kept.begin());
    h->kept.push_back(SC_HANDLE__::KeptAnswer{op, level, now, std::move(reply)});
}

bool TakeAnswer(SC_HANDLE h, Op op, DWORD level, Message* reply) {
    PlainLock lock(h->keptLock);
    for (auto k = h->kept.begin(); k != h->kept.end(); ++k) {
        if (k->op != op || k->level != level) continue;
        bool fresh = std::chrono::steady_clock::now() - k->at < kKeptAnswerMs;
        if (fresh) *reply = std::move(k->reply);
        h->kept.erase(k);
        return fresh;
    }
    return false;
}

// Whether a request only asks (and so leaves a kept answer as true as it was).
bool IsQuestion(Op op) {
    return op == Op::QueryConfig || op == Op::QueryConfig2 || op == Op::QueryStatus || op == Op::WaitStatus;
}

Message Request(Op op, SC_HANDLE h) {
    // A change made through a service handle makes its kept answers stale.
    if (!h->manager && !IsQuestion(op)) DropAnswers(h);
    Message m(op);
    m.PutU32(h->id);
    return m;
}

// The answer to a question on a service handle: the kept one when it
// serves (see KeepAnswer), else the manager's.
bool Ask(SC_HANDLE h, Op op, DWORD level, bool withLevel, Message* reply) {
    if (TakeAnswer(h, op, level, reply)) {
        SetLastError(0);
        return true;
    }
    Message request = Request(op, h);
    if (withLevel) request.PutU32(level);
    return h->connection->Call(request, reply);
}

bool IsLocalMachine(LPCWSTR machine) {
    if (!machine) return true;
    std::wstring name(machine);
    while (!name.empty() && name[0] == L'\\') name.erase(0, 1);
    if (name.empty() || name == L"." || name == L"localhost" || name == L"127.0.0.1") return true;
    return platform::text::EqualNoCase(name, platform::LocalComputerName());
}

std::wstring OrEmpty(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

// Entries of a double-NUL list.
std::vector<std::wstring> SplitMulti(LPCWSTR list) {
    std::vector<std::wstring> out;
    if (!list) return out;
    for (const wchar_t* p = list; *p; p += wcslen(p) + 1) out.emplace_back(p);
    return out;
}

size_t MultiChars(const std::vector<std::wstring>& list) {
    size_t n = 1;
    for (const auto& s : list) n += s.size() + 1;
    return n;
}

// Lays texts out after a fixed structure in a caller's buffer.
class Packer {
public:
    Packer(BYTE* base, size_t offset) : m_base(base), m_offset(offset) {}
    LPWSTR Text(const std::wstring& s) {
        auto* p = reinterpret_cast<wchar_t*>(m_base + m_offset);
        memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
        m_offset += (s.size() + 1) * sizeof(wchar_t);
        return p;
    }
    LPWSTR Multi(const std::vector<std::wstring>& list) {
        auto* p = reinterpret_cast<wchar_t*>(m_base + m_offset);
        wchar_t* q = p;
        for (const auto& s : list) {
            memcpy(q, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
            q += s.size() + 1;
        }
        *q = 0;
        m_offset += MultiChars(list) * sizeof(wchar_t);
        return p;
    }

private:
    BYTE* m_base;
    size_t m_offset;
};

bool SizeCheck(size_t needed, DWORD bufSize, LPDWORD bytesNeeded, const void* buffer) {
    if (bytesNeeded) *bytesNeeded = static_cast<DWORD>(needed);
    if (!buffer || bufSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

}  // namespace

uint64_t platform::scm::ClientExchanges() { return g_exchanges.load(std::memory_order_relaxed); }

int platform::scm::ConnectToManager() {
    std::string path = platform::state::ManagerSocket();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The connection is made at once while the manager's queue of waiting
    // connections has room. Any local user may keep that queue full, so the
    // wait for room has a deadline: past it the manager counts as not there.
    struct timeval bound = {kConnectWaitSeconds, 0}, none = {0, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return fd;
}

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
    if (!IsLocalMachine(machineName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (databaseName && wcscmp(databaseName, SERVICES_ACTIVE_DATABASEW) != 0) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    int fd = platform::scm::ConnectToManager();
    if (fd < 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>(fd);
    Message request(Op::OpenManager), reply;
    request.PutU32(desiredAccess);
    if (!connection->Call(request, &reply)) return nullptr;
    auto* h = new SC_HANDLE__;
    h->manager = true;
    h->id = reply.GetU32();
    h->connection = connection;
    SetLastError(0);
    return h;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    if (!handle || !Take(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Message request = Request(Op::CloseHandle, handle), reply;
    handle->connection->Call(request, &reply);
    delete handle;
    SetLastError(0);
    return TRUE;
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password) {
    if (!Check(manager, true)) return nullptr;
    if (!serviceName || !binaryPathName) {
        SetLastError(!serviceName ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Message request = Request(Op::CreateService, manager), reply;
    request.PutText(serviceName);
    request.PutU32(desiredAccess);
    platform::scm::WireConfig c;
    c.type = serviceType;
    c.start = startType;
    c.errorControl = errorControl;
    c.path = binaryPathName;
    c.group = OrEmpty(loadOrderGroup);
    c.deps = SplitMulti(dependencies);
    c.account = serviceStartName ? serviceStartName : L"LocalSystem";
    c.hasPassword = password && *password;
    c.password = OrEmpty(password);
    c.display = displayName ? displayName : serviceName;
    platform::scm::PutConfig(request, c);
    if (!manager->connection->Call(request, &reply)) return nullptr;
    auto* h = new SC_HANDLE__;
    h->id = reply.GetU32();
    if (tagId) *tagId = reply.GetU32();
    h->connection = manager->connection;
    h->name = serviceName;
    SetLastError(0);
    return h;
}

namespace {
SC_HANDLE OpenServiceBy(Op op, SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    if (!Check(manager, true)) return nullptr;
    if (!serviceName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    Message request = Request(op, manager), reply;
    request.PutText(serviceName);
    request.PutU32(desiredAccess);
    if (!manager->connection->Call(request, &reply)) return nullptr;
    auto* h = new SC_HANDLE__;
    h->id = reply.GetU32();
    h->connection = manager->connection;
    h->name = serviceName;
    SetLastError(0);
    return h;
}
}  // namespace

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    return OpenServiceBy(Op::OpenService, manager, serviceName, desiredAccess);
}

BOOL DeleteService(SC_HANDLE service) {
    if (!Check(service, false)) return FALSE;
    Message request = Request(Op::DeleteService, service), reply;
    return service->connection->Call(request, &reply) ? TRUE : FALSE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, LPDWORD bytesNeeded) {
    if (!Check(service, false)) return FALSE;
    Message reply;
    if (!Ask(service, Op::QueryConfig, 0, false, &reply)) return FALSE;
    const Message answer = reply;
    platform::scm::WireConfig c = platform::scm::GetConfig(reply);
    size_t needed = sizeof(QUERY_SERVICE_CONFIGW) +
                    (c.path.size() + c.group.size() + c.account.size() + c.display.size() + 4 + MultiChars(c.deps)) *
                        sizeof(wchar_t);
    if (!SizeCheck(needed, bufSize, bytesNeeded, config)) {
        KeepAnswer(service, Op::QueryConfig, 0, answer);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    config->dwServiceType = c.type;
    config->dwStartType = c.start;
    config->dwErrorControl = c.errorControl;
    config->dwTagId = c.tag;
    Packer pack(reinterpret_cast<BYTE*>(config), sizeof(QUERY_SERVICE_CONFIGW));
    config->lpBinaryPathName = pack.Text(c.path);
    config->lpLoadOrderGroup = pack.Text(c.group);
    config->lpDependencies = pack.Multi(c.deps);
    config->lpServiceStartName = pack.Text(c.account);
    config->lpDisplayName = pack.Text(c.display);
    SetLastError(0);
    return TRUE;
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
    if (!Check(service, false)) return FALSE;
    Message reply;
    if (!Ask(service, Op::QueryConfig2, infoLevel, true, &reply)) return FALSE;
    const Message answer = reply;
    // Too small a buffer: the answer is kept for the same question asked
    // again with a buffer of the size given.
    auto tooSmall = [&] {
        KeepAnswer(service, Op::QueryConfig2, infoLevel, answer);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    };
    switch (infoLevel) {
    case SERVICE_CONFIG_DESCRIPTION: {
        bool has = reply.GetU32() != 0;
        std::wstring text = reply.GetText();
        size_t needed = sizeof(SERVICE_DESCRIPTIONW) + (has ? (text.size() + 1) * sizeof(wchar_t) : 0);
        if (!SizeCheck(needed, bufSize, bytesNeeded, buffer)) return tooSmall();
        auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer);
        Packer pack(buffer, sizeof *d);
        d->lpDescription = has ? pack.Text(text) : nullptr;
        break;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
        DWORD reset = reply.GetU32();
        bool hasReboot = reply.GetU32() != 0;
        std::wstring reboot = reply.GetText();
        bool hasCommand = reply.GetU32() != 0;
        std::wstring command = reply.GetText();
        DWORD count = reply.GetU32();
        std::vector<SC_ACTION> actions;
        for (DWORD i = 0; i < count && reply.Ok(); ++i) {
            SC_ACTION a;
            a.Type = static_cast<SC_ACTION_TYPE>(reply.GetU32());
            a.Delay = reply.GetU32();
            actions.push_back(a);
        }
        size_t needed = sizeof(SERVICE_FAILURE_ACTIONSW) + actions.size() * sizeof(SC_ACTION) +
                        (hasReboot ? (reboot.size() + 1) * sizeof(wchar_t) : 0) +
                        (hasCommand ? (command.size() + 1) * sizeof(wchar_t) : 0);
        if (!SizeCheck(needed, bufSize, bytesNeeded, buffer)) return tooSmall();
        auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
        f->dwResetPeriod = reset;
        f->cActions = static_cast<DWORD>(actions.size());
        f->lpsaActions = actions.empty() ? nullptr : reinterpret_cast<SC_ACTION*>(buffer + sizeof *f);
        if (!actions.empty()) memcpy(f->lpsaActions, actions.data(), actions.size() * sizeof(SC_ACTION));
        Packer pack(buffer, sizeof *f + actions.size() * sizeof(SC_ACTION));
        f->lpRebootMsg = hasReboot ? pack.Text(reboot) : nullptr;
        f->lpCommand = hasCommand ? pack.Text(command) : nullptr;
        break;
    }
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
    case SERVICE_CONFIG_SERVICE_SID_INFO:
    case SERVICE_CONFIG_PRESHUTDOWN_INFO: {
        // Each of these is one 32-bit field.
        DWORD v = reply.GetU32();
        if (!SizeCheck(sizeof(DWORD), bufSize, bytesNeeded, buffer)) return tooSmall();
        memcpy(buffer, &v, sizeof v);
        break;
    }
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
        bool has = reply.GetU32() != 0;
        std::vector<std::wstring> list = reply.GetTexts();
        size_t needed = sizeof(SERVICE_REQUIRED_PRIVILEGES_INFOW) + (has ? MultiChars(list) * sizeof(wchar_t) : 0);
        if (!SizeCheck(needed, bufSize, bytesNeeded, buffer)) return tooSmall();
        auto* r = reinterpret_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(buffer);
        Packer pack(buffer, sizeof *r);
        r->pmszRequiredPrivileges = has ? pack.Multi(list) : nullptr;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    SetLastError(0);
    return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName) {
    if (!Check(service, false)) return FALSE;
    Message request = Request(Op::ChangeConfig, service), reply;
    platform::scm::WireConfig c;
    c.type = serviceType;
    c.start = startType;
    c.errorControl = errorControl;
    c.hasPath = binaryPathName != nullptr;
    c.path = OrEmpty(binaryPathName);
    c.hasGroup = loadOrderGroup != nullptr;
    c.group = OrEmpty(loadOrderGroup);
    c.hasDeps = dependencies != nullptr;
    c.deps = SplitMulti(dependencies);
    c.hasAccount = serviceStartName != nullptr;
    c.account = OrEmpty(serviceStartName);
    c.hasPassword = password != nullptr;
    c.password = OrEmpty(password);
    c.hasDisplay = displayName != nullptr;
    c.display = OrEmpty(displayName);
    platform::scm::PutConfig(request, c);
    if (!service->connection->Call(request, &reply)) return FALSE;
    if (tagId) *tagId = reply.GetU32();
    SetLastError(0);
    return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
    if (!Check(service, false)) return FALSE;
    if (!info) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    Message request = Request(Op::ChangeConfig2, service), reply;
    request.PutU32(infoLevel);
    switch (infoLevel) {
    case SERVICE_CONFIG_DESCRIPTION: {
        auto* d = static_cast<SERVICE_DESCRIPTIONW*>(info);
        request.PutU32(d->lpDescription != nullptr);
        request.PutText(OrEmpty(d->lpDescription));
        break;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
        auto* f = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
        request.PutU32(f->dwResetPeriod);
        request.PutU32(f->lpRebootMsg != nullptr);
        request.PutText(OrEmpty(f->lpRebootMsg));
        request.PutU32(f->lpCommand != nullptr);
        request.PutText(OrEmpty(f->lpCommand));
        request.PutU32(f->lpsaActions != nullptr);
        DWORD count = f->lpsaActions ? f->cActions : 0;
        request.PutU32(count);
        for (DWORD i = 0; i < count; ++i) {
            request.PutU32(static_cast<uint32_t>(f->lpsaActions[i].Type));
            request.PutU32(f->lpsaActions[i].Delay);
        }
        break;
    }
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
    case SERVICE_CONFIG_SERVICE_SID_INFO:
    case SERVICE_CONFIG_PRESHUTDOWN_INFO: {
        DWORD v;
        memcpy(&v, info, sizeof v);
        request.PutU32(v);
        break;
    }
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
        auto* r = static_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(info);
        request.PutU32(r->pmszRequiredPrivileges != nullptr);
        request.PutTexts(SplitMulti(r->pmszRequiredPrivileges));
        break;
    }
    default:
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!service->connection->Call(request, &reply)) return FALSE;
    SetLastError(0);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
    if (!Check(service, false)) return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!SizeCheck(sizeof(SERVICE_STATUS_PROCESS), bufSize, bytesNeeded, buffer)) return FALSE;
    Message request = Request(Op::QueryStatus, service), reply;
    if (!service->connection->Call(request, &reply)) return FALSE;
    SERVICE_STATUS_PROCESS s = platform::scm::GetStatus(reply);
    memcpy(buffer, &s, sizeof s);
    SetLastError(0);
    return TRUE;
}

BOOL platform::AskServiceConfigAhead(SC_HANDLE service, const DWORD* levels, DWORD count) {
    if (!Check(service, false)) return FALSE;
    if (count == 0) return TRUE;
    if (!levels || count > kMostKeptAnswers) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Message> requests;
    requests.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        requests.push_back(Request(Op::QueryConfig2, service));
        requests.back().PutU32(levels[i]);
    }
    std::vector<const Message*> sent;
    for (const Message& request : requests) sent.push_back(&request);
    std::vector<Message> replies;
    std::vector<bool> ok;
    if (!service->connection->CallMany(sent, &replies, &ok)) return FALSE;
    // Only what the manager answered is kept: a refused level is asked again
    // by its question, which then gets the refusal itself.
    for (DWORD i = 0; i < count; ++i)
        if (ok[i]) KeepAnswer(service, Op::QueryConfig2, levels[i], std::move(replies[i]));
    SetLastError(0);
    return TRUE;
}

BOOL platform::QueryServiceRestart(SC_HANDLE service, DWORD* restartInMs, DWORD* failureCount) {
    if (!Check(service, false)) return FALSE;
    if (!restartInMs || !failureCount) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    Message request = Request(Op::QueryStatus, service), reply;
    if (!service->connection->Call(request, &reply)) return FALSE;
    platform::scm::GetStatus(reply);
    // After the status, when the manager tells.
    *restartInMs = reply.AtEnd() ? 0 : reply.GetU32();
    *failureCount = reply.AtEnd() ? 0 : reply.GetU32();
    if (!reply.Ok()) *restartInMs = *failureCount = 0;
    SetLastError(0);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    SERVICE_STATUS_PROCESS s;
    DWORD needed = 0;
    if (!status) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof s, &needed))
        return FALSE;
    memcpy(status, &s, sizeof *status);
    return TRUE;
}

BOOL EnumServicesStatusExW(SC_HANDLE manager, DWORD infoLevel, DWORD serviceType, DWORD serviceState,
                           LPBYTE services, DWORD bufSize, LPDWORD bytesNeeded, LPDWORD servicesReturned,
                           LPDWORD resumeHandle, LPCWSTR groupName) {
    if (!Check(manager, true)) return FALSE;
    if (infoLevel != SC_ENUM_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!bytesNeeded || !servicesReturned) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    Message request = Request(Op::Enumerate, manager), reply;
    request.PutU32(serviceType);
    request.PutU32(serviceState);
    request.PutU32(groupName != nullptr);
    request.PutText(OrEmpty(groupName));
    if (!manager->connection->Call(request, &reply)) return FALSE;
    struct Entry {
        std::wstring name, display;
        SERVICE_STATUS_PROCESS status;
    };
    std::vector<Entry> entries;
    DWORD count = reply.GetU32();
    for (DWORD i = 0; i < count && reply.Ok(); ++i) {
        Entry e;
        e.name = reply.GetText();
        e.display = reply.GetText();
        e.status = platform::scm::GetStatus(reply);
        entries.push_back(e);
    }
    auto size = [](const Entry& e) {
        return sizeof(ENUM_SERVICE_STATUS_PROCESSW) + (e.name.size() + e.display.size() + 2) * sizeof(wchar_t);
    };
    size_t first = resumeHandle ? *resumeHandle : 0;
    if (first > entries.size()) first = entries.size();
    // As many entries as fit go in, the records at the start and their
    // texts packed from the end of the buffer down.
    size_t fit = 0, used = 0, room = bufSize & ~static_cast<DWORD>(3);
    if (services)
        while (first + fit < entries.size() && used + size(entries[first + fit]) <= room) used += size(entries[first + fit++]);
    size_t rest = 0;
    for (size_t i = first + fit; i < entries.size(); ++i) rest += size(entries[i]);
    auto* records = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(services);
    size_t top = room;
    for (size_t i = 0; i < fit; ++i) {
        const Entry& e = entries[first + i];
        ENUM_SERVICE_STATUS_PROCESSW& r = records[i];
        size_t bytes = (e.display.size() + 1) * sizeof(wchar_t);
        top -= bytes;
        r.lpDisplayName = reinterpret_cast<LPWSTR>(services + top);
        memcpy(r.lpDisplayName, e.display.c_str(), bytes);
        bytes = (e.name.size() + 1) * sizeof(wchar_t);
        top -= bytes;
        r.lpServiceName = reinterpret_cast<LPWSTR>(services + top);
        memcpy(r.lpServiceName, e.name.c_str(), bytes);
        r.ServiceStatusProcess = e.status;
    }
    *servicesReturned = static_cast<DWORD>(fit);
    *bytesNeeded = static_cast<DWORD>(rest);
    if (first + fit < entries.size()) {
        if (resumeHandle) *resumeHandle = static_cast<DWORD>(first + fit);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    if (resumeHandle) *resumeHandle = 0;
    SetLastError(0);
    return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD numArgs, LPCWSTR* args) {
    if (!Check(service, false)) return FALSE;
    Message request = Request(Op::Start, service), reply;
    std::vector<std::wstring> list;
    for (DWORD i = 0; args && i < numArgs; ++i) list.push_back(OrEmpty(args[i]));
    request.PutTexts(list);
    if (!service->connection->Call(request, &reply)) return FALSE;
    SetLastError(0);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    if (!Check(service, false)) return FALSE;
    Message request = Request(Op::Control, service), reply;
    request.PutU32(control);
    bool ok = service->connection->Call(request, &reply);
    DWORD error = GetLastError();
    // The status comes back with refusals too (as the caller may look at it).
    if (reply.Ok() && !reply.AtEnd() && status) {
        SERVICE_STATUS_PROCESS s = platform::scm::GetStatus(reply);
        if (reply.Ok()) memcpy(status, &s, sizeof *status);
    }
    SetLastError(ok ? 0 : error);
    return ok ? TRUE : FALSE;
}

SC_HANDLE platform::OpenServiceEvenIfMarkedW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    return OpenServiceBy(Op::OpenMarkedService, manager, serviceName, desiredAccess);
}

BOOL platform::WaitServiceStatus(SC_HANDLE service, const SERVICE_STATUS_PROCESS& seen, DWORD timeoutMs,
                                 SERVICE_STATUS_PROCESS* now) {
    if (!Check(service, false)) return FALSE;
    if (!now) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // On a connection of its own: the handle's connection is shared by every
    // thread that uses the manager handle, and none of them waits behind
    // this. Its two requests go out in one write (the handles a new
    // connection opens are numbered from kFirstHandle), and its end closes
    // what they opened. The wait names the service instead of opening it: a
    // service marked for deletion gives no new handle, and is still waited
    // on through the handle the caller holds.
    using platform::scm::kFirstHandle;
    Message open(Op::OpenManager), wait(Op::WaitStatusOf), reply;
    open.PutU32(SC_MANAGER_CONNECT);
    wait.PutU32(kFirstHandle);
    wait.PutText(service->name);
    wait.PutU32(seen.dwCurrentState);
    wait.PutU32(seen.dwCheckPoint);
    wait.PutU32(timeoutMs);
    int fd = platform::scm::ConnectToManager();
    if (fd < 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    // The manager answers at the time given; this side gives up a while
    // after it, never without a bound of its own unless asked to wait for
    // ever.
    constexpr DWORD kSlackMs = 5000;
    int bound = timeoutMs > static_cast<DWORD>(INT32_MAX) - kSlackMs ? -1 : static_cast<int>(timeoutMs + kSlackMs);
    bool ok = platform::scm::SendFrames(fd, {&open, &wait});
    if (!ok) SetLastError(RPC_S_SERVER_UNAVAILABLE);
    ok = ok && platform::scm::ReceiveReply(fd, &reply, bound) && platform::scm::ReceiveReply(fd, &reply, bound);
    DWORD error = GetLastError();
    ::close(fd);
    if (!ok) {
        SetLastError(error);
        return FALSE;
    }
    *now = platform::scm::GetStatus(reply);
    SetLastError(0);
    return TRUE;
}

BOOL platform::HandEventToServiceManager(LPCWSTR source, WORD type, WORD category, DWORD eventId, WORD numStrings,
                                         LPCWSTR* strings, DWORD dataSize, const void* rawData) {
    int fd = platform::scm::ConnectToManager();
    if (fd < 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    Connection connection(fd);
    Message request(Op::ReportEvent), reply;
    request.PutU32(0);
    request.PutText(OrEmpty(source));
    request.PutU32(type);
    request.PutU32(category);
    request.PutU32(eventId);
    std::vector<std::wstring> inserts;
    for (WORD i = 0; i < numStrings; ++i) inserts.push_back(OrEmpty(strings[i]));
    request.PutTexts(inserts);
    request.PutBytes(std::string(static_cast<const char*>(rawData), rawData ? dataSize : 0));
    return connection.Call(request, &reply) ? TRUE : FALSE;
}
