// Code that a test runs in a fresh copy of its own test program: the test
// starts /proc/self/exe with KV_TEST_CHILD=<name> in the environment, and the
// program's main runs the child body of that name instead of the tests.
//
//   KV_TEST_CHILD(PrintsBeforeOpen) { ...; return 0; }
#pragma once

#include <map>
#include <string>

namespace kvtest {

using ChildBody = int (*)();

inline std::map<std::string, ChildBody>& ChildBodies() {
    static std::map<std::string, ChildBody> bodies;
    return bodies;
}

struct ChildRegistration {
    ChildRegistration(const char* name, ChildBody body) { ChildBodies()[name] = body; }
};

}  // namespace kvtest

#define KV_TEST_CHILD(name)                                                            \
    static int KvTestChild_##name();                                                   \
    static ::kvtest::ChildRegistration kvTestChildRegistration_##name(#name, &KvTestChild_##name); \
    static int KvTestChild_##name()
