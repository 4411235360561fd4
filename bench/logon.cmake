# Refused password logons: an unknown user beside a known user's wrong
# password, and PAM alone for the unknown user, in the same run.
if(TARGET platform AND TARGET kv_test_support)
  add_executable(logon_timing_bench ${CMAKE_CURRENT_SOURCE_DIR}/LogonTimingBench.cpp)
  target_link_libraries(logon_timing_bench PRIVATE platform kv_test_support)
endif()
