kv_test(server_tests DIRS server LIBS server_service gui_shell_core PROPERTIES LABELS server)
# The tests run the service manager, the server and runner programs (copied
# into folders of their own) and the test service as an ordinary service.
if(TARGET server_tests)
  add_dependencies(server_tests scmd kestrevane sprocklet kv_test_service)
endif()
