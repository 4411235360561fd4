kv_test(net_tests DIRS net LIBS net)
