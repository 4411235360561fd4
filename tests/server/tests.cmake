# The desktop application's logon against the server (LogonTest) runs where
# the desktop application's library is built.
set(kv_server_test_libs server_service)
if(TARGET gui_shell_core)
  list(APPEND kv_server_test_libs gui_shell_core)
endif()
kv_test(server_tests DIRS server LIBS ${kv_server_test_libs} PROPERTIES LABELS server)
# The tests run the service manager, the server and runner programs (copied
# into folders of their own) and the test service as an ordinary service.
if(TARGET server_tests)
  add_dependencies(server_tests scmd kestrevane sprocklet kv_test_service)
  if(TARGET gui_shell_core)
    target_compile_definitions(server_tests PRIVATE KV_TEST_DESKTOP_LOGON)
  endif()
endif()
# The logon tests' limit fits their work (tests/server/logon_timeouts.cmake),
# read after the discovered list of tests.
if(TARGET server_tests)
  math(EXPR KV_LOGON_TEST_TIMEOUT "${KV_TEST_TIMEOUT} * 3")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/server/logon_timeouts.cmake
                 ${CMAKE_CURRENT_BINARY_DIR}/server_logon_timeouts.cmake @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/server_logon_timeouts.cmake)
endif()
