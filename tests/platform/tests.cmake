kv_test(platform_tests DIRS platform LIBS platform)

# The heap's test again with the heap the central server has where jemalloc
# is installed (not under a sanitizer, which brings its own).
find_library(KV_JEMALLOC_LIBRARY NAMES jemalloc)
if(KV_JEMALLOC_LIBRARY AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_executable(platform_jemalloc_heap_tests ${CMAKE_CURRENT_SOURCE_DIR}/platform/HeapTest.cpp
                                              ${CMAKE_CURRENT_SOURCE_DIR}/support/TestMain.cpp)
  target_link_libraries(platform_jemalloc_heap_tests PRIVATE platform kv_test_support GTest::gtest
                                                             ${KV_JEMALLOC_LIBRARY})
  target_compile_definitions(platform_jemalloc_heap_tests PRIVATE KV_TEST_JEMALLOC=1
                                                                  KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                                                  KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  kv_discover_tests(platform_jemalloc_heap_tests PROPERTIES TIMEOUT ${KV_TEST_TIMEOUT})
endif()
