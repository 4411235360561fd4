# The shared test support itself: users and folders removed also after a
# crashed run, the X server of a test's own.
kv_test(test_support_tests DIRS testsupport LIBS platform)
