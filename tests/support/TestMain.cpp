// Test entry: runs the tests, or, with KV_TEST_CHILD set, the child body of
// that name (tests/support/ChildMode.h).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/ChildMode.h"
#include "tests/support/Skipped.h"

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (const char* child = getenv("KV_TEST_CHILD")) {
        auto it = kvtest::ChildBodies().find(child);
        if (it == kvtest::ChildBodies().end()) {
            fprintf(stdout, "no test child named %s\n", child);
            return 127;
        }
        return it->second();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return kvtest::RunTests();
}
