# Read by ctest after the list of server_tests' tests (TEST_INCLUDE_FILES of
# tests/server/tests.cmake). The logon tests check passwords by the hundred
# (the flood of 128 addresses of another computer, the capped checks of 40),
# each check tens of milliseconds of a core; their waits follow the server's
# answers, so at nice 10 beside a load of 35-70 they take several times as
# long as alone (ManyAddresses... 209 s at a load of 38): their limit is
# three times that of a test of tests/.
foreach(kv_test_name IN LISTS server_tests_TESTS)
  if(kv_test_name MATCHES "^Logon(FromAnotherComputer)?Test[.]")
    set_tests_properties(${kv_test_name} PROPERTIES TIMEOUT @KV_LOGON_TEST_TIMEOUT@)
  endif()
endforeach()
