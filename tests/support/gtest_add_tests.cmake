# The list of a test program's tests for ctest (run in script mode after the
# program is built, by kv_discover_tests of tests/support/verdicts.cmake):
# CMake's own GoogleTestAddTests.cmake writes it, and the
# SKIP_REGULAR_EXPRESSION on "[  SKIPPED ]" it gives every test is taken out
# again, so that only the program's status (kv_skip_status) counts a test as
# skipped, never a line it or a child program printed. A CMake that writes
# that property otherwise stops the build here, rather than count a failed
# test as skipped.
include(${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake)
file(READ "${CTEST_FILE}" kv_tests)
string(REPLACE [===[SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]===] "" kv_tests "${kv_tests}")
if(kv_tests MATCHES "SKIP_REGULAR_EXPRESSION")
  message(FATAL_ERROR "${CTEST_FILE} still gives its tests a SKIP_REGULAR_EXPRESSION "
                      "(tests/support/gtest_add_tests.cmake knows another CMake's)")
endif()
file(WRITE "${CTEST_FILE}" "${kv_tests}")
