// Threads of the layer on pthreads. Every thread started by CreateThread has
// one shared ThreadState; each handle to it (the first one and every
// duplicate) holds a reference, and so does the running thread itself, so the
// state lives as long as either. Threads are detached: nobody joins them, the
// handle is the only way to learn that one has ended.
#include "platform/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/threadsafety.h"

namespace platform {
namespace {

struct ThreadState {
    PlainMutex mutex;
    std::condition_variable cond;
    LPTHREAD_START_ROUTINE proc = nullptr;
    LPVOID parameter = nullptr;
    DWORD threadId GUARDED_BY(mutex) = 0;  // the kernel thread id, 0 until the thread has begun
    DWORD suspendCount GUARDED_BY(mutex) = 0;
    DWORD exitCode GUARDED_BY(mutex) = STILL_ACTIVE;
    bool finished GUARDED_BY(mutex) = false;
};

// The state of the calling thread, when CreateThread started it.
thread_local std::shared_ptr<ThreadState> t_current;

class ThreadHandle : public HandleObject {
public:
    explicit ThreadHandle(std::shared_ptr<ThreadState> s) : m_state(std::move(s)) {}
    HandleObject* Duplicate() override { return new ThreadHandle(m_state); }
    DWORD Wait(DWORD ms) override {
        PlainUniqueLock lock(m_state->mutex);
        auto done = [&]() REQUIRES(m_state->mutex) { return m_state->finished; };
        if (ms == INFINITE)
            m_state->cond.wait(lock.Native(), done);
        else if (!m_state->cond.wait_for(lock.Native(), std::chrono::milliseconds(ms), done))
            return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
    const std::shared_ptr<ThreadState>& State() const { return m_state; }

private:
    std::shared_ptr<ThreadState> m_state;
};

// The state behind a thread handle (or the pseudo handle of the calling
// thread); nullptr with last error 6 when there is none.
std::shared_ptr<ThreadState> StateOf(HANDLE h) {
    if (h == GetCurrentThread()) {
        if (t_current) return t_current;
    } else if (auto* t = HandleAs<ThreadHandle>(h)) {
        return t->State();
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

void* ThreadMain(void* parameter) {
    auto* held = static_cast<std::shared_ptr<ThreadState>*>(parameter);
    std::shared_ptr<ThreadState> state = std::move(*held);
    delete held;
    t_current = state;
    {
        PlainUniqueLock lock(state->mutex);
        state->threadId = static_cast<DWORD>(syscall(SYS_gettid));
        state->cond.notify_all();
        // A thread created suspended waits here until resumed.
        state->cond.wait(lock.Native(), [&]() REQUIRES(state->mutex) { return state->suspendCount == 0; });
    }
    DWORD code = state->proc(state->parameter);
    {
        // Signalled only now, after the procedure has returned.
        PlainLock lock(state->mutex);
        state->exitCode = code;
        state->finished = true;
        state->cond.notify_all();
    }
    t_current.reset();
    return nullptr;
}

}  // namespace
}  // namespace platform

using platform::ThreadState;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE proc, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    state->proc = proc;
    state->parameter = parameter;
    if (flags & CREATE_SUSPENDED_THREAD) {
        PlainLock lock(state->mutex);
        state->suspendCount = 1;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) pthread_attr_setstacksize(&attr, stackSize < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? static_cast<SIZE_T>(PTHREAD_STACK_MIN) : stackSize);
    auto* held = new std::shared_ptr<ThreadState>(state);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, platform::ThreadMain, held);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete held;
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : platform::ErrnoToWin32(rc));
        return nullptr;
    }
    // The id is known once the thread has begun; it publishes it first thing.
    PlainUniqueLock lock(state->mutex);
    state->cond.wait(lock.Native(), [&]() REQUIRES(state->mutex) { return state->threadId != 0; });
    if (threadId) *threadId = state->threadId;
    return static_cast<platform::HandleObject*>(new platform::ThreadHandle(state));
}

DWORD SuspendThread(HANDLE thread) {
    auto state = platform::StateOf(thread);
    if (!state) {
        // Other kinds (the main thread of a started process) suspend
        // through their handle object.
        platform::HandleObject* o = platform::FromHandle(thread);
        return o ? o->SuspendObject() : 0xFFFFFFFFu;
    }
    PlainUniqueLock lock(state->mutex);
    if (state->threadId != GetCurrentThreadId() || state->finished) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0xFFFFFFFFu;
    }
    DWORD previous = state->suspendCount++;
    state->cond.wait(lock.Native(), [&]() REQUIRES(state->mutex) { return state->suspendCount == 0; });
    return previous;
}

DWORD ResumeThread(HANDLE thread) {
    auto state = platform::StateOf(thread);
    if (!state) {
        platform::HandleObject* o = platform::FromHandle(thread);
        return o ? o->ResumeObject() : 0xFFFFFFFFu;
    }
    PlainLock lock(state->mutex);
    DWORD previous = state->suspendCount;
    if (previous > 0 && --state->suspendCount == 0) state->cond.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
    auto state = platform::StateOf(thread);
    if (!state) return FALSE;
    if (!code) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PlainLock lock(state->mutex);
    *code = state->exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
    if (thread == GetCurrentThread() && !platform::t_current) return GetCurrentThreadId();
    auto state = platform::StateOf(thread);
    if (!state) return 0;
    PlainLock lock(state->mutex);
    return state->threadId;
}
