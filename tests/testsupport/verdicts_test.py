#!/usr/bin/env python3
"""A test is counted as skipped only when it skipped.

    verdicts_test.py SOURCE_DIR

A small CMake project of its own, made the way tests/ makes its tests (the
same tests/support/verdicts.cmake, tests/support/Skipped.h and
tests/scripts/lib.sh), with tests that pass, skip, fail after printing a
child's "[  SKIPPED ]" line, fail and then skip, end with 77 without kv_skip
and skip after printing FAILED. ctest runs it; its JUnit file must count each
as it happened, and scripts/skipped-tests.py must list the two skips alone.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

TEST_PROGRAM = r'''
#include <cstdio>
#include "tests/support/Skipped.h"

TEST(Fixture, Passes) {}
TEST(Fixture, Skips) { GTEST_SKIP() << "the machine lacks a namespace of its own"; }
// As a test that prints a child test program's output does.
TEST(Fixture, FailsAfterPrintingAChildsSkippedLine) {
    printf("[  SKIPPED ] Child.Test (0 ms)\n");
    FAIL() << "the test itself failed";
}
TEST(Fixture, FailsAndThenSkips) {
    ADD_FAILURE() << "a check failed";
    GTEST_SKIP() << "and then the test skipped";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return kvtest::RunTests();
}
'''

SCRIPTS = {
    "passes.sh": "exit 0\n",
    "skips.sh": 'kv_skip "the machine lacks a throw-away root"\n',
    "fails_then_skips.sh": 'echo "FAILED: the first check"\nkv_skip "then the test skipped"\n',
    "a_program_ends_77.sh": "set -e\nbash -c 'exit 77'\necho never here\n",
    "runs_a_skipping_script.sh": 'set -e\nbash "$(dirname "$0")/skips.sh"\n',
}

EXPECTED = {
    "Fixture.Passes": "passed",
    "Fixture.Skips": "skipped",
    "Fixture.FailsAfterPrintingAChildsSkippedLine": "failed",
    "Fixture.FailsAndThenSkips": "failed",
    "Script.Passes": "passed",
    "Script.Skips": "skipped",
    "Script.FailsThenSkips": "failed",
    "Script.AProgramEnds77": "failed",
    "Script.RunsASkippingScript": "failed",
}


def project(top, source):
    scripts = os.path.join(top, "scripts")
    os.makedirs(scripts)
    for name, body in SCRIPTS.items():
        with open(os.path.join(scripts, name), "w") as f:
            f.write(f'. "{source}/tests/scripts/lib.sh"\n{body}')
    with open(os.path.join(top, "t.cpp"), "w") as f:
        f.write(TEST_PROGRAM)
    names = {"Passes": "passes.sh", "Skips": "skips.sh", "FailsThenSkips": "fails_then_skips.sh",
             "AProgramEnds77": "a_program_ends_77.sh", "RunsASkippingScript": "runs_a_skipping_script.sh"}
    scripted = "".join(f"kv_script_test(NAME Script.{test} COMMAND bash {scripts}/{script})\n"
                       for test, script in names.items())
    with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
        f.write(f"""cmake_minimum_required(VERSION 3.20)
project(verdicts CXX)
enable_testing()
set(CMAKE_CXX_STANDARD 20)
find_package(GTest REQUIRED)
include(GoogleTest)
include({source}/tests/support/verdicts.cmake)
add_executable(t t.cpp)
target_include_directories(t PRIVATE {source})
target_link_libraries(t PRIVATE GTest::gtest)
kv_discover_tests(t)
{scripted}""")


def verdicts(junit):
    found = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.find("skipped") is not None:
            found[case.get("name")] = "skipped"
        elif case.find("failure") is not None or case.get("status") == "fail":
            found[case.get("name")] = "failed"
        else:
            found[case.get("name")] = "passed"
    return found


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main(source):
    with tempfile.TemporaryDirectory(prefix="kvt-verdicts-") as top:
        src, build = os.path.join(top, "src"), os.path.join(top, "build")
        os.makedirs(src)
        project(src, source)
        launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if os.path.exists("/usr/bin/ccache") else []
        code, out = run(["cmake", "-S", src, "-B", build, *launcher])
        if code:
            print("FAILED: the fixture project does not configure:\n" + out)
            return 1
        code, out = run(["cmake", "--build", build, "-j2"])
        if code:
            print("FAILED: the fixture project does not build:\n" + out)
            return 1
        junit = os.path.join(build, "junit.xml")
        code, out = run(["ctest", "--output-junit", junit, "--timeout", "120"], cwd=build)
        print(out)
        found = verdicts(junit)
        status = 0
        for test, expected in EXPECTED.items():
            if found.get(test) != expected:
                print(f"FAILED: {test} was counted as {found.get(test, 'absent')}, it {expected}")
                status = 1
        code, listed = run([sys.executable, os.path.join(source, "scripts", "skipped-tests.py"), "fixture", junit])
        print(listed)
        named = {line.strip().split(":")[0] for line in listed.splitlines() if line.startswith("  ")}
        if named != {"Fixture.Skips", "Script.Skips"}:
            print(f"FAILED: scripts/skipped-tests.py lists {sorted(named)} as skips, not the two skips alone")
            status = 1
        if status == 0:
            print("every test was counted as it happened")
        return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
