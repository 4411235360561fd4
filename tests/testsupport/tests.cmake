# The shared test support itself: users and folders removed also after a
# crashed run, the X server of a test's own.
kv_test(test_support_tests DIRS testsupport LIBS platform)

# A test is counted as skipped only when it skipped: a fixture project made
# with tests/support/verdicts.cmake, Skipped.h and tests/scripts/lib.sh, run
# by ctest (tests/testsupport/verdicts_test.py).
kv_script_test(NAME TestSupport.ATestIsCountedAsSkippedOnlyWhenItSkipped
               COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/testsupport/verdicts_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(TestSupport.ATestIsCountedAsSkippedOnlyWhenItSkipped PROPERTIES TIMEOUT 300)
