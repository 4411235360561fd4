kv_test(xmlrpc_tests DIRS xmlrpc LIBS remote)
