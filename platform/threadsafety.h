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

#include <mutex>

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
