kv_test(servernet_tests DIRS servernet LIBS server_net)
