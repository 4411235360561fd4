kv_test(framework_tests DIRS framework LIBS framework)
