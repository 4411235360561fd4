# The definition checker's time per megabyte beside TinyXML's and expat's
# parse of the same text, and the install check of large definitions. Built
# where expat's development files are installed, else left out with its
# line (as the fuzz target xml_expat is).
find_package(EXPAT QUIET)
if(NOT EXPAT_FOUND)
  kv_left_out("the definition checker's benchmark xml_check_bench"
              "expat is not installed (scripts/setup.sh --tests installs scripts/packages/tests/fuzz.txt)")
elseif(TARGET model)
  add_executable(xml_check_bench ${CMAKE_CURRENT_SOURCE_DIR}/XmlCheckBench.cpp)
  target_link_libraries(xml_check_bench PRIVATE model net EXPAT::EXPAT)
  # Run once at its smallest size among the tests, so that it cannot rot:
  # the test asks only that it runs to its end (status 0), never a time.
  if(KV_BUILD_TESTS)
    add_test(NAME Bench.TheDefinitionCheckersBenchmarkRunsToItsEnd COMMAND xml_check_bench 1 --smallest)
    set_tests_properties(Bench.TheDefinitionCheckersBenchmarkRunsToItsEnd PROPERTIES TIMEOUT 300 LABELS bench)
  endif()
endif()
