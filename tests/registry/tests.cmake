kv_test(registry_tests DIRS registry LIBS framework)
