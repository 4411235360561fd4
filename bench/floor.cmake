# The machine's own cost of the runners' report pattern (TLS, once a second
# per client), the floor the 100-service figure of runner_cost.py is read
# against.
find_package(OpenSSL QUIET)
if(TARGET OpenSSL::SSL)
  add_executable(report_floor_bench ${CMAKE_CURRENT_SOURCE_DIR}/ReportFloorBench.cpp)
  target_link_libraries(report_floor_bench PRIVATE OpenSSL::SSL OpenSSL::Crypto)
endif()
