/*
 * Runs workers on a bounded set of threads, each job looping in Run: get a worker, call Work until
 * it returns false, drop it, wait again. A worker arrives either by a hand-over, which SetWorker
 * stores in m_worker and signals, or from the source, which the idle thread asks itself. Both
 * paths meet in m_worker under the job's lock, and that field decides whether the job counts as
 * busy. The pool's lock is taken before a job's, and ended jobs are reaped only when a thread is
 * next asked for. Stopping flags the jobs first, then wakes the source, then joins.
 */
#include "server/net/ThreadPool.h"

#include <chrono>

ThreadPoolJob::ThreadPoolJob(uint32_t idleTimeoutMs, ThreadPoolSource* source)
    : m_idleTimeoutMs(idleTimeoutMs), m_source(source) {}

ThreadPoolJob::~ThreadPoolJob() {
    // Joined by the pool before the last reference goes, or detached; a job
    // released on its own thread cannot wait for itself.
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool ThreadPoolJob::SetWorker(Ref<ThreadPoolWorker> worker) {
    if (!worker) return false;
    PlainLock lock(m_lock);
    // A thread inside TakeWork does not listen to m_wake, so a worker stored then would lie unseen
    // and could be overwritten by the one the source returns.
    if (m_stop || m_ended || m_worker || m_waitingOnSource) return false;
    m_worker = worker;
    if (!m_started) {
        m_started = true;
        // The thread keeps its job alive for as long as it runs.
        Ref<ThreadPoolJob> keep(this);
        try {
            // Run first takes m_lock, held here, so the new thread gets no further until m_thread
            // is assigned.
            m_thread = std::thread([keep] { keep->Run(); });
        } catch (const std::system_error&) {
            // Undone so that the job holds no worker and counts as never started; the caller still
            // has its reference.
            m_worker = Ref<ThreadPoolWorker>();
            m_started = false;
            return false;
        }
        return true;
    }
    m_wake.notify_one();
    return true;
}

bool ThreadPoolJob::StartIdle() {
    PlainLock lock(m_lock);
    if (m_started || !m_source) return false;
    m_started = true;
    Ref<ThreadPoolJob> keep(this);
    try {
        m_thread = std::thread([keep] { keep->Run(); });
    } catch (const std::system_error&) {
        m_started = false;
        return false;
    }
    return true;
}

void ThreadPoolJob::RequestStop() {
    Ref<ThreadPoolWorker> worker;
    {
        PlainLock lock(m_lock);
        m_stop = true;
        m_stopFlag = true;
        worker = m_worker;
        m_wake.notify_one();
    }
    // Called without m_lock, so a Cancel that takes long or comes back into this job cannot block
    // on it.
    if (worker) worker->Cancel();
}

void ThreadPoolJob::Join() {
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

enumThreadState ThreadPoolJob::GetState() {
    PlainLock lock(m_lock);
    // Tested before m_stop: a job that was stopped and has ended reports ThreadStopped, not
    // ThreadStopRequested.
    if (!m_started || m_ended) return ThreadStopped;
    if (m_stop) return ThreadStopRequested;
    return m_worker ? ThreadRunning : ThreadSuspended;
}

bool ThreadPoolJob::HasEnded() {
    PlainLock lock(m_lock);
    return m_ended;
}

void ThreadPoolJob::Run() {
    for (;;) {
        Ref<ThreadPoolWorker> worker;
        if (m_source) {
            bool wait;
            {
                PlainLock lock(m_lock);
                wait = !m_worker && !m_stop;
                // Set in the same locked step as the test, so a hand-over either came before it
                // and is served, or is refused.
                m_waitingOnSource = wait;
            }
            if (wait) {
                // Idle: waits on the source until it gives work, the pool
                // stops or the idle time is over.
                auto start = std::chrono::steady_clock::now();
                for (;;) {
                    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
                    if (m_stopFlag || idle >= static_cast<long long>(m_idleTimeoutMs)) break;
                    // An empty return need not mean the time is up, so only the rest is waited
                    // for: with 60000 ms and 45000 gone, the next call gets 15000. The test above
                    // keeps the subtraction from going below zero.
                    worker = m_source->TakeWork(m_idleTimeoutMs - static_cast<uint32_t>(idle));
                    if (worker) break;
                }
                PlainLock lock(m_lock);
                m_waitingOnSource = false;
                if (!worker) {
                    // Stopped, or idle for the whole time-out: the thread ends.
                    m_ended = true;
                    return;
                }
                m_worker = worker;
            }
        }
        {
            PlainUniqueLock lock(m_lock);
            // Waits for "worker present or stop", so no hand-over is lost.
            if (!m_worker && !m_stop)
                m_wake.wait_for(lock.Native(), std::chrono::milliseconds(m_idleTimeoutMs),
                                [this]() REQUIRES(m_lock) { return m_worker || m_stop; });
            if (!m_worker) {
                // Stopped, or idle for the whole time-out: the thread ends.
                m_ended = true;
                return;
            }
            worker = m_worker;
        }
        bool cancelled = false;
        while (worker->Work()) {
            // Catches a stop that came before m_worker was set, when RequestStop had no worker to
            // cancel.
            if (m_stopFlag && !cancelled) {
                worker->Cancel();
                cancelled = true;
            }
        }
        {
            PlainLock lock(m_lock);
            // From here a hand-over can be accepted, even while the old worker is still being
            // released.
            m_worker = Ref<ThreadPoolWorker>();
        }
        // Released outside the lock: the worker's end may release much more.
        worker = Ref<ThreadPoolWorker>();
    }
}

ThreadPool::ThreadPool(int count, uint32_t idleTimeoutMs) : m_count(count), m_idleTimeoutMs(idleTimeoutMs) {}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::ReapLocked() {
    for (size_t i = 0; i < m_jobs.size();) {
        if (m_jobs[i]->HasEnded()) {
            // The ended thread has already left its loop, so this wait under the pool's lock is
            // short.
            m_jobs[i]->Join();
            m_jobs.erase(m_jobs.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void ThreadPool::SetSource(ThreadPoolSource* source) {
    PlainLock lock(m_lock);
    m_source = source;
}

bool ThreadPool::Add(Ref<ThreadPoolWorker> worker) {
    PlainLock lock(m_lock);
    if (m_stopped || !worker) return false;
    ReapLocked();
    for (Ref<ThreadPoolJob>& job : m_jobs)
        if (job->SetWorker(worker)) return true;
    // Ended jobs were reaped above, so they do not use up the count.
    if (static_cast<int>(m_jobs.size()) >= m_count) return false;
    Ref<ThreadPoolJob> job = new ThreadPoolJob(m_idleTimeoutMs, m_source);
    if (!job->SetWorker(worker)) return false;
    m_jobs.push_back(job);
    return true;
}

bool ThreadPool::AddWaitingThread() {
    PlainLock lock(m_lock);
    if (m_stopped || !m_source) return false;
    ReapLocked();
    if (static_cast<int>(m_jobs.size()) >= m_count) return false;
    Ref<ThreadPoolJob> job = new ThreadPoolJob(m_idleTimeoutMs, m_source);
    if (!job->StartIdle()) return false;
    m_jobs.push_back(job);
    return true;
}

void ThreadPool::Stop() {
    std::vector<Ref<ThreadPoolJob>> jobs;
    ThreadPoolSource* source;
    {
        PlainLock lock(m_lock);
        m_stopped = true;
        // Taken out so that the joins run without the pool's lock, which a finishing worker may
        // need for a call into the pool. A second Stop finds no jobs and does not wait for the
        // first.
        jobs.swap(m_jobs);
        source = m_source;
    }
    // Every job is flagged before any is joined, so they wind down side by side. The flags also
    // precede WakeWaiters, since a woken thread that saw no flag would go back to waiting.
    for (Ref<ThreadPoolJob>& job : jobs) job->RequestStop();
    if (source) source->WakeWaiters();
    for (Ref<ThreadPoolJob>& job : jobs) job->Join();
}

uint32_t ThreadPool::GetThreadCount() {
    PlainLock lock(m_lock);
    uint32_t n = 0;
    // Ended jobs not yet reaped are left out; those asked to stop but still running count here,
    // though not in GetBusyCount.
    for (Ref<ThreadPoolJob>& job : m_jobs)
        if (job->GetState() != ThreadStopped) ++n;
    return n;
}

uint32_t ThreadPool::GetBusyCount() {
    PlainLock lock(m_lock);
    uint32_t n = 0;
    for (Ref<ThreadPoolJob>& job : m_jobs)
        if (job->GetState() == ThreadRunning) ++n;
    return n;
}
