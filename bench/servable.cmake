# The reply filter's scan of a listing's reply beside the scan it replaced
# and memchr over the same bytes.
if(TARGET server_net)
  add_executable(servable_xml_bench ${CMAKE_CURRENT_SOURCE_DIR}/ServableXmlBench.cpp)
  target_link_libraries(servable_xml_bench PRIVATE server_net)
  # Run once at its smallest size among the tests, so that it cannot rot:
  # the test asks only that the two scans agree (status 0), never a time.
  if(KV_BUILD_TESTS)
    add_test(NAME Bench.TheReplyFiltersBenchmarkRunsToItsEnd COMMAND servable_xml_bench --smallest)
    set_tests_properties(Bench.TheReplyFiltersBenchmarkRunsToItsEnd PROPERTIES TIMEOUT 300 LABELS bench)
  endif()
endif()
