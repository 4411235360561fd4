// An X server of the test's own (Xvfb) on a display number it picks itself
// (-displayfd), without TCP, stopped and waited for when the object goes.
// The test names the display to its programs (DISPLAY=Display()).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvtest {

class Xvfb {
public:
    // screen: WIDTHxHEIGHTxDEPTH; more: further arguments of Xvfb. Waits up
    // to 20 s for the display.
    explicit Xvfb(const std::string& screen = "1280x800x24", const std::vector<std::string>& more = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool Ok() const { return !m_display.empty(); }
    const std::string& Display() const { return m_display; }  // ":<number>", empty when it did not start
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_display;
};

}  // namespace kvtest
