# The definition checker's time per megabyte beside TinyXML's and expat's
# parse of the same text, and the install check of large definitions. Built
# where expat's development files are installed (fuzz/CMakeLists.txt says
# when they are not).
find_package(EXPAT QUIET)
if(EXPAT_FOUND AND TARGET model)
  add_executable(xml_check_bench ${CMAKE_CURRENT_SOURCE_DIR}/XmlCheckBench.cpp)
  target_link_libraries(xml_check_bench PRIVATE model EXPAT::EXPAT)
endif()
