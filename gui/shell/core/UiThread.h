// The user-interface thread as the rest of the program sees it: which thread
// it is, whether it is handling an event right now, and the check that every
// blocking network step (a remote call, opening a connection, a Kerberos
// exchange) makes before it runs. Such a step must never run inside an event
// handler of the user-interface thread, where it would freeze every window
// until the server answers: the windows hand it to a RemoteWorker instead.
//
// The application object counts the events it is dispatching
// (HandlerTrackingApplication); a step met on the user-interface thread while
// one is dispatched is reported: written to the log, or handed to the
// reporter that tests install (they fail on it). Code that runs outside any
// event (a test's own set-up) is not reported.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>

namespace UiThread {

// Whether the calling thread is the one the application object lives on
// (false while there is no application object).
bool IsCurrent();
// Whether the calling thread is dispatching an event now.
bool InHandler();

// Marks the dispatch of one event on the calling thread (nests).
class HandlerScope {
public:
    HandlerScope();
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

// A blocking network step named `what` is about to run on the calling
// thread: on the user-interface thread inside an event handler it is
// reported; anywhere else nothing happens.
void CheckBlockingCall(const char* what);
// Who hears of such a step (empty: the log).
void SetViolationReporter(std::function<void(const char* what)> reporter);

}  // namespace UiThread

// The application object of the program and of its tests: Base
// (QApplication or QCoreApplication) counting the events it dispatches.
template <class Base>
class HandlerTrackingApplication : public Base {
public:
    using Base::Base;
    bool notify(QObject* receiver, QEvent* event) override {
        UiThread::HandlerScope scope;
        return Base::notify(receiver, event);
    }
};
