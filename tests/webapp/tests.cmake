# A browser's whole scenario takes minutes on a busy machine (about 140 s at
# a load of 25, past 300 s with every processor busy besides): the deadline
# against a hang is three times the usual one.
math(EXPR kv_webapp_timeout "${KV_TEST_TIMEOUT} * 3")
kv_test(webapp_tests DIRS webapp LIBS webapp server_service PROPERTIES TIMEOUT ${kv_webapp_timeout})
# The tests load the module, copy it and its pages beside a server of their
# own, and run the service manager, the server and runner programs.
if(TARGET webapp_tests)
  add_dependencies(webapp_tests services_app scmd kestrevane sprocklet)
endif()
if(TARGET webapp_tests)
  target_compile_definitions(webapp_tests PRIVATE KV_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
