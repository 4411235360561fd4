kv_test(platform_tests DIRS platform LIBS platform)

# The heap's test again with the heap the central server has where it can
# be had (platform/heap.cmake), with the server's settings.
if(TARGET kv_jemalloc_heap)
  add_executable(platform_jemalloc_heap_tests ${CMAKE_CURRENT_SOURCE_DIR}/platform/HeapTest.cpp
                                              ${CMAKE_CURRENT_SOURCE_DIR}/support/TestMain.cpp)
  target_link_libraries(platform_jemalloc_heap_tests PRIVATE platform kv_test_support GTest::gtest kv_jemalloc_heap)
  target_compile_definitions(platform_jemalloc_heap_tests PRIVATE KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                                                  KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  kv_discover_tests(platform_jemalloc_heap_tests TEST_PREFIX "Jemalloc." PROPERTIES TIMEOUT ${KV_TEST_TIMEOUT})
endif()
