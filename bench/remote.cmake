# The memory other computers' tables take in the central server, at their
# highest and after they go. Uses the server tests' helpers (temporary root,
# scmd, the program folder, the other computer), so it builds with them.
find_package(GTest QUIET)
if(TARGET server_service AND TARGET kv_test_support AND TARGET GTest::gtest)
  add_executable(remote_tables_bench ${CMAKE_CURRENT_SOURCE_DIR}/RemoteTablesBench.cpp)
  target_link_libraries(remote_tables_bench PRIVATE server_service remote GTest::gtest kv_test_support)
  target_include_directories(remote_tables_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(remote_tables_bench PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                         KV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
                                                         KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(remote_tables_bench scmd kestrevane)
endif()
