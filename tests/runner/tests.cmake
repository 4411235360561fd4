kv_test(runner_tests DIRS runner LIBS kv_runner_whole model net framework)
