// Console control handlers on signals: see console.h.
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/errors.h"

namespace {

struct Watch {
    int signal;
    DWORD event;
};
constexpr Watch kWatches[] = {
    {SIGINT, CTRL_C_EVENT},       {SIGTERM, CTRL_BREAK_EVENT},   {SIGQUIT, CTRL_CLOSE_EVENT},
    {SIGHUP, CTRL_LOGOFF_EVENT},  {SIGPWR, CTRL_SHUTDOWN_EVENT},
};

std::mutex g_lock;
std::vector<PHANDLER_ROUTINE> g_handlers;  // guarded by g_lock
bool g_ignoreCtrlC = false;                // guarded by g_lock
bool g_started = false;                    // guarded by g_lock
int g_pipe[2] = {-1, -1};                  // set once, before the handlers are installed

// Only records the signal; the dispatcher thread acts on it.
void OnSignal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void Dispatch(int sig) {
    DWORD event = 0xFFFFFFFFu;
    for (const Watch& w : kWatches)
        if (w.signal == sig) event = w.event;
    if (event == 0xFFFFFFFFu) return;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignore = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        handlers = g_handlers;
        ignore = g_ignoreCtrlC && event == CTRL_C_EVENT;
    }
    if (ignore) return;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)(event)) return;
    if (event == CTRL_LOGOFF_EVENT) return;
    // Nobody took it: the signal's own default action ends the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

void DispatcherLoop() {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(g_pipe[0], &byte, 1);
        if (n == 1) {
            Dispatch(byte);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// REQUIRES: g_lock is held.
bool StartWatching() {
    if (g_started) return true;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) {
        SetLastError(platform::ErrnoToWin32(errno));
        return false;
    }
    std::thread(DispatcherLoop).detach();
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const Watch& w : kWatches) sigaction(w.signal, &action, nullptr);
    g_started = true;
    return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!StartWatching()) return FALSE;
    if (!handler) {
        g_ignoreCtrlC = add != FALSE;
        return TRUE;
    }
    if (add) {
        g_handlers.push_back(handler);
        return TRUE;
    }
    for (auto it = g_handlers.rbegin(); it != g_handlers.rend(); ++it) {
        if (*it == handler) {
            g_handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
