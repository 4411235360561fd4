// Entry of the AddressSanitizer build of the timed-call tests: a Qt core
// application on the main thread, which is the tests' user-interface thread.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/Skipped.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kvtest::RunTests();
}
