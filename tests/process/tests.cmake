add_executable(process_helper ${CMAKE_CURRENT_SOURCE_DIR}/process/helper/process_helper.cpp)
kv_test(process_tests DIRS process LIBS platform)
if(TARGET process_tests)
  add_dependencies(process_tests process_helper)
endif()
# The framework classes over processes need the version query and thread
# suspension, which other parts of the framework provide.
if(EXISTS ${CMAKE_SOURCE_DIR}/Framework/Version.cpp AND EXISTS ${CMAKE_SOURCE_DIR}/platform/threads.cpp)
  kv_test(process_framework_tests DIRS process/framework LIBS framework)
  if(TARGET process_framework_tests)
    add_dependencies(process_framework_tests process_helper)
  endif()
endif()
