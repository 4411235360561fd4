# Crash to restart: a supervised program is killed and the time until its
# replacement runs is measured, beside another supervisor doing the same.
if(TARGET runner)
  add_executable(restart_bench_child ${CMAKE_CURRENT_SOURCE_DIR}/restart_child.cpp)
  # The child maps no C++ library of its own: its start (the same for both
  # supervisors) is then little more than the system's, and the figures show
  # the supervisors' own part.
  target_link_options(restart_bench_child PRIVATE -static-libstdc++ -static-libgcc)
  add_executable(restart_bench ${CMAKE_CURRENT_SOURCE_DIR}/RestartBench.cpp)
  target_link_libraries(restart_bench PRIVATE runner remote model net framework)
  add_dependencies(restart_bench restart_bench_child)
endif()
