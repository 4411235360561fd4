# The cost of the central server's periodic load of the service list (every
# definition read again) against enumerating only, and of a status refresh.
# Uses the server tests' helpers (temporary root, scmd, the program folder).
find_package(GTest QUIET)
if(TARGET server_service AND TARGET kv_test_support AND TARGET GTest::gtest)
  add_executable(registry_load_bench ${CMAKE_CURRENT_SOURCE_DIR}/RegistryLoadBench.cpp)
  target_link_libraries(registry_load_bench PRIVATE server_service remote GTest::gtest kv_test_support)
  target_include_directories(registry_load_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(registry_load_bench PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                         KV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests")
  add_dependencies(registry_load_bench scmd kestrevane sprocklet kv_test_service)
endif()

# The cost of one change of the machine's registry with its publication.
if(TARGET platform AND TARGET kv_test_support)
  add_executable(registry_publish_bench ${CMAKE_CURRENT_SOURCE_DIR}/RegistryPublishBench.cpp)
  target_link_libraries(registry_publish_bench PRIVATE platform kv_test_support)
  target_include_directories(registry_publish_bench PRIVATE ${CMAKE_SOURCE_DIR})
endif()
