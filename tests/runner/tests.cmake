kv_test(runner_tests DIRS runner LIBS runner remote model net framework)
add_executable(runner_child ${CMAKE_CURRENT_SOURCE_DIR}/runner/helper/runner_child.cpp)
if(TARGET runner_tests)
  add_dependencies(runner_tests runner_child)
endif()
# The program tests run the sprocklet program under a service manager.
if(TARGET runner_tests AND TARGET sprocklet)
  add_dependencies(runner_tests sprocklet scmd)
endif()
