// Test entry: switches TinyXML's white-space condensing off as every program
// does, then runs the tests.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
