/*
 * Tracks whether the calling thread is inside an event handler and reports blocking steps met
 * there on the user-interface thread. HandlerScope raises a per-thread depth while it lives,
 * CheckBlockingCall reads it, and the report goes to the installed reporter or else to the debug
 * log.
 */
#include "gui/shell/core/UiThread.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

#include "Framework/Debug.h"
#include "platform/threadsafety.h"

namespace UiThread {

namespace {

// A depth and not a flag, since a handler can dispatch further events: when the inner scope ends,
// 2 falls to 1 and the outer handler still counts.
thread_local int t_handlerDepth = 0;

PlainMutex g_reporterLock;
std::function<void(const char*)>& Reporter() REQUIRES(g_reporterLock) {
    static std::function<void(const char*)> reporter;
    return reporter;
}

}  // namespace

bool IsCurrent() {
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool InHandler() { return t_handlerDepth > 0; }

HandlerScope::HandlerScope() { ++t_handlerDepth; }
HandlerScope::~HandlerScope() { --t_handlerDepth; }

void CheckBlockingCall(const char* what) {
    if (!InHandler() || !IsCurrent()) return;
    std::function<void(const char*)> reporter;
    {
        PlainLock guard(g_reporterLock);
        // Copied so that it is called with the lock released; the reporter may then call
        // SetViolationReporter itself without a deadlock.
        reporter = Reporter();
    }
    if (reporter) {
        reporter(what);
        return;
    }
    Debug::PrintA("A network call (%s) ran on the user-interface thread: the windows waited for it", what);
}

void SetViolationReporter(std::function<void(const char*)> reporter) {
    PlainLock guard(g_reporterLock);
    Reporter() = std::move(reporter);
}

}  // namespace UiThread
