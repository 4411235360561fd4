# The central server under load: 100 runner services reporting, clients
# listing them over HTTPS, idle and slow connections; beside supervisord in
# the same run. Uses the server tests' helpers (temporary root, scmd, the
# program folder), so it builds with them.
find_package(GTest QUIET)
find_package(OpenSSL QUIET)
if(TARGET server_service AND TARGET kv_test_support AND TARGET GTest::gtest AND TARGET OpenSSL::SSL)
  add_executable(server_load_bench ${CMAKE_CURRENT_SOURCE_DIR}/ServerLoadBench.cpp)
  target_link_libraries(server_load_bench PRIVATE server_service remote GTest::gtest OpenSSL::SSL kv_test_support z)
  target_include_directories(server_load_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(server_load_bench PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                       KV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
                                                       KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(server_load_bench scmd kestrevane sprocklet)
endif()
