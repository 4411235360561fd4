#include "gui/shell/core/UiThread.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

#include "Framework/Debug.h"

namespace UiThread {

namespace {

thread_local int t_handlerDepth = 0;

std::mutex g_reporterLock;
std::function<void(const char*)>& Reporter() {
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
        std::lock_guard<std::mutex> guard(g_reporterLock);
        reporter = Reporter();
    }
    if (reporter) {
        reporter(what);
        return;
    }
    Debug::PrintA("A network call (%s) ran on the user-interface thread: the windows waited for it", what);
}

void SetViolationReporter(std::function<void(const char*)> reporter) {
    std::lock_guard<std::mutex> guard(g_reporterLock);
    Reporter() = std::move(reporter);
}

}  // namespace UiThread
