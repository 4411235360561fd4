// A program with GUI objects for the process tests:
//   gui_objects WINDOWS PIXMAPS GCS FONTS
// opens the display named by DISPLAY, makes that many windows (mapped),
// pixmaps, graphic contexts and fonts, prints "ready" and waits. SIGUSR1
// frees them all and closes the connection ("freed"); SIGTERM ends it.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
volatile sig_atomic_t g_free = 0;
void OnFree(int) { g_free = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    signal(SIGUSR1, OnFree);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    Window root = DefaultRootWindow(d);
    std::vector<Window> windows;
    std::vector<Pixmap> pixmaps;
    std::vector<GC> gcs;
    std::vector<Font> fonts;
    for (int i = 0; i < atoi(argv[1]); ++i) {
        windows.push_back(XCreateSimpleWindow(d, root, 10 * i, 10 * i, 100, 80, 1, 0, 0xFFFFFF));
        XMapWindow(d, windows.back());
    }
    for (int i = 0; i < atoi(argv[2]); ++i) pixmaps.push_back(XCreatePixmap(d, root, 16, 16, DefaultDepth(d, 0)));
    for (int i = 0; i < atoi(argv[3]); ++i) gcs.push_back(XCreateGC(d, root, 0, nullptr));
    for (int i = 0; i < atoi(argv[4]); ++i) fonts.push_back(XLoadFont(d, "fixed"));
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    while (!g_free) pause();
    for (Window w : windows) XDestroyWindow(d, w);
    for (Pixmap p : pixmaps) XFreePixmap(d, p);
    for (GC g : gcs) XFreeGC(d, g);
    for (Font f : fonts) XUnloadFont(d, f);
    XCloseDisplay(d);
    printf("freed\n");
    fflush(stdout);
    for (;;) pause();
}
