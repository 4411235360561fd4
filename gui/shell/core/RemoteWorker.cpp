/*
 * Runs queued jobs one at a time on a thread of its own and posts what each returns to the context
 * object's thread through Qt's event queue. Post fills the queue, Run empties it, and one
 * condition variable signals both new jobs and finished ones. The owner and the thread each hold a
 * shared pointer to the same state, so a thread detached in the middle of a job can still use it
 * after the owner is gone.
 */
#include "gui/shell/core/RemoteWorker.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Framework/Debug.h"
#include "net/CaughtError.h"
#include "platform/threadsafety.h"

struct RemoteWorker::Shared {
    PlainMutex lock;
    std::condition_variable changed;
    std::deque<Job> jobs GUARDED_BY(lock);
    bool stop GUARDED_BY(lock) = false;
    bool running GUARDED_BY(lock) = false;  // a job is under way
    // Raised in Post under the lock but lowered by the posted call without it, hence atomic.
    std::atomic<int> pending{0};
    QObject* context GUARDED_BY(lock) = nullptr;  // alive while stop is clear
    std::thread thread;
};

RemoteWorker::RemoteWorker(QObject* context) : m_shared(std::make_shared<Shared>()) {
    {
        PlainLock guard(m_shared->lock);
        m_shared->context = context;
    }
    std::shared_ptr<Shared> shared = m_shared;
    m_shared->thread = std::thread([shared] { Run(shared); });
}

RemoteWorker::~RemoteWorker() {
    bool busy;
    {
        PlainLock guard(m_shared->lock);
        m_shared->stop = true;
        m_shared->jobs.clear();
        // Read in the same locked step that sets stop: if it is false here, Run cannot start
        // another job, because it tests stop before taking one.
        busy = m_shared->running;
    }
    m_shared->changed.notify_all();
    // An idle thread ends at once; a busy one may be waiting for a server.
    if (busy)
        m_shared->thread.detach();
    else
        m_shared->thread.join();
}

void RemoteWorker::Post(Job job) {
    if (!job) return;
    {
        PlainLock guard(m_shared->lock);
        if (m_shared->stop) return;
        m_shared->jobs.push_back(std::move(job));
        ++m_shared->pending;
    }
    // Run and WaitIdle wait on the same variable, so waking just one waiter could wake the wrong
    // one.
    m_shared->changed.notify_all();
}

int RemoteWorker::Pending() const { return m_shared->pending.load(); }

bool RemoteWorker::WaitIdle(int timeoutMs) {
    PlainUniqueLock guard(m_shared->lock);
    return m_shared->changed.wait_for(guard.Native(), std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                      [this]() REQUIRES(m_shared->lock) {
                                          return m_shared->jobs.empty() && !m_shared->running;
                                      });
}

void RemoteWorker::Run(std::shared_ptr<Shared> shared) {
    for (;;) {
        RemoteWorker::Job job;
        {
            PlainUniqueLock guard(shared->lock);
            shared->changed.wait(guard.Native(),
                                 [&]() REQUIRES(shared->lock) { return shared->stop || !shared->jobs.empty(); });
            if (shared->stop) return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            shared->running = true;
        }
        RemoteWorker::Completion done;
        try {
            done = job();
        } catch (...) {
            // A job's failure is its own: the worker goes on.
            Debug::Print(L"A job of a window's worker failed: %ls, ignoring: the worker goes on",
                         Net::CaughtErrorText().GetString());
        }
        // Releases what the job captured before running is cleared, so WaitIdle does not report
        // idle while those objects still exist.
        job = nullptr;
        PlainLock guard(shared->lock);
        shared->running = false;
        shared->changed.notify_all();
        if (shared->stop) return;
        QObject* context = shared->context;
        // Posted under the lock: the destructor, which sets stop under it,
        // runs on the context's thread, so a completion posted here is
        // either run there before the context goes or dropped with it.
        std::weak_ptr<RemoteWorker::Shared> weak = shared;
        // Queued even when done is empty, as after an exception, because this call also lowers
        // pending. It holds only a weak pointer, and done runs outside the lock, so it may call
        // Post.
        QMetaObject::invokeMethod(
            context,
            [weak, done] {
                std::shared_ptr<RemoteWorker::Shared> alive = weak.lock();
                if (!alive) return;
                {
                    PlainLock g(alive->lock);
                    if (alive->stop) return;
                }
                --alive->pending;
                if (done) done();
            },
            Qt::QueuedConnection);
    }
}
