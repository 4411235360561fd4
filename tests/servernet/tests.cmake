kv_test(servernet_tests DIRS servernet LIBS server_net z PROPERTIES LABELS server)

# The app modules of the web server tests: shared objects named "*.app" that
# link the framework statically and export AppLoader alone.
if(TARGET servernet_tests)
  foreach(variant app null_app no_loader)
    string(TOUPPER ${variant} upper)
    add_library(kvtest_${variant} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/servernet/apps/test_app.cpp)
    set_target_properties(kvtest_${variant} PROPERTIES
      PREFIX "" SUFFIX ".app" OUTPUT_NAME test_${variant}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/testapps
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(kvtest_${variant} PRIVATE KV_TEST_${upper})
    target_link_libraries(kvtest_${variant} PRIVATE net framework)
    target_link_options(kvtest_${variant} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    add_dependencies(servernet_tests kvtest_${variant})
  endforeach()
endif()
