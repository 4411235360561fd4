// Entry of the desktop application's tests: a Qt application object on the
// main thread (the tests' user-interface thread; QApplication for the
// widget tests), then the tests. As in the program, the application counts
// the events it dispatches; a remote call or connect made inside one on
// this thread (a window that would wait for a server) fails the test.
#include <gtest/gtest.h>

#include <csignal>

#include "Framework/Serializable.h"
#include "gui/shell/core/UiThread.h"
#include "tests/support/Skipped.h"

#ifdef KV_GUI_WIDGETS
#include <QApplication>
using TestApplication = HandlerTrackingApplication<QApplication>;
#else
#include <QCoreApplication>
using TestApplication = HandlerTrackingApplication<QCoreApplication>;
#endif

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    XmlKeepWhiteSpace();
    // The tests draw offscreen (also when the test list is read at build time).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    UiThread::SetViolationReporter([](const char* what) {
        ADD_FAILURE() << "a network call (" << what << ") ran inside an event handler of the user-interface thread";
    });
    ::testing::InitGoogleTest(&argc, argv);
    return kvtest::RunTests();
}
