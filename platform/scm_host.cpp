// Service host side: a service process talks to scmd only over the socket it
// inherited at start, whose descriptor the environment names. The
// dispatcher (the caller's thread) receives controls and calls the handler;
// the service main runs on a thread of its own; status reports may come from
// any thread and are written whole under one lock.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm.h"
#include "platform/scm_protocol.h"
#include "platform/threadsafety.h"

using platform::scm::Message;
using platform::scm::Op;

struct SERVICE_STATUS_HANDLE__ {
    uint32_t magic;
};

namespace {

constexpr uint32_t kStatusMagic = 0x53534854;
// How long a service whose manager has gone may take to stop.
constexpr int kLostManagerStopSeconds = 120;

struct Host {
    PlainMutex mutex;  // guards the fields below and serialises writes on fd
    int fd GUARDED_BY(mutex) = -1;
    bool dispatched GUARDED_BY(mutex) = false;
    LPHANDLER_FUNCTION handler GUARDED_BY(mutex) = nullptr;
    SERVICE_STATUS_HANDLE__ statusHandle{kStatusMagic};  // never changes
    std::condition_variable mainDone;
    bool mainEnded GUARDED_BY(mutex) = false;
};

Host& TheHost() {
    static Host host;
    return host;
}

// The inherited channel: the variable names a descriptor that is a socket.
int TakeChannel() {
    const char* v = getenv(platform::kScmChannelVariable);
    if (!v || !*v) return -1;
    char* end = nullptr;
    long fd = strtol(v, &end, 10);
    if (*end || fd < 0 || fd > 65535) return -1;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return -1;
    // The channel is this process's alone: programs it starts get neither
    // the descriptor nor its name.
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    unsetenv(platform::kScmChannelVariable);
    return static_cast<int>(fd);
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    if (!table || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Host& host = TheHost();
    int fd;
    {
        PlainLock lock(host.mutex);
        if (host.dispatched) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        fd = TakeChannel();
        if (fd < 0) {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return FALSE;
        }
        host.fd = fd;
        host.dispatched = true;
    }
    Message hello(Op::Hello), start;
    hello.PutU32(static_cast<uint32_t>(getpid()));
    bool ok;
    {
        PlainLock lock(host.mutex);
        ok = platform::scm::SendFrame(fd, hello);
    }
    if (!ok || !platform::scm::ReceiveFrame(fd, &start, -1) || static_cast<Op>(start.GetU32()) != Op::StartService) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // The arguments live as long as the process: the service may keep argv.
    static std::vector<std::wstring> texts;
    static std::vector<LPWSTR> argv;
    texts = start.GetTexts();
    argv.clear();
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    LPSERVICE_MAIN_FUNCTIONW proc = table[0].lpServiceProc;
    std::thread main([proc, &host] {
        proc(static_cast<DWORD>(texts.size()), argv.data());
        PlainLock lock(host.mutex);
        host.mainEnded = true;
        host.mainDone.notify_all();
    });

    // Controls until the daemon says the service has stopped (or goes away).
    bool lost = false;
    for (;;) {
        Message m;
        if (!platform::scm::ReceiveFrame(fd, &m, -1)) {
            lost = true;
            break;
        }
        Op op = static_cast<Op>(m.GetU32());
        if (op == Op::Exit) break;
        if (op != Op::ControlRequest) continue;
        DWORD control = m.GetU32();
        LPHANDLER_FUNCTION handler;
        {
            PlainLock lock(host.mutex);
            handler = host.handler;
        }
        if (handler) handler(control);
        Message done(Op::ControlDone);
        done.PutU32(handler ? 0 : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        PlainLock lock(host.mutex);
        platform::scm::SendFrame(fd, done);
    }
    // A service whose manager has gone (a crash of scmd) stops as at a stop
    // control: nothing it started may run on unmanaged, and a new manager
    // starts it afresh. Its main gets the time a stop takes, within a bound.
    auto grace = std::chrono::seconds(5);
    if (lost) {
        LPHANDLER_FUNCTION handler;
        bool ended;
        {
            PlainLock lock(host.mutex);
            handler = host.handler;
            ended = host.mainEnded;
        }
        if (handler && !ended) {
            handler(SERVICE_CONTROL_STOP);
            grace = std::chrono::seconds(kLostManagerStopSeconds);
        }
    }
    // The service main reports SERVICE_STOPPED as its last act; give it a
    // moment to return, but a main that lingers does not hold the process.
    {
        PlainUniqueLock lock(host.mutex);
        host.mainDone.wait_for(lock.Native(), grace, [&]() REQUIRES(host.mutex) { return host.mainEnded; });
    }
    bool ended;
    {
        PlainLock lock(host.mutex);
        ended = host.mainEnded;
    }
    if (ended)
        main.join();
    else
        main.detach();
    SetLastError(0);
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
    Host& host = TheHost();
    PlainLock lock(host.mutex);
    if (!serviceName || !handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (host.fd < 0) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return nullptr;
    }
    host.handler = handler;
    SetLastError(0);
    return &host.statusHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
    Host& host = TheHost();
    if (!handle || handle != &host.statusHandle || handle->magic != kStatusMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    Message m(Op::Status);
    SERVICE_STATUS_PROCESS s = {status->dwServiceType,
                                status->dwCurrentState,
                                status->dwControlsAccepted,
                                status->dwWin32ExitCode,
                                status->dwServiceSpecificExitCode,
                                status->dwCheckPoint,
                                status->dwWaitHint,
                                0,
                                0};
    platform::scm::PutStatus(m, s);
    PlainLock lock(host.mutex);
    if (host.fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!platform::scm::SendFrame(host.fd, m)) return FALSE;
    SetLastError(0);
    return TRUE;
}
