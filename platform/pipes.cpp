/*
 * Gives pipe, socket and file descriptors the results that callers of the Windows functions
 * expect. Each call turns its handle into a descriptor, makes the POSIX call, retries or accounts
 * for EINTR, and translates errno into the last error. The main difference bridged here is the end
 * of a stream: POSIX reports a read of zero bytes or raises SIGPIPE, while these functions fail,
 * with ERROR_BROKEN_PIPE on the reading side. The wait functions only report readiness and consume
 * nothing, so a caller with a time-out waits first and then calls ReadFile.
 */
#include "platform/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/errors.h"

namespace {

bool IsStream(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool IsSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The far end of a pipe or socket is gone and nothing is left to read.
bool PeerGoneAndEmpty(int fd) {
    // POLLHUP and POLLERR are reported without being asked for. POLLHUP can be set while data
    // still waits, so the caller has to find the stream empty first, as PeekNamedPipe does with
    // FIONREAD.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (!(p.revents & (POLLHUP | POLLERR | POLLRDHUP))) {
        // A socket at end of file polls readable with nothing waiting.
        if (!(p.revents & POLLIN) || !IsSocket(fd)) return false;
        char c;
        // Peeking leaves the data in place. Zero means an orderly end of the stream; an open
        // socket with nothing waiting gives -1 instead.
        return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    return true;
}

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end the
// process; Windows reports a failed write instead. The signal is blocked on
// this thread for the write and a pending one is taken away afterwards.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before the write does not come from it, so the destructor
        // must leave that one pending.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeGuard() {
        if (!m_wasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                // Takes the signal without waiting, because the time-out is zero. This has to
                // happen before the old mask is restored, or the signal would be delivered at that
                // moment.
                while (sigtimedwait(&m_pipe, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending;
};

}  // namespace

BOOL CreatePipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES*, DWORD size) {
    if (!readEnd || !writeEnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    // The size is a suggestion, as on Windows; a refused size is ignored.
    if (size > 0) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size));
    *readEnd = platform::MakeFdHandle(fds[0]);
    *writeEnd = platform::MakeFdHandle(fds[1]);
    return TRUE;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, DWORD* read, void* overlapped) {
    // Cleared before any check, so every failure below reports zero bytes.
    if (read) *read = 0;
    int fd = platform::HandleToFd(h);
    if (fd < 0) return FALSE;
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Has to return before the read: a read of zero bytes returns 0, which on a pipe would be
    // taken for a writer that has gone.
    if (count == 0) return TRUE;
    if (!buffer) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    ssize_t n;
    do {
        // One successful read is enough, even when it is short: asking for 4096 bytes with 10
        // waiting returns 10.
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    if (n == 0 && IsStream(fd)) {
        // The writer has gone: a pipe read fails, where a file read at its
        // end succeeds with no bytes.
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    if (read) *read = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD count, DWORD* written, void* overlapped) {
    if (written) *written = 0;
    int fd = platform::HandleToFd(h);
    if (fd < 0) return FALSE;
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (count == 0) return TRUE;
    if (!buffer) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // Has to exist before the first write and cover the whole loop; its destructor cleans up on
    // both the failure and the success return.
    SigpipeGuard guard;
    const char* p = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < count) {
        // A short write is continued: if 60 of 100 bytes are taken, the next call offers the
        // remaining 40 from p + 60. On a failure the caller learns through written how many bytes
        // went out before it.
        ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            platform::SetLastErrorFromErrno();
            if (written) *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE h, LPVOID buffer, DWORD size, DWORD* read, DWORD* totalAvailable,
                   DWORD* leftThisMessage) {
    if (read) *read = 0;
    // These are byte streams without message boundaries, so nothing is ever left of a message.
    if (leftThisMessage) *leftThisMessage = 0;
    int fd = platform::HandleToFd(h);
    if (fd < 0) return FALSE;
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    if (waiting == 0 && PeerGoneAndEmpty(fd)) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    if (buffer && size > 0 && waiting > 0) {
        // The copy is limited to the caller's buffer while totalAvailable still reports
        // everything: with 100 bytes waiting and a size of 16, 16 are copied and 100 reported.
        DWORD want = size < static_cast<DWORD>(waiting) ? size : static_cast<DWORD>(waiting);
        ssize_t got = -1;
        if (IsSocket(fd)) {
            got = recv(fd, buffer, want, MSG_PEEK | MSG_DONTWAIT);
        } else {
            // A pipe cannot be read without consuming; tee duplicates the
            // waiting bytes into a scratch pipe, which is read instead.
            int scratch[2];
            if (pipe2(scratch, O_CLOEXEC | O_NONBLOCK) == 0) {
                // tee may duplicate fewer bytes than wanted, so the read asks for exactly what
                // arrived, and read reports that count.
                ssize_t teed = tee(fd, scratch[1], want, SPLICE_F_NONBLOCK);
                if (teed > 0) got = ::read(scratch[0], buffer, static_cast<size_t>(teed));
                close(scratch[0]);
                close(scratch[1]);
            }
        }
        if (got < 0) {
            platform::SetLastErrorFromErrno();
            return FALSE;
        }
        if (read) *read = static_cast<DWORD>(got);
    }
    if (totalAvailable) *totalAvailable = static_cast<DWORD>(waiting);
    return TRUE;
}

namespace platform {

bool WaitReadable(HANDLE h, DWORD ms) {
    int fd = HandleToFd(h);
    if (fd < 0) return false;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // poll takes an int and treats a negative value as no time limit. Larger time-outs are
        // therefore capped, since the cast could otherwise make them negative.
        int timeout = ms == INFINITE ? -1 : static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, timeout);
        // A closed far end counts as readable, because a read then returns at once. A descriptor
        // that is not open yields only POLLNVAL and gives false.
        if (r > 0) return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (r == 0) return false;
        if (errno != EINTR) {
            SetLastErrorFromErrno();
            return false;
        }
        if (ms != INFINITE) {
            // Interrupted: wait only for what is left.
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= static_cast<long long>(ms)) return false;
            // With 500 ms asked for and an interruption after 120, 380 remain. Moving start to now
            // keeps those 120 from being subtracted again after the next interruption.
            ms -= static_cast<DWORD>(spent);
            start = now;
        }
    }
}

DWORD WaitAnyReadable(const HANDLE* handles, DWORD count, DWORD ms) {
    if (!handles || count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    pollfd fds[64];
    // Checked before the loop below fills the fixed array.
    if (count > 64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        int fd = HandleToFd(handles[i]);
        if (fd < 0) return WAIT_FAILED;
        fds[i] = pollfd{fd, POLLIN, 0};
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int timeout = ms == INFINITE ? -1 : static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
        int r = poll(fds, count, timeout);
        if (r > 0) {
            // The lowest index wins when several are ready, so a handle early in the array that
            // stays readable hides the later ones.
            for (DWORD i = 0; i < count; ++i)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) return WAIT_OBJECT_0 + i;
            return WAIT_TIMEOUT;
        }
        if (r == 0) return WAIT_TIMEOUT;
        if (errno != EINTR) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        if (ms != INFINITE) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanosecond part may be negative and still come out right: from 1.9 s to 3.1 s
            // gives 2000 - 800 = 1200 ms.
            long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= static_cast<long long>(ms)) return WAIT_TIMEOUT;
            ms -= static_cast<DWORD>(spent);
            start = now;
        }
    }
}

}  // namespace platform
