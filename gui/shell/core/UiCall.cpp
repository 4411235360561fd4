/*
 * Runs a function on the thread of a Qt object while the calling thread waits a bounded time for
 * it. Both sides share one PendingCall, whose state goes from Queued to Running to Done, or from
 * Queued to Abandoned when the sender gives up first. The state changes under its lock, so either
 * the call starts or the sender cancels it, never both.
 */
#include "gui/shell/core/UiCall.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/threadsafety.h"

namespace {

// Shared by the sender and the queued call; whichever ends last frees it.
struct PendingCall {
    enum State { Queued, Running, Done, Abandoned };
    PlainMutex lock;
    std::condition_variable changed;
    State state GUARDED_BY(lock) = Queued;
    std::function<void()> function;
};

}  // namespace

bool SendWithTimeout(QObject* target, std::function<void()> function, int timeoutMs) {
    if (!target || !function) return false;
    // Waiting here would block the very thread that has to run the queued function, so it is
    // called directly and timeoutMs plays no part.
    if (QThread::currentThread() == target->thread()) {
        function();
        return true;
    }
    auto call = std::make_shared<PendingCall>();
    call->function = std::move(function);
    bool queued = QMetaObject::invokeMethod(
        target,
        [call]() {
            {
                PlainLock guard(call->lock);
                if (call->state == PendingCall::Abandoned) return;
                call->state = PendingCall::Running;
            }
            // Runs without the lock, so the sender can time out and return while a long function
            // is still going.
            call->function();
            {
                PlainLock guard(call->lock);
                call->state = PendingCall::Done;
            }
            call->changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!queued) return false;
    PlainUniqueLock guard(call->lock);
    // The state is tested before the first wait, so a call that is already done is not missed; a
    // time-out of 0 or less only polls.
    if (call->changed.wait_for(guard.Native(), std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                               [&call]() REQUIRES(call->lock) { return call->state == PendingCall::Done; }))
        return true;
    // A call already Running is left alone, so false does not mean that the function had no
    // effect.
    if (call->state == PendingCall::Queued) call->state = PendingCall::Abandoned;
    return false;
}
