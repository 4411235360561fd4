// Annotations of what guards what, for clang's thread-safety analysis
// (-Wthread-safety; scripts/thread-safety.sh runs it over every source of
// the product), and a plain lock the analysis knows. Under another compiler
// the annotations are empty.
//
//   CAPABILITY("mutex")        on a lock type
//   SCOPED_CAPABILITY          on a scope guard (locks in its constructor,
//                              unlocks in its destructor)
//   GUARDED_BY(m)              on data: read and written only with m held
//   PT_GUARDED_BY(m)           on a pointer: what it points to, likewise
//   REQUIRES(m)                on a function: the caller holds m
//   EXCLUDES(m)                on a function: the caller does not hold m
//                              (it takes m itself)
//   ACQUIRE(m), RELEASE(m), TRY_ACQUIRE(result, m)
//                              on a function that locks or unlocks m
//   RETURN_CAPABILITY(m)       on a function that returns the lock m
//   ACQUIRED_BEFORE(m), ACQUIRED_AFTER(m)
//                              on a lock: the order in which they are taken
//   ASSERT_CAPABILITY(m)       on a function that checks that m is held
//   NO_THREAD_SAFETY_ANALYSIS  on a function the analysis cannot follow
//                              (say why beside it)
#pragma once

#if defined(__clang__)
#define KV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) KV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KV_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KV_THREAD_ANNOTATION(no_thread_safety_analysis)

#include <chrono>
#include <mutex>
#include <shared_mutex>

// A lock that is not re-entrant (std::mutex) known to the analysis. Taken by
// PlainLock, or by PlainUniqueLock where a condition variable waits.
class CAPABILITY("mutex") PlainMutex {
public:
    PlainMutex() = default;
    PlainMutex(const PlainMutex&) = delete;
    PlainMutex& operator=(const PlainMutex&) = delete;
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class PlainUniqueLock;
    std::mutex m_mutex;
};

// Holds a PlainMutex for the life of the guard.
class SCOPED_CAPABILITY PlainLock {
public:
    explicit PlainLock(PlainMutex& m) ACQUIRE(m) : m_held(m) { m_held.lock(); }
    ~PlainLock() RELEASE() { m_held.unlock(); }
    PlainLock(const PlainLock&) = delete;
    PlainLock& operator=(const PlainLock&) = delete;

private:
    PlainMutex& m_held;
};

// Holds a PlainMutex for the life of the guard, in the form a
// std::condition_variable waits with (Native()). A wait lets go of the lock
// and takes it again before it returns; to the analysis the lock is held
// throughout, as it is for the code around the wait.
class SCOPED_CAPABILITY PlainUniqueLock {
public:
    explicit PlainUniqueLock(PlainMutex& m) ACQUIRE(m) : m_lock(m.m_mutex) {}
    ~PlainUniqueLock() RELEASE() {}
    PlainUniqueLock(const PlainUniqueLock&) = delete;
    PlainUniqueLock& operator=(const PlainUniqueLock&) = delete;
    std::unique_lock<std::mutex>& Native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

// A lock that readers may hold side by side (std::shared_mutex): taken alone
// by WriterLock, shared by ReaderLock.
class CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }

private:
    std::shared_mutex m_mutex;
};

// Holds a SharedMutex alone for the life of the guard.
class SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& m) ACQUIRE(m) : m_held(m) { m_held.lock(); }
    ~WriterLock() RELEASE() { m_held.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& m_held;
};

// Holds a SharedMutex shared for the life of the guard.
class SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& m) ACQUIRE_SHARED(m) : m_held(m) { m_held.lock_shared(); }
    ~ReaderLock() RELEASE() { m_held.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& m_held;
};

// A lock that is not re-entrant and that a caller waits for no longer than
// it chooses (std::timed_mutex). Taken by TimedLock.
class CAPABILITY("mutex") TimedMutex {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    // True when taken within the time.
    template <class Rep, class Period>
    bool TryLockFor(const std::chrono::duration<Rep, Period>& wait) TRY_ACQUIRE(true) {
        return m_mutex.try_lock_for(wait);
    }

private:
    std::timed_mutex m_mutex;
};

// A guard that takes a TimedMutex only when TryLockFor succeeds, and then
// holds it until the end of its scope.
class SCOPED_CAPABILITY TimedLock {
public:
    TimedLock(TimedMutex& m, std::defer_lock_t) EXCLUDES(m) : m_mutex(m) {}
    ~TimedLock() RELEASE() {
        if (m_owned) m_mutex.unlock();
    }
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;
    // True when taken within the time.
    template <class Rep, class Period>
    bool TryLockFor(const std::chrono::duration<Rep, Period>& wait) TRY_ACQUIRE(true) {
        m_owned = m_mutex.TryLockFor(wait);
        return m_owned;
    }

private:
    TimedMutex& m_mutex;
    bool m_owned = false;
};
