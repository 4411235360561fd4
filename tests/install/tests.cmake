kv_test(install_tests DIRS install LIBS model)
# The tests run the service manager and use the test service as a stand-in
# program for a service they stop.
if(TARGET install_tests)
  add_dependencies(install_tests scmd kv_test_service)
endif()
