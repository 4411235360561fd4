# The example definitions of examples/, installed and run with sprocklet
# under a service manager of the test's own (the X11 one on an Xvfb, its
# screen kept in build/screenshots where kv_screen_grab is built).
kv_test(examples_tests DIRS examples LIBS framework)
if(TARGET examples_tests)
  add_dependencies(examples_tests sprocklet scmd)
  target_compile_definitions(examples_tests PRIVATE KV_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  if(TARGET kv_screen_grab)
    add_dependencies(examples_tests kv_screen_grab)
    target_compile_definitions(examples_tests PRIVATE KV_SCREEN_GRAB="$<TARGET_FILE:kv_screen_grab>")
  endif()
endif()
