// How a test program tells ctest that its test did not run. A test that
// needs what this machine cannot give (a network namespace of its own, a
// mount table with "/", root) says so with GTEST_SKIP() and its reason;
// GoogleTest then ends with status 0, which ctest would count as passed. A
// run whose tests were all skipped ends with kSkippedStatus instead, the
// SKIP_RETURN_CODE of every test of tests/ (tests/CMakeLists.txt): ctest
// counts it as skipped, never as passed or failed. A test that failed
// anywhere, even after a skip, stays failed.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

namespace kvtest {

// tests/CMakeLists.txt (kv_skip_status) and tests/scripts/lib.sh (kv_skip)
// use the same number.
constexpr int kSkippedStatus = 77;

// RUN_ALL_TESTS(), with kSkippedStatus when nothing failed and nothing ran
// to its end.
inline int RunTests() {
    int status = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (status == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) return kSkippedStatus;
    return status;
}

// Empty when the mount table of this process has "/", else why the tests
// that need it cannot run here. The platform layer's first drive is what is
// mounted at "/"; a plain chroot into a folder that is no mount point has no
// "/" in its table, and no drive at all.
inline std::string WhyNoRootMount() {
    std::ifstream table("/proc/self/mounts");
    if (!table) return "the mount table (/proc/self/mounts) cannot be read: no drive here";
    std::string device, dir;
    while (table >> device >> dir) {
        if (dir == "/") return "";
        table.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return "the mount table has no \"/\" (a chroot into a folder that is no mount point): no drive here";
}

}  // namespace kvtest
