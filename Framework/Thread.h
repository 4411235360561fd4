// Thread objects: each owns at most one operating-system thread at a time,
// runs a member function of a target on it, and keeps a small state machine
// under its own lock:
//
//   1 stopped --Start--> 2 starting --procedure begins--> 4 running
//   4 --Suspend--> 8 suspended --Resume--> 4
//   2, 4, 8 --Stop--> 16 stop requested
//   any --procedure ends, or Stop with force after its time-out--> 1
//
// Bodies that loop read the state on every pass and leave when it is 16.
// Start, Stop and Resume are called from other threads; Suspend only from the
// thread itself. No lock is held while a body runs or while Stop waits.
//
// The thread procedure holds a reference to a counted object for as long as
// it runs, so a thread abandoned by a forced Stop never touches a destroyed
// object; and it clears the object's handle and state only when no later
// Start has replaced its thread (a generation number tells). An object that
// is not counted (a member, or on the stack) must outlive its thread.
//
// Suspend marks the state and then blocks its thread outside the lock; a
// Resume (or a Stop, which resumes first) arriving in between waits for the
// thread to block, so no wake-up is lost.
#pragma once

#include <thread>

#include "Framework/Handle.h"
#include "Framework/Mutex.h"
#include "Framework/Serializable.h"
#include "platform/threads.h"

enum enumThreadState : uint32_t {
    ThreadStopped = 1,
    ThreadStarting = 2,
    ThreadRunning = 4,
    ThreadSuspended = 8,
    ThreadStopRequested = 16,
};

// B is SerializableObject or Object.
template <class B>
class ThreadRunnable : public B {
public:
    ThreadRunnable() : m_state(ThreadStopped), m_generation(0) {}
    ThreadRunnable(const ThreadRunnable&) = delete;
    ThreadRunnable& operator=(const ThreadRunnable&) = delete;

    // Here: only whether a thread handle is held.
    virtual bool Start() {
        MutexLock lock(m_state);
        return m_thread.IsValid();
    }

    enumThreadState GetState() {
        MutexLock lock(m_state);
        return m_state.Value();
    }
    bool HasThread() {
        MutexLock lock(m_state);
        return m_thread.IsValid();
    }

protected:
    Mutex<enumThreadState, 1> m_state;  // guards itself, m_thread and m_generation
    Handle m_thread GUARDED_BY(m_state);
    uint32_t m_generation GUARDED_BY(m_state);
};

template <class T, class A, class B>
class Thread : public ThreadRunnable<B> {
    using Base = ThreadRunnable<B>;
    KV_DECLARE_CLASS(Thread, B)
public:
    using BodyWithArgument = DWORD (T::*)(A);
    using Body = DWORD (T::*)();

    Thread() : m_target(nullptr), m_bodyWithArgument(nullptr), m_body(nullptr) {}
    Thread(T* target, Body body) : m_target(target), m_bodyWithArgument(nullptr), m_body(body) {}
    Thread(T* target, BodyWithArgument body, A argument)
        : m_target(target), m_argument(argument), m_bodyWithArgument(body), m_body(nullptr) {}

    void SetTarget(T* target) { m_target = target; }
    void SetBody(Body body) { m_body = body; }
    void SetBody(BodyWithArgument body, A argument) {
        m_bodyWithArgument = body;
        m_argument = argument;
    }

    // Starts the thread; true when a thread now exists. False, doing
    // nothing, when the object already holds one.
    bool Start() override {
        MutexLock lock(this->m_state);
        if (this->m_thread.IsValid()) return false;
        this->m_state.Value() = ThreadStarting;
        auto* start = new StartBlock{this, ++this->m_generation, nullptr};
        // A counted object is kept alive by the running procedure.
        if (this->GetRefCount() > 0) {
            start->keep = this;
            this->AddRef();
        }
        // The procedure first takes the state lock, which is held here until
        // the handle is stored, so it never sees the object without it.
        HANDLE h = CreateThread(nullptr, 0, &Thread::Procedure, start, 0, nullptr);
        if (!h) {
            this->m_state.Value() = ThreadStopped;
            if (start->keep) start->keep->Release();
            delete start;
            return false;
        }
        this->m_thread.Attach(h);
        return true;
    }

    // Asks the body to end and waits up to ms (INFINITE: no limit). With
    // force, a thread still running after the wait is abandoned: the object
    // lets go of it (state 1) and the thread runs on. True when the object
    // no longer holds a thread.
    bool Stop(DWORD ms = INFINITE, bool force = false) {
        HANDLE waitOn = nullptr;
        uint32_t generation;
        {
            MutexLock lock(this->m_state);
            enumThreadState s = this->m_state.Value();
            if (s == ThreadStopped) return true;
            if (s == ThreadSuspended) ResumeLocked();
            s = this->m_state.Value();
            if (s == ThreadStarting || s == ThreadRunning) this->m_state.Value() = ThreadStopRequested;
            if (!this->m_thread.IsValid()) return true;
            // Wait on a duplicate: the procedure closes the original at its end.
            if (!DuplicateHandle(GetCurrentProcess(), this->m_thread.Get(), GetCurrentProcess(), &waitOn, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS))
                return false;
            generation = this->m_generation;
        }
        DWORD r = WaitForSingleObject(waitOn, ms);
        CloseHandle(waitOn);
        MutexLock lock(this->m_state);
        if (r != WAIT_OBJECT_0 && force && this->m_generation == generation && this->m_thread.IsValid()) {
            this->m_thread.Close();
            this->m_state.Value() = ThreadStopped;
        }
        return !this->m_thread.IsValid() || this->m_generation != generation;
    }

    // The thread's previous suspend count, or -1 when there is no thread or
    // the state is not suspended.
    int32_t Resume() {
        MutexLock lock(this->m_state);
        return ResumeLocked();
    }

    // Called by the thread on itself: blocks until resumed. The previous
    // suspend count, or -1 when there is no thread, the state is not running
    // or the caller is another thread (a thread suspends only itself).
    int32_t Suspend() {
        {
            MutexLock lock(this->m_state);
            if (!this->m_thread.IsValid() || this->m_state.Value() != ThreadRunning) return -1;
            if (GetThreadId(this->m_thread.Get()) != GetCurrentThreadId()) return -1;
            this->m_state.Value() = ThreadSuspended;
        }
        // The thread's own pseudo handle: a forced Stop may close m_thread.
        return static_cast<int32_t>(SuspendThread(GetCurrentThread()));
    }

private:
    struct StartBlock {
        Thread* self;
        uint32_t generation;
        Object* keep;
    };

    // Suspend marks the state before its thread blocks, outside the lock; a
    // Resume that comes in between waits until the thread has blocked, so
    // the wake-up is never lost (and a Stop never waits on a thread that
    // then suspends itself for good).
    int32_t ResumeLocked() REQUIRES(this->m_state) {
        if (!this->m_thread.IsValid() || this->m_state.Value() != ThreadSuspended) return -1;
        this->m_state.Value() = ThreadRunning;
        for (;;) {
            DWORD previous = ResumeThread(this->m_thread.Get());
            if (previous == 0xFFFFFFFFu) return -1;
            if (previous != 0) return static_cast<int32_t>(previous);
            std::this_thread::yield();
        }
    }

    static DWORD Procedure(LPVOID parameter) {
        auto* start = static_cast<StartBlock*>(parameter);
        Thread* self = start->self;
        DWORD code = 0;
        bool run = false;
        {
            MutexLock lock(self->m_state);
            if (self->m_generation == start->generation && self->m_state.Value() == ThreadStarting) {
                self->m_state.Value() = ThreadRunning;
                run = true;
            }
        }
        if (run) {
            T* target = self->m_target;
            if (self->m_bodyWithArgument && target) code = (target->*(self->m_bodyWithArgument))(self->m_argument);
            if (self->m_body && target) code = (target->*(self->m_body))();
        }
        {
            MutexLock lock(self->m_state);
            if (self->m_generation == start->generation) {
                self->m_state.Value() = ThreadStopped;
                self->m_thread.Close();
            }
        }
        Object* keep = start->keep;
        delete start;
        if (keep) keep->Release();
        return code;
    }

    T* m_target;
    A m_argument{};
    BodyWithArgument m_bodyWithArgument;
    Body m_body;
};

// A thread object whose body is its own virtual Run.
template <class B>
class SimpleThread : public Thread<SimpleThread<B>, Nothing, B> {
    using Base = Thread<SimpleThread<B>, Nothing, B>;
    KV_DECLARE_CLASS(SimpleThread, Base)
public:
    SimpleThread() : Base(this, &SimpleThread::RunBody) {}
    virtual DWORD Run() = 0;

private:
    DWORD RunBody() {
        Run();
        return 0;
    }
};
