// The test's X display through Xlib: the program's top-level windows, input
// events through XTest, the wait for a window (a menu, a dialog) to be
// mapped, and the time from a click to the menu it opens. Include it after
// every other header: Xlib's macros would change the names in them.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QRect>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status

namespace frametest {

class XScreen {
public:
    explicit XScreen(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {
        // A window that goes while it is looked at is no error of the test.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        if (m_display) XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    }
    ~XScreen() {
        if (m_display) XCloseDisplay(m_display);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;
    bool ok() const { return m_display != nullptr; }

    // The top-level window whose name holds the text and that is mapped.
    ::Window Find(const std::string& text) {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            char* title = nullptr;
            if (XFetchName(m_display, children[i], &title) && title) {
                if (std::string(title).find(text) != std::string::npos) found = children[i];
                XFree(title);
            }
        }
        if (children) XFree(children);
        return found;
    }
    QRect Geometry(::Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes)) return QRect();
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QRect(x, y, attributes.width, attributes.height);
    }
    void Focus(::Window window) {
        XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
        XSync(m_display, 0);
    }
    void Move(int x, int y) {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, 0);
    }
    void Click(int x, int y) {
        Move(x, y);
        XTestFakeButtonEvent(m_display, 1, 1, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, 0, CurrentTime);
        XSync(m_display, 0);
    }
    void Key(const char* name, bool shift = false) {
        KeyCode shiftCode = XKeysymToKeycode(m_display, XStringToKeysym("Shift_L"));
        KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(name));
        if (shift) XTestFakeKeyEvent(m_display, shiftCode, 1, CurrentTime);
        XTestFakeKeyEvent(m_display, code, 1, CurrentTime);
        XTestFakeKeyEvent(m_display, code, 0, CurrentTime);
        if (shift) XTestFakeKeyEvent(m_display, shiftCode, 0, CurrentTime);
        XSync(m_display, 0);
    }
    // A key with a modifier held ("Control_L", "Shift_L", ...).
    void KeyWith(const char* modifier, const char* name) {
        KeyCode held = XKeysymToKeycode(m_display, XStringToKeysym(modifier));
        KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(name));
        XTestFakeKeyEvent(m_display, held, 1, CurrentTime);
        XTestFakeKeyEvent(m_display, code, 1, CurrentTime);
        XTestFakeKeyEvent(m_display, code, 0, CurrentTime);
        XTestFakeKeyEvent(m_display, held, 0, CurrentTime);
        XSync(m_display, 0);
    }
    // Letters, digits and '-' of a user name or password.
    void Type(const std::string& text) {
        for (char c : text) {
            if (c == '-')
                Key("minus");
            else
                Key(std::string(1, static_cast<char>(tolower(c))).c_str(), isupper(static_cast<unsigned char>(c)));
        }
    }
    // Forgets the window events so far.
    void Drain() {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }
    // Milliseconds until a window (a menu, a dialog) is mapped on the
    // screen, or -1 when none is within the limit.
    int WaitForMap(int limitMs) {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MapNotify)
                    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // How fast the window answers: clicks at the point (a menu title of the
    // menu bar), each timed from the click to the menu's window being mapped
    // (-1: none within 5 s), and closed again with Escape. Up to `tries`
    // clicks; it stops after the first answer under limitMs. A window whose
    // thread waits on a server answers none of them at once; a loaded
    // machine makes single answers late, so one fast answer among a few
    // tells the two apart. The first menu opened is pictured by `shot`.
    template <class Shot>
    std::vector<int> MenuAnswers(int x, int y, int tries, int limitMs, Shot shot) {
        std::vector<int> answers;
        for (int i = 0; i < tries; ++i) {
            Drain();
            Click(x, y);
            int ms = WaitForMap(5000);
            answers.push_back(ms);
            if (i == 0 && ms >= 0) shot();
            Key("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (ms >= 0 && ms < limitMs) break;
        }
        return answers;
    }

private:
    ::Display* m_display;
};

// The fastest answer of MenuAnswers; -1 when none came.
inline int Fastest(const std::vector<int>& answers) {
    int best = -1;
    for (int ms : answers)
        if (ms >= 0 && (best < 0 || ms < best)) best = ms;
    return best;
}

inline std::string Listed(const std::vector<int>& answers) {
    std::string out;
    for (int ms : answers) out += std::to_string(ms) + " ms ";
    return out;
}

}  // namespace frametest
