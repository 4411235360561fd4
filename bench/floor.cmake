# The machine's own cost of the runners' report pattern (TLS, once a second
# per client), the floor the 100-service figure of runner_cost.py is read
# against; with --tinyxml, the same with each report parsed by TinyXML as
# the central server parses it (the report written by the net library).
find_package(OpenSSL QUIET)
if(TARGET OpenSSL::SSL AND TARGET net)
  add_executable(report_floor_bench ${CMAKE_CURRENT_SOURCE_DIR}/ReportFloorBench.cpp)
  target_link_libraries(report_floor_bench PRIVATE net OpenSSL::SSL OpenSSL::Crypto ${TINYXML_LIB})
endif()
if(TARGET report_floor_bench AND KV_BUILD_TESTS)
  # Run once at its smallest with the reports parsed, so that it cannot rot:
  # the test asks only that every report was read as one (status 0), never a
  # time.
  add_test(NAME Bench.TheReportFloorRunsToItsEndWithEachReportParsed COMMAND report_floor_bench 3 1 --tinyxml)
  set_tests_properties(Bench.TheReportFloorRunsToItsEndWithEachReportParsed PROPERTIES TIMEOUT 120 LABELS bench)
endif()
