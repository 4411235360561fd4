# The administrator's listing while a service's program floods the server
# with report connections, against the same listing on the quiet server.
# Uses the server tests' helpers (temporary root, scmd, the program folder),
# so it builds with them.
find_package(GTest QUIET)
if(TARGET server_service AND TARGET kv_test_support AND TARGET GTest::gtest)
  add_executable(report_flood_bench ${CMAKE_CURRENT_SOURCE_DIR}/ReportFloodBench.cpp)
  target_link_libraries(report_flood_bench PRIVATE server_service remote GTest::gtest kv_test_support)
  target_include_directories(report_flood_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(report_flood_bench PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                        KV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
                                                        KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(report_flood_bench scmd kestrevane sprocklet)
endif()
