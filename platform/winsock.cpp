/*
 * Gives POSIX descriptors Windows-style start-up, closing and error codes. WSAGetLastError prefers
 * a code this thread stored through WSASetLastError and otherwise translates errno; closesocket
 * and ioctlsocket drop the stored code first, so that their own failure is read from errno. The
 * start-up count and the once flag are shared by the whole process, the stored code is per thread.
 */
#include "platform/winsock.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {
std::atomic<int> g_startups{0};
std::once_flag g_sigpipeOnce;
// -1: take the code from errno; otherwise a code stored by WSASetLastError.
thread_local int t_stored = -1;
}  // namespace

int WSAStartup(WORD version, WSADATA* data) {
    std::call_once(g_sigpipeOnce, [] {
        struct sigaction current {};
        // A handler the program installed before the first start-up stays: the signal is ignored
        // only while its disposition is still the default.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    });
    if (data) {
        memset(data, 0, sizeof(*data));
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
        strcpy(data->szDescription, "POSIX sockets");
        strcpy(data->szSystemStatus, "Running");
    }
    g_startups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    g_startups.fetch_sub(1);
    return 0;
}

int WSAStartupCount() { return g_startups.load(); }

int WSAGetLastError() {
    if (t_stored >= 0) return t_stored;
    return static_cast<int>(platform::ErrnoToWsa(errno));
}

void WSASetLastError(int code) {
    t_stored = code;
    if (code == 0) errno = 0;
}

int closesocket(SOCKET s) {
    t_stored = -1;
    return close(static_cast<int>(s)) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket(SOCKET s, long command, uint32_t* argument) {
    t_stored = -1;
    // FIONBIO reads the value (non-zero: non-blocking); FIONREAD writes it.
    int value = argument ? static_cast<int>(*argument) : 0;
    if (ioctl(static_cast<int>(s), static_cast<unsigned long>(command), &value) != 0) return SOCKET_ERROR;
    if (argument) *argument = static_cast<uint32_t>(value);
    return 0;
}
