kv_test(model_tests DIRS model LIBS model)
