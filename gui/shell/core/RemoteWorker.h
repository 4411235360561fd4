// RemoteWorker: the remote calls of one window, made one after another on a
// thread of the worker's own, each handing its result back to the window's
// thread as a posted call. The window's thread never waits for the network:
// a server that does not answer holds the worker, not the window.
//
// A job runs on the worker thread and returns what is to be done with its
// result on the window's thread (the function it returns, posted there; an
// empty function posts nothing). Jobs own what they use (values, Ref and
// shared pointers captured by value). The worker's own connection to a
// server is its thread's connection of the proxy.
//
// Destroying the worker drops the jobs not yet started and every result not
// yet applied; a job under way ends on its own (at the latest with its
// socket time-out) on the thread, which is then left to finish without
// anyone waiting for it.
#pragma once

#include <functional>
#include <memory>

class QObject;

class RemoteWorker {
public:
    using Completion = std::function<void()>;
    using Job = std::function<Completion()>;

    // context: the object on whose thread the completions run; it must
    // outlive the worker (a member of the window does).
    explicit RemoteWorker(QObject* context);
    ~RemoteWorker();
    RemoteWorker(const RemoteWorker&) = delete;
    RemoteWorker& operator=(const RemoteWorker&) = delete;

    void Post(Job job);
    // Jobs posted whose completion has not yet run (or been dropped).
    int Pending() const;
    // Waits up to timeoutMs for every job posted to have run (their
    // completions need not have); true when they have. For the end of the
    // program only, once its windows are gone: a window never waits.
    bool WaitIdle(int timeoutMs);

private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};
