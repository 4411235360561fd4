# How ctest counts the tests of tests/: a test is skipped only when it
# skipped, never because of what it (or a program it ran) printed.
#
# A test program's test that skips (GTEST_SKIP, with its reason) ends with
# kv_skip_status (tests/support/Skipped.h: only when nothing failed and
# nothing ran to its end); a script skips only through kv_skip
# (tests/scripts/lib.sh), which tests/support/script_verdict.py checks.
# gtest_discover_tests gives every test it adds a SKIP_REGULAR_EXPRESSION on
# "[  SKIPPED ]", which would count a failed test that printed that line (a
# child test program's output, say) as skipped: kv_discover_tests lists the
# tests through tests/support/gtest_add_tests.cmake, which takes it out.
set(kv_skip_status 77)
set(kv_script_verdict ${CMAKE_CURRENT_LIST_DIR}/script_verdict.py)
set(kv_gtest_add_tests ${CMAKE_CURRENT_LIST_DIR}/gtest_add_tests.cmake)

# gtest_discover_tests(TARGET [TEST_PREFIX P] [PROPERTIES ...]) with the
# verdicts above.
function(kv_discover_tests target)
  cmake_parse_arguments(KV "" "TEST_PREFIX" "PROPERTIES" ${ARGN})
  set(prefix)
  if(KV_TEST_PREFIX)
    set(prefix TEST_PREFIX ${KV_TEST_PREFIX})
  endif()
  # The script gtest_discover_tests runs to list the tests (GoogleTest.cmake
  # reads this variable as the call is made).
  set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${kv_gtest_add_tests})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${prefix}
                       PROPERTIES SKIP_RETURN_CODE ${kv_skip_status} ${KV_PROPERTIES})
endfunction()

# add_test(NAME N COMMAND ...) for a script test: run through
# script_verdict.py, skipped only through kv_skip.
function(kv_script_test)
  cmake_parse_arguments(KV "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${KV_NAME} COMMAND /usr/bin/python3 ${kv_script_verdict} ${KV_COMMAND})
  set_tests_properties(${KV_NAME} PROPERTIES SKIP_RETURN_CODE ${kv_skip_status})
  set_property(GLOBAL APPEND PROPERTY KV_SCRIPT_TESTS ${KV_NAME})
endfunction()
