kv_test(platform_tests DIRS platform LIBS platform)
