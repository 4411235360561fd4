// Console control events from signals: see consolesignals.h.
#include "platform/consolesignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/threadsafety.h"

namespace {

struct Watch {
    int signal;
    DWORD event;
};
constexpr Watch kWatches[] = {
    {SIGINT, CTRL_C_EVENT},      {SIGTERM, CTRL_BREAK_EVENT},  {SIGQUIT, CTRL_CLOSE_EVENT},
    {SIGHUP, CTRL_LOGOFF_EVENT}, {SIGPWR, CTRL_SHUTDOWN_EVENT},
};

PlainMutex g_lock;
bool g_started GUARDED_BY(g_lock) = false;
int g_pipe[2] = {-1, -1};  // set once, before the handlers are installed

// Only records the signal; the dispatcher thread acts on it.
void OnSignal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void Dispatch(int sig) {
    for (const Watch& w : kWatches) {
        if (w.signal != sig) continue;
        if (platform::DispatchConsoleCtrlEvent(w.event) || w.event == CTRL_LOGOFF_EVENT) return;
        // Nobody took it: the signal's own default action ends the process.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
}

void DispatcherLoop() {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(g_pipe[0], &byte, 1);
        if (n == 1)
            Dispatch(byte);
        else if (!(n < 0 && errno == EINTR))
            return;
    }
}

}  // namespace

namespace platform {

BOOL WatchConsoleSignals() {
    PlainLock hold(g_lock);
    if (g_started) return TRUE;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    std::thread(DispatcherLoop).detach();
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const Watch& w : kWatches) sigaction(w.signal, &action, nullptr);
    g_started = true;
    return TRUE;
}

}  // namespace platform
