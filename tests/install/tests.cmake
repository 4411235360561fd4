kv_test(install_tests DIRS install LIBS model)
