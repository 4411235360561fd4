// Waiting in a test: polls a condition until it holds or the deadline passes.
// Every wait of a test has a deadline; none relies on a fixed sleep. Tests
// include tests/support/Wait.h and call WaitFor; the support headers that
// tests with a WaitFor of their own also include (the GUI's processes Qt's
// events) call kvtest::WaitFor from here.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kvtest {

// True as soon as the condition holds; false when it still fails after ms
// milliseconds. It is checked every stepMs milliseconds and once more at the
// deadline.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 15000, int stepMs = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return condition();
}

}  // namespace kvtest
