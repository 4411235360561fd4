# Throughput of a program's standard output copied into a rotating, zipped
# file, beside another supervisor's capture of the same program.
if(TARGET runner)
  add_executable(output_bench_writer ${CMAKE_CURRENT_SOURCE_DIR}/output_writer.cpp)
  add_executable(output_bench ${CMAKE_CURRENT_SOURCE_DIR}/OutputBench.cpp)
  target_link_libraries(output_bench PRIVATE runner model net framework)
  add_dependencies(output_bench output_bench_writer)
endif()
