// ThreadPool: the threads that serve a listening socket's connections, one
// connection per thread at a time (a kept-alive connection with nothing to do
// gives its thread back: server/net/ASyncSocket.h).
//
// A ThreadPoolWorker is one piece of work (one connection); a ThreadPoolJob is
// one thread that runs a worker's Work until it reports that it has finished,
// then waits for the next worker. Threads are made as work arrives, up to the
// pool's count, and an idle thread ends after the pool's idle time-out. Add
// never waits and keeps no queue: work that finds every thread busy (and the
// pool full) is refused.
//
// A pool may be given a source of work (ThreadPoolSource): its idle threads
// then wait on the source instead of for a hand-over, and take from it the
// work that becomes ready there (a connection that waited without a thread
// and became readable), so that work costs one wake-up instead of two. A
// thread waiting on the source is idle (it counts as such and ends after the
// idle time-out) but takes no hand-over: Add starts another thread for that.
//
// Thread safety: Add, Stop and the counts may be called from any thread. A
// worker's Work runs only on its job's thread; Cancel may come from any
// thread at any time. Stop may even run on a pool thread (the last reference
// of the pool released there): that thread is then left to end by itself
// instead of being waited for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "Framework/Thread.h"

class ThreadPoolWorker : public Object {
    KV_DECLARE_CLASS(ThreadPoolWorker, Object)
public:
    // One step of the work; true when it wants to be called again, false when
    // it has finished.
    virtual bool Work() = 0;
    // Asks the work to finish soon: the next Work calls should return false.
    // Called from another thread, possibly more than once.
    virtual void Cancel() {}
};

// Where idle threads of a pool wait for work besides the hand-over. It
// outlives the pool's threads (the pool is stopped before it goes).
class ThreadPoolSource {
public:
    virtual ~ThreadPoolSource() = default;
    // Waits up to ms for work that is ready and takes it; empty when the
    // time ran out, the source was woken, or it has nothing to wait on.
    virtual Ref<ThreadPoolWorker> TakeWork(uint32_t ms) = 0;
    // Makes every waiting TakeWork return soon (the pool is stopping).
    virtual void WakeWaiters() = 0;
};

class ThreadPoolJob : public Object {
    KV_DECLARE_CLASS(ThreadPoolJob, Object)
public:
    ThreadPoolJob(uint32_t idleTimeoutMs, ThreadPoolSource* source);
    ~ThreadPoolJob() override;
    ThreadPoolJob(const ThreadPoolJob&) = delete;
    ThreadPoolJob& operator=(const ThreadPoolJob&) = delete;

    // Gives the worker to this job when it is idle (starting its thread the
    // first time); false when the job is busy, waiting on the pool's source,
    // stopping or has ended.
    bool SetWorker(Ref<ThreadPoolWorker> worker);
    // Starts the thread without a worker: it waits on its source at once.
    bool StartIdle();
    // Asks the thread to end: a running worker is cancelled and finishes,
    // an idle thread ends at once.
    void RequestStop();
    // Waits for the thread to end; on the job's own thread it lets the thread
    // end by itself instead.
    void Join();
    // ThreadStopped (never started or ended), ThreadRunning (serving a
    // worker), ThreadSuspended (idle) or ThreadStopRequested.
    enumThreadState GetState();
    bool HasEnded();

private:
    void Run();

    const uint32_t m_idleTimeoutMs;
    ThreadPoolSource* const m_source;
    PlainMutex m_lock;
    std::condition_variable m_wake;                  // a worker arrived or stop
    Ref<ThreadPoolWorker> m_worker GUARDED_BY(m_lock);
    bool m_started GUARDED_BY(m_lock) = false;
    bool m_waitingOnSource GUARDED_BY(m_lock) = false;
    bool m_stop GUARDED_BY(m_lock) = false;
    bool m_ended GUARDED_BY(m_lock) = false;
    std::atomic<bool> m_stopFlag{false};  // m_stop, read without the lock
    // Set once, under m_lock, by the first SetWorker; joined by the pool
    // (under the pool's lock, or once the job has left the pool), never
    // while a SetWorker can start it.
    std::thread m_thread;
};

class ThreadPool : public Object {
    KV_DECLARE_CLASS(ThreadPool, Object)
public:
    // At most count threads; an idle thread ends after idleTimeoutMs.
    explicit ThreadPool(int count, uint32_t idleTimeoutMs = 60000);
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Hands the worker to the first idle thread, or to a new one while the
    // pool has fewer than its count; false when every thread is busy or the
    // pool has stopped.
    bool Add(Ref<ThreadPoolWorker> worker);
    // Cancels every worker and waits until every thread has ended (see the
    // note above on the pool's own threads). Later Adds are refused.
    void Stop();

    // From now on, idle threads made after this wait on the source (see the
    // note above). Set once, before the pool's first thread.
    void SetSource(ThreadPoolSource* source);
    // With a source: one more thread, which waits on the source at once; false
    // when the pool is full or stopped. The source asks for it when its last
    // waiting thread takes work, so the next that becomes ready there finds
    // a thread waiting.
    bool AddWaitingThread();

    int GetCount() const { return m_count; }
    // Threads now alive (busy or idle).
    uint32_t GetThreadCount();
    // Threads now serving a worker.
    uint32_t GetBusyCount();

private:
    // Waits for the ended jobs and drops them.
    void ReapLocked() REQUIRES(m_lock);

    const int m_count;
    const uint32_t m_idleTimeoutMs;
    // Taken before a job's own lock.
    PlainMutex m_lock;
    std::vector<Ref<ThreadPoolJob>> m_jobs GUARDED_BY(m_lock);
    bool m_stopped GUARDED_BY(m_lock) = false;
    ThreadPoolSource* m_source GUARDED_BY(m_lock) = nullptr;
};
