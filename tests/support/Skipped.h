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

#include <unistd.h>

#include <fstream>
#include <sstream>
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

// Empty when a cgroup2 hierarchy is mounted and writable here: its root
// (where the service manager makes its groups) and this process's own
// cgroup (where a test moves a process out of a service's); else why the
// tests that need one cannot run here.
inline std::string WhyNoWritableCgroup2() {
    std::ifstream table("/proc/self/mounts");
    std::string device, dir, type, line;
    std::string mount;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        if (fields >> device >> dir >> type && type == "cgroup2") {
            mount = dir;
            break;
        }
    }
    if (mount.empty()) return "no cgroup2 hierarchy is mounted here (/proc/self/mounts)";
    std::ifstream groups("/proc/self/cgroup");
    std::string own;
    while (std::getline(groups, line))
        if (line.rfind("0::", 0) == 0) own = line.substr(3);
    if (access(mount.c_str(), W_OK) != 0) return "the cgroup2 hierarchy at " + mount + " is not writable here";
    std::string procs = mount + (own == "/" ? "" : own) + "/cgroup.procs";
    if (access(procs.c_str(), W_OK) != 0) return "this process's own cgroup (" + procs + ") is not writable here";
    return "";
}

}  // namespace kvtest
