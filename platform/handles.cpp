#include "platform/handles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/errors.h"
#include "platform/process_internal.h"
#include "platform/threadsafety.h"

namespace platform {

namespace {

// Every live layer object. A handle is looked up here before it is used, so
// a closed handle (or a pointer that never was one) is refused without
// reading the memory it points at. Never destroyed: objects with static
// storage unregister during exit.
struct LiveObjects {
    PlainMutex mutex;
    std::unordered_set<const void*> objects GUARDED_BY(mutex);
};

LiveObjects& Live() {
    static LiveObjects* live = new LiveObjects();
    return *live;
}

}  // namespace

HandleObject::HandleObject() {
    LiveObjects& live = Live();
    PlainLock lock(live.mutex);
    live.objects.insert(this);
}

HandleObject::~HandleObject() {
    LiveObjects& live = Live();
    PlainLock lock(live.mutex);
    live.objects.erase(this);
}

namespace {
// Takes the object out of the live set: the one caller that gets it back
// deletes it, so two threads closing one handle cannot both delete it.
HandleObject* Take(HANDLE h) {
    LiveObjects& live = Live();
    PlainLock lock(live.mutex);
    return live.objects.erase(h) != 0 ? static_cast<HandleObject*>(h) : nullptr;
}
}  // namespace

HandleObject* HandleObject::Duplicate() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

DWORD HandleObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

DWORD HandleObject::SuspendObject() {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
}

DWORD HandleObject::ResumeObject() {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
}

bool HandleObject::IsValidObject() const {
    LiveObjects& live = Live();
    PlainLock lock(live.mutex);
    return live.objects.count(this) != 0;
}

HandleObject* FromHandle(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    // Looked up by address alone: a pseudo handle or a freed object is
    // never touched.
    LiveObjects& live = Live();
    PlainLock lock(live.mutex);
    return live.objects.count(h) != 0 ? static_cast<HandleObject*>(h) : nullptr;
}

FdHandle::FdHandle(int fd) : m_fd(fd) {}
FdHandle::~FdHandle() {
    if (m_fd >= 0) ::close(m_fd);
}

HandleObject* FdHandle::Duplicate() {
    int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    return new FdHandle(fd);
}

int FdHandle::Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

HANDLE MakeFdHandle(int fd) { return static_cast<HandleObject*>(new FdHandle(fd)); }

int HandleToFd(HANDLE h) {
    HandleObject* o = FromHandle(h);
    int fd = o ? o->Descriptor() : -1;
    if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

const char* StateRoot() {
    const char* root = getenv("KESTREVANE_ROOT");
    return (root && *root) ? root : "/var/lib/kestrevane";
}

namespace {

// A Windows event: signalled state under a mutex; waiters use the condition.
// An eventfd mirrors the state (readable exactly while signalled), so a
// wait on several objects can sleep in poll until one of them is set.
struct EventState {
    PlainMutex mutex;
    std::condition_variable cond;
    bool manualReset = false;
    bool signalled GUARDED_BY(mutex) = false;
    int fd = -1;                     // the mirror; -1 when none could be made
    EventState() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventState() {
        if (fd >= 0) ::close(fd);
    }
    void SetLocked(bool on) REQUIRES(mutex) {
        if (on == signalled) return;
        signalled = on;
        if (fd < 0) return;
        uint64_t value = 1;
        ssize_t ignored = on ? ::write(fd, &value, sizeof value) : ::read(fd, &value, sizeof value);
        (void)ignored;
    }
};

class EventHandle : public HandleObject {
public:
    explicit EventHandle(std::shared_ptr<EventState> s) : m_state(std::move(s)) {}
    HandleObject* Duplicate() override { return new EventHandle(m_state); }
    int PollDescriptor() const override { return m_state->fd; }
    DWORD Wait(DWORD ms) override {
        PlainUniqueLock lock(m_state->mutex);
        auto ready = [&]() REQUIRES(m_state->mutex) { return m_state->signalled; };
        if (ms == INFINITE) {
            m_state->cond.wait(lock.Native(), ready);
        } else if (ms == 0) {
            // A test, as every multiple-object wait makes: no timed sleep.
            if (!ready()) return WAIT_TIMEOUT;
        } else if (!m_state->cond.wait_for(lock.Native(), std::chrono::milliseconds(ms), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!m_state->manualReset) m_state->SetLocked(false);
        return WAIT_OBJECT_0;
    }
    void Set() {
        PlainLock lock(m_state->mutex);
        m_state->SetLocked(true);
        if (m_state->manualReset)
            m_state->cond.notify_all();
        else
            m_state->cond.notify_one();
    }
    void Reset() {
        PlainLock lock(m_state->mutex);
        m_state->SetLocked(false);
    }

private:
    std::shared_ptr<EventState> m_state;
};

}  // namespace
}  // namespace platform

using platform::FromHandle;
using platform::HandleObject;

BOOL CloseHandle(HANDLE h) {
    HandleObject* o = h ? platform::Take(h) : nullptr;
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete o;
    return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD options) {
    if (source == GetCurrentProcess() && target) {  // the pseudo handle: a real one
        *target = platform::DuplicateCurrentProcess();
        return TRUE;
    }
    if (source == GetCurrentThread() && target) {
        *target = platform::DuplicateCurrentThread();
        return TRUE;
    }
    HandleObject* o = FromHandle(source);
    if (!o || !target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HandleObject* copy = o->Duplicate();
    if (!copy) return FALSE;
    *target = copy;
    if (options & DUPLICATE_CLOSE_SOURCE) delete o;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    HandleObject* o = FromHandle(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return o->Wait(ms);
}

namespace platform {
namespace {

// Wait for all: every object is tested on every round (each test of an
// auto-reset event takes it, as before), sleeping at most 10 ms between.
DWORD WaitForAll(DWORD count, const HANDLE* handles, DWORD ms) {
    ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD done = 0;
        for (DWORD i = 0; i < count; ++i) {
            HandleObject* o = FromHandle(handles[i]);
            if (!o) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            DWORD r = o->Wait(0);
            if (r == WAIT_OBJECT_0)
                ++done;
            else if (r == WAIT_FAILED)
                return WAIT_FAILED;
        }
        if (done == count) return WAIT_OBJECT_0;
        ULONGLONG elapsed = GetTickCount64() - start;
        if (ms != INFINITE && elapsed >= ms) return WAIT_TIMEOUT;
        DWORD step = 10;
        if (ms != INFINITE && ms - elapsed < step) step = static_cast<DWORD>(ms - elapsed);
        Sleep(step);
    }
}

}  // namespace
}  // namespace platform

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    if (count == 0 || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (waitAll) return platform::WaitForAll(count, handles, ms);
    // Wait for any. Each round polls the descriptors of the objects that
    // have one (an object is signalled only while its descriptor polls
    // readable), without waiting on the first round; then it tests, in
    // order, only the objects whose descriptor is ready and those without
    // one. So the first signalled object is found without testing every
    // other one: a runner waits here on the process of each of its
    // programs, and a test of a process is a system call. When every
    // object has a descriptor, poll sleeps until one is ready or the time
    // is up; otherwise at most 10 ms at a time, so objects without one are
    // still seen promptly. (On the stack for the usual few objects.)
    pollfd few[16];
    int fewAt[16];
    std::vector<pollfd> many;
    std::vector<int> manyAt;
    pollfd* fds = few;
    int* at = fewAt;  // the index in fds of each object, -1 without one
    if (count > 16) {
        many.resize(count);
        manyAt.resize(count);
        fds = many.data();
        at = manyAt.data();
    }
    ULONGLONG start = GetTickCount64();
    for (bool first = true;; first = false) {
        ULONGLONG elapsed = GetTickCount64() - start;
        size_t polled = 0;
        for (DWORD i = 0; i < count; ++i) {
            HandleObject* o = FromHandle(handles[i]);
            if (!o) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            int fd = o->PollDescriptor();
            at[i] = fd >= 0 ? static_cast<int>(polled) : -1;
            if (fd >= 0) fds[polled++] = {fd, POLLIN, 0};
        }
        int step = 0;
        if (!first) {
            if (polled == count) {
                ULONGLONG left = ms == INFINITE ? 0 : ms - elapsed;
                step = ms == INFINITE ? -1 : static_cast<int>(left < 0x7FFFFFFFull ? left : 0x7FFFFFFFull);
            } else {
                step = 10;
                if (ms != INFINITE && ms - elapsed < static_cast<ULONGLONG>(step)) step = static_cast<int>(ms - elapsed);
            }
        }
        if (polled > 0) {
            if (poll(fds, polled, step) < 0) {
                // Interrupted (or out of memory): every object is tested.
                for (size_t k = 0; k < polled; ++k) fds[k].revents = POLLIN;
            }
        } else if (step > 0) {
            Sleep(static_cast<DWORD>(step));
        }
        for (DWORD i = 0; i < count; ++i) {
            if (at[i] >= 0 && fds[at[i]].revents == 0) continue;
            HandleObject* o = FromHandle(handles[i]);
            if (!o) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            DWORD r = o->Wait(0);
            if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
            if (r == WAIT_FAILED) return WAIT_FAILED;
        }
        if (ms != INFINITE && GetTickCount64() - start >= ms) return WAIT_TIMEOUT;
    }
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

ULONGLONG GetTickCount64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec / 1000000);
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto state = std::make_shared<platform::EventState>();
    state->manualReset = manualReset != FALSE;
    PlainLock lock(state->mutex);  // not yet shared: never waits
    state->SetLocked(initialState != FALSE);
    return static_cast<HandleObject*>(new platform::EventHandle(state));
}

BOOL SetEvent(HANDLE event) {
    auto* e = platform::HandleAs<platform::EventHandle>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto* e = platform::HandleAs<platform::EventHandle>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Reset();
    return TRUE;
}
