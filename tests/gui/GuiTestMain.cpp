// Entry of the desktop application's tests: a Qt application object on the
// main thread (the tests' user-interface thread; QApplication for the
// widget tests), then the tests.
#include <gtest/gtest.h>

#include <csignal>

#include "Framework/Serializable.h"

#ifdef KV_GUI_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    XmlKeepWhiteSpace();
    // The tests draw offscreen (also when the test list is read at build time).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
