kv_test(runner_tests DIRS runner LIBS kv_runner_whole model net framework)
# The program tests run the sprocklet program under a service manager.
if(TARGET runner_tests AND TARGET sprocklet)
  add_dependencies(runner_tests sprocklet scmd)
endif()
