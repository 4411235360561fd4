# The binding of the model's run-time operations: a program links the
# runner's set or the neutral set, and a mistake is a link error. Each case
# builds a small program (never part of the ordinary build) and expects the
# linker's complaint. (The good cases are the ordinary build itself: the
# runner's programs and the tests of the model link.)
if(TARGET kv_runner_whole AND TARGET model_norunner)
  set(binding_src ${CMAKE_CURRENT_SOURCE_DIR}/binding/main.cpp)
  add_executable(binding_both EXCLUDE_FROM_ALL ${binding_src})
  target_link_libraries(binding_both PRIVATE kv_runner_whole model_norunner)
  add_executable(binding_neither EXCLUDE_FROM_ALL ${binding_src})
  target_link_libraries(binding_neither PRIVATE model)
  # The runner's archive linked the ordinary way, without the neutral set.
  add_executable(binding_runner_archive EXCLUDE_FROM_ALL ${binding_src})
  target_link_libraries(binding_runner_archive PRIVATE runner)

  set(cases
      "both|multiple definition of|duplicate symbol"
      "neither|undefined reference to|undefined symbol"
      "runner_archive|undefined reference to|undefined symbol")
  foreach(row ${cases})
    string(REPLACE "|" ";" fields "${row}")
    list(POP_FRONT fields case)
    string(JOIN "|" expected ${fields})
    add_test(NAME RunnerBinding.${case}
             COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target binding_${case})
    # The linker's words decide, not the exit status: a compile error must
    # not pass for the expected link error.
    set_tests_properties(RunnerBinding.${case} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${expected}"
                         RESOURCE_LOCK build_tree TIMEOUT 300)
  endforeach()
endif()
