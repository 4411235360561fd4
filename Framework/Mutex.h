// Locks: MutexBase (a re-entrant critical section), MutexLock (a scope guard)
// and Mutex<T,N> (a value guarded by its own critical section); and, from
// platform/threadsafety.h, PlainMutex (a lock that is not re-entrant) with
// its guards PlainLock and PlainUniqueLock.
//
// All of them are capabilities of clang's thread-safety analysis
// (platform/threadsafety.h): data marked GUARDED_BY one of them is read and
// written only while it is held, and the pass of scripts/thread-safety.sh
// fails where it is not.
#pragma once

#include <mutex>

#include "Framework/Object.h"
#include "platform/threadsafety.h"

class CAPABILITY("mutex") MutexBase : public Object {
    KV_DECLARE_CLASS(MutexBase, Object)
public:
    MutexBase() = default;
    MutexBase(const MutexBase&) = delete;
    MutexBase& operator=(const MutexBase&) = delete;
    // Re-entrant for the thread that holds it.
    void Lock() ACQUIRE() { m_section.lock(); }
    void Unlock() RELEASE() { m_section.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return m_section.try_lock(); }

private:
    std::recursive_mutex m_section;
};

// Enters a critical section for the life of the guard (a null one: none).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(MutexBase& m) ACQUIRE(m) : m_held(&m) { m_held->Lock(); }
    explicit MutexLock(MutexBase* m) ACQUIRE(m) : m_held(m) {
        if (m_held) m_held->Lock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    // The analysis follows the guard itself, not the lock calls inside.
    virtual ~MutexLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { Unlock(); }
    // Leaves the section before the end of the scope.
    void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (m_held) m_held->Unlock();
        m_held = nullptr;
    }

private:
    MutexBase* m_held;
};

// The empty value of a plain lock: Mutex<Nothing,1>.
class Nothing {};

// A heap-allocated T guarded by the critical section: hold a MutexLock on the
// Mutex around every access of Value().
template <class T, int N = 1>
class Mutex : public MutexBase {
    KV_DECLARE_CLASS(Mutex, MutexBase)
public:
    Mutex() : m_value(new T()) {}
    explicit Mutex(const T& initial) : m_value(new T(initial)) {}
    ~Mutex() override { delete m_value; }

    // The caller holds the lock.
    T& Value() REQUIRES(this) { return *m_value; }
    const T& Value() const REQUIRES(this) { return *m_value; }
    T* operator->() REQUIRES(this) { return m_value; }

    // A copy of the value, taken under the lock.
    T Get() {
        MutexLock lock(*this);
        return *m_value;
    }
    // Replaces the value under the lock.
    void Set(const T& v) {
        MutexLock lock(*this);
        *m_value = v;
    }

private:
    T* m_value;
};
