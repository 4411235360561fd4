// A private Xvfb for one test, and a look at its access list.
#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "tests/process/ProcessSupport.h"
#include "tests/support/Xvfb.h"

// One Xvfb on a display number it picks itself, stopped at the end. DISPLAY
// names it for the test's life (KESTREVANE_DISPLAY is cleared meanwhile).
class XvfbDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        Save("DISPLAY", &m_oldDisplay, &m_hadDisplay);
        Save("KESTREVANE_DISPLAY", &m_oldSetting, &m_hadSetting);
        unsetenv("KESTREVANE_DISPLAY");
        m_server.emplace("640x480x24", std::vector<std::string>{"-noreset"});
        ASSERT_TRUE(m_server->Ok()) << "Xvfb could not start";
        m_display = m_server->Display();
        setenv("DISPLAY", m_display.c_str(), 1);
        platform::CloseDesktopConnection();
    }
    void TearDown() override {
        platform::CloseDesktopConnection();
        Restore("DISPLAY", m_oldDisplay, m_hadDisplay);
        Restore("KESTREVANE_DISPLAY", m_oldSetting, m_hadSetting);
        m_server.reset();  // ends Xvfb and waits for it
    }
    static void Save(const char* name, std::string* value, bool* had) {
        const char* v = getenv(name);
        *had = v != nullptr;
        if (v) *value = v;
    }
    static void Restore(const char* name, const std::string& value, bool had) {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }

    std::optional<kvtest::Xvfb> m_server;
    std::string m_display;
    std::string m_oldDisplay, m_oldSetting;
    bool m_hadDisplay = false, m_hadSetting = false;
};

// Whether the display's access list names the local user.
inline bool Listed(const char* user) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int n = 0;
    Bool enabled;
    XHostAddress* hosts = XListHosts(d, &n, &enabled);
    bool found = false;
    for (int i = 0; i < n; ++i) {
        if (hosts[i].family != FamilyServerInterpreted) continue;
        auto* si = reinterpret_cast<XServerInterpretedAddress*>(hosts[i].address);
        found = found || (std::string(si->type, si->typelength) == "localuser" &&
                          std::string(si->value, si->valuelength) == user);
    }
    if (hosts) XFree(hosts);
    XCloseDisplay(d);
    return found;
}

// Adds or removes the user's entry through a connection of its own, as
// another program would.
inline void ChangeListedElsewhere(const char* user, bool add) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XServerInterpretedAddress si{};
    si.type = const_cast<char*>("localuser");
    si.typelength = 9;
    si.value = const_cast<char*>(user);
    si.valuelength = static_cast<int>(strlen(user));
    XHostAddress host{};
    host.family = FamilyServerInterpreted;
    host.address = reinterpret_cast<char*>(&si);
    host.length = sizeof si;
    if (add)
        XAddHost(d, &host);
    else
        XRemoveHost(d, &host);
    XSync(d, False);
    XCloseDisplay(d);
}
