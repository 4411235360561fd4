# The central server under attack: idle connections and wrong passwords from
# one address, and the 16 MB call, against an administrator's calls and the
# runners' reports. Uses the server tests' helpers (temporary root, scmd, the
# program folder), so it builds with them.
find_package(GTest QUIET)
if(TARGET server_service AND TARGET kv_test_support AND TARGET GTest::gtest)
  add_executable(attack_bench ${CMAKE_CURRENT_SOURCE_DIR}/AttackBench.cpp)
  target_link_libraries(attack_bench PRIVATE server_service remote GTest::gtest kv_test_support)
  target_include_directories(attack_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(attack_bench PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                  KV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
                                                  KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(attack_bench scmd kestrevane sprocklet)
endif()
