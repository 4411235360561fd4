// Windows of the X display through Xlib and the X-Resource extension.
#include "platform/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pwd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/a11y_internal.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/userdb.h"
#include "platform/process_internal.h"
#include "platform/threadsafety.h"

namespace platform {
namespace {

// Never held while a caller's callback runs or while this code calls its own public functions,
// since those take it themselves. Code that already holds it uses the helpers marked REQUIRES
// instead.
PlainMutex g_mutex;  // guards the connection and the grant counts
Display* g_display GUARDED_BY(g_mutex) = nullptr;
std::string g_displayName GUARDED_BY(g_mutex);
std::map<std::string, int> g_grants GUARDED_BY(g_mutex);
std::map<std::string, bool> g_preexisting GUARDED_BY(g_mutex);  // listed before our first grant

}  // namespace

// Read afresh on each call. A variable set to an empty text counts as unset, and an empty result
// makes Connection open nothing.
std::string InteractiveDisplayName() {
    const char* name = getenv("KESTREVANE_DISPLAY");
    if (!name || !*name) name = getenv("DISPLAY");
    return name ? name : "";
}

namespace {

// Xlib's default handler ends the process on a protocol error such as BadWindow. With this one the
// request merely fails, and the code learns of it from return values.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The connection to the configured display.
Display* Connection() REQUIRES(g_mutex) {
    // The environment may name another display than at the last call; the old connection is then
    // closed and a new one opened. A Display pointer must therefore not be kept after the lock is
    // released.
    std::string wanted = InteractiveDisplayName();
    if (g_display && wanted != g_displayName) {
        XCloseDisplay(g_display);
        g_display = nullptr;
    }
    if (!g_display && !wanted.empty()) {
        static std::once_flag once;
        // XInitThreads has to run before the first connection is opened. The error handler is
        // process-wide, so setting it once is enough for later reconnections.
        std::call_once(once, [] {
            XInitThreads();
            XSetErrorHandler(IgnoreErrors);  // a window may vanish at any time
        });
        g_display = XOpenDisplay(wanted.c_str());
        if (g_display) g_displayName = wanted;
    }
    if (!g_display) SetLastError(ERROR_ACCESS_DENIED);
    return g_display;
}

// The handle is the X window id itself: there is no table to maintain, null matches None, and a
// handle can outlive its window. Handles of accessible controls are not X ids, so a11y::IsControl
// has to be asked before converting one.
Window W(HWND h) { return static_cast<Window>(reinterpret_cast<uintptr_t>(h)); }
HWND H(Window w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }

bool HasProperty(Display* d, Window w, Atom a) {
    int count = 0;
    Atom* props = XListProperties(d, w, &count);
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || props[i] == a;
    if (props) XFree(props);
    return found;
}

// The window of a program under a root child: the child itself when it has
// WM_STATE or has no child that does (no window manager), else that child.
Window ClientOf(Display* d, Window top) {
    Atom state = XInternAtom(d, "WM_STATE", False);
    if (HasProperty(d, top, state)) return top;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = top;
    if (XQueryTree(d, top, &root, &parent, &children, &n)) {
        // A window manager usually wraps the program's window in a frame. If frame 0x40 holds a
        // title bar 0x41 and a window 0x42 with WM_STATE, the result is 0x42. Deeper levels are
        // not searched.
        for (unsigned i = 0; i < n; ++i)
            if (HasProperty(d, children[i], state)) {
                found = children[i];
                break;
            }
        if (children) XFree(children);
    }
    return found;
}

// Gives one entry per child of the root, hidden ones included, in XQueryTree's order, which is
// bottommost first.
std::vector<Window> TopLevel(Display* d) REQUIRES(g_mutex) {
    std::vector<Window> out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) out.push_back(ClientOf(d, children[i]));
        if (children) XFree(children);
    }
    return out;
}

// Appends depth first, each window followed by its own subtree: if 1 has the child 3 and the
// sibling 2, the order is 1, 3, 2. A window that vanishes meanwhile adds no descendants, and the
// walk goes on with its siblings.
void Descendants(Display* d, Window w, std::vector<Window>* out) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
        out->push_back(children[i]);
        Descendants(d, children[i], out);
    }
    if (children) XFree(children);
}

// Asks the server first, which knows the process behind a local connection, then falls back on
// _NET_WM_PID, a property the program writes itself. Returns 0 when neither names a process.
DWORD PidOfWindow(Display* d, Window w) REQUIRES(g_mutex) {
    int event, error;
    if (XResQueryExtension(d, &event, &error)) {
        XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
            DWORD pid = 0;
            for (long i = 0; i < count; ++i)
                if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
                    pid_t p = XResGetClientPid(&values[i]);
                    if (p > 0) pid = static_cast<DWORD>(p);
                }
            XResClientIdsDestroy(count, values);
            if (pid) return pid;
        }
    }
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    DWORD pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success && data) {
        // Xlib hands over format-32 items as longs, 8 bytes each on 64-bit Linux, so reading them
        // as 32-bit integers would be wrong for lists.
        if (items == 1 && format == 32) pid = static_cast<DWORD>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// Cuts the text to size - 1 characters so that the NUL fits: "Notepad" with size 5 copies "Note"
// and returns 4. The first test also keeps size - 1 from going negative and becoming huge as a
// size_t.
int CopyOut(const std::wstring& w, LPWSTR text, int size) {
    if (!text || size <= 0) return 0;
    size_t n = w.size() < static_cast<size_t>(size - 1) ? w.size() : static_cast<size_t>(size - 1);
    wmemcpy(text, w.c_str(), n);
    text[n] = 0;
    return static_cast<int>(n);
}

// A callback that returns FALSE ends the walk, yet the result stays TRUE. The list is a snapshot,
// so a window in it may be gone when its turn comes.
BOOL Walk(const std::vector<Window>& windows, WNDENUMPROC proc, LPARAM param) {
    for (Window w : windows)
        if (!proc(H(w), param)) break;
    return TRUE;
}

// Appends to users without clearing it. Type and value are counted bytes with no NUL promised, so
// the strings are built from their lengths.
bool ListLocalUsers(Display* d, std::vector<std::string>* users) REQUIRES(g_mutex) {
    int n = 0;
    Bool enabled;
    XHostAddress* hosts = XListHosts(d, &n, &enabled);
    for (int i = 0; i < n; ++i) {
        if (hosts[i].family != FamilyServerInterpreted) continue;
        auto* si = reinterpret_cast<XServerInterpretedAddress*>(hosts[i].address);
        if (std::string(si->type, static_cast<size_t>(si->typelength)) == "localuser")
            users->emplace_back(si->value, static_cast<size_t>(si->valuelength));
    }
    if (hosts) XFree(hosts);
    return true;
}

bool ChangeAccess(const char* userName, bool add) REQUIRES(g_mutex) {
    if (!userName || !platform::userdb::UserByName(userName)) {
        SetLastError(ERROR_NO_SUCH_USER);
        return false;
    }
    Display* d = Connection();
    if (!d) return false;
    XHostAddress host{};
    XServerInterpretedAddress si{};
    si.type = const_cast<char*>("localuser");
    si.typelength = 9;
    si.value = const_cast<char*>(userName);
    si.valuelength = static_cast<int>(strlen(userName));
    host.family = FamilyServerInterpreted;
    host.address = reinterpret_cast<char*>(&si);
    host.length = sizeof si;
    if (add)
        XAddHost(d, &host);
    else
        XRemoveHost(d, &host);
    // Adding or removing a host only queues a request. XSync waits until the server has processed
    // it, so a program started right after a grant meets the changed list.
    XSync(d, False);
    return true;
}

}  // namespace

// Only the first grant for a user changes the server's list; later ones raise the count. Two
// grants and two revokes count 1, 2, 1, 0, and the last revoke withdraws the entry unless it was
// listed before the first grant.
bool GrantDesktopAccess(const char* userName) {
    PlainLock lock(g_mutex);
    std::string key = userName ? userName : "";
    int& count = g_grants[key];
    if (count == 0) {
        // The list has to be read before ChangeAccess adds the name. Afterwards the user would
        // seem to have been listed already, and the last revoke would leave the entry in place.
        std::vector<std::string> listed;
        Display* d = Connection();
        if (d) ListLocalUsers(d, &listed);
        bool already = false;
        for (auto& u : listed) already = already || u == key;
        if (!ChangeAccess(userName, true)) {
            // The lookup above created an entry with count 0. Left behind, it would let a revoke
            // without a grant lower it to -1 instead of failing with ERROR_NOT_FOUND.
            g_grants.erase(key);
            return false;
        }
        g_preexisting[key] = already;
    }
    ++count;
    return true;
}

bool RevokeDesktopAccess(const char* userName) {
    PlainLock lock(g_mutex);
    auto it = g_grants.find(userName ? userName : "");
    if (it == g_grants.end()) {
        SetLastError(ERROR_NOT_FOUND);
        return false;
    }
    if (--it->second > 0) return true;  // another program still needs it
    g_grants.erase(it);
    bool keep = g_preexisting[userName];
    g_preexisting.erase(userName);
    if (keep) return true;  // someone else's entry: not ours to withdraw
    return ChangeAccess(userName, false);
}

// Opens the connection if there is none and leaves it open for later calls.
bool DesktopReachable() {
    PlainLock lock(g_mutex);
    return Connection() != nullptr;
}

bool DesktopAccessList(std::vector<std::string>* users) {
    PlainLock lock(g_mutex);
    Display* d = Connection();
    return d && ListLocalUsers(d, users);
}

// Answers from the counts without asking the server. A user who was listed before the first grant
// gives false, however many grants are counted.
bool DesktopAccessGrantedHere(const char* userName) {
    PlainLock lock(g_mutex);
    std::string key = userName ? userName : "";
    auto it = g_grants.find(key);
    return it != g_grants.end() && it->second > 0 && !g_preexisting[key];
}

// The grant counts stay, so later revokes still find them; the next call that needs the display
// connects again.
void CloseDesktopConnection() {
    PlainLock lock(g_mutex);
    if (g_display) XCloseDisplay(g_display);
    g_display = nullptr;
    g_displayName.clear();
}

}  // namespace platform

using namespace platform;

// The GUI objects of a process are the X resources its clients (its
// connections to the display) hold: its windows stand for USER objects,
// its pixmaps, graphic contexts and fonts for GDI objects. The server
// names each client's process through the X-Resource extension.
DWORD GetGuiResources(HANDLE process, DWORD flags) {
    pid_t pid = PidOf(process);
    if (pid <= 0) return 0;
    if (flags != GR_GDIOBJECTS && flags != GR_USEROBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PlainLock lock(g_mutex);
    Display* d = Connection();
    int event, error;
    if (!d || !XResQueryExtension(d, &event, &error)) return 0;
    // Every client with its process (client None asks for all of them).
    XResClientIdSpec all{None, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(d, 1, &all, &count, &ids) != Success) return 0;
    // One process may hold several connections, each a client of its own, and their counts are
    // added: clients with 3 and 2 windows give 5 for GR_USEROBJECTS.
    std::vector<XID> clients;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&ids[i]) == pid)
            clients.push_back(ids[i].spec.client);
    XResClientIdsDestroy(count, ids);
    if (clients.empty()) return 0;
    // Resource types the server has never named are not in use anywhere.
    std::vector<Atom> kinds;
    const char* const user[] = {"WINDOW"};
    const char* const gdi[] = {"PIXMAP", "GC", "FONT"};
    for (const char* name : flags == GR_USEROBJECTS ? std::vector<const char*>(std::begin(user), std::end(user))
                                                    : std::vector<const char*>(std::begin(gdi), std::end(gdi)))
        if (Atom a = XInternAtom(d, name, True); a != None) kinds.push_back(a);
    DWORD total = 0;
    for (XID client : clients) {
        int n = 0;
        XResType* types = nullptr;
        if (!XResQueryClientResources(d, client, &n, &types)) continue;
        for (int i = 0; i < n; ++i)
            for (Atom a : kinds)
                if (types[i].resource_type == a) total += types[i].count;
        if (types) XFree(types);
    }
    return total;
}

// Collects under the lock and calls back after its scope has ended, so the callback may use
// functions such as GetWindowTextW that take g_mutex. The other enumerations keep the same
// pattern.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    std::vector<Window> windows;
    {
        PlainLock lock(g_mutex);
        Display* d = Connection();
        if (!d) return FALSE;
        windows = TopLevel(d);
    }
    return Walk(windows, proc, param);
}

BOOL EnumDesktopWindows(HDESK, WNDENUMPROC proc, LPARAM param) { return EnumWindows(proc, param); }

// The process id stands in for a thread id, as in GetWindowThreadProcessId, so the top-level
// windows of the whole process are visited.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM param) {
    std::vector<Window> mine;
    {
        PlainLock lock(g_mutex);
        Display* d = Connection();
        if (!d) return FALSE;
        for (Window w : TopLevel(d))
            if (PidOfWindow(d, w) == threadId) mine.push_back(w);
    }
    return Walk(mine, proc, param);
}

// A null parent means the root window. The walk then covers the whole tree, frames and inner
// windows included, where EnumWindows gives one window per child of the root.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
    std::vector<Window> all;
    {
        PlainLock lock(g_mutex);
        Display* d = Connection();
        if (!d) return FALSE;
        Descendants(d, parent ? W(parent) : DefaultRootWindow(d), &all);
    }
    return Walk(all, proc, param);
}


// A control is answered for by its dialog's window. The process id is both the result and
// *processId, which is set to 0 on failure.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    if (a11y::IsControl(window)) window = H(a11y::DialogOf(window));
    PlainLock lock(g_mutex);
    Display* d = Connection();
    DWORD pid = d ? PidOfWindow(d, W(window)) : 0;
    if (processId) *processId = pid;
    if (!pid) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return pid;
}

// A control needs both its own entry and its dialog's window to exist. The nested call comes
// before the lock because it takes the lock itself.
BOOL IsWindow(HWND window) {
    if (a11y::IsControl(window)) return a11y::Exists(window) && IsWindow(H(a11y::DialogOf(window)));
    PlainLock lock(g_mutex);
    Display* d = Connection();
    XWindowAttributes a;
    return d && window && XGetWindowAttributes(d, W(window), &a) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int size) {
    if (a11y::IsControl(window)) {
        std::wstring caption;
        if (!a11y::Text(window, &caption)) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        if (text && size > 0) text[0] = 0;
        return CopyOut(caption, text, size);
    }
    std::string title;
    {
        PlainLock lock(g_mutex);
        Display* d = Connection();
        if (!d) return 0;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // The length 4096 counts 32-bit units, so up to 16384 bytes of title are read.
        if (XGetWindowProperty(d, W(window), XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                               XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after,
                               &data) == Success && data) {
            title.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        // Programs that set only the older WM_NAME property get their title from there.
        if (title.empty()) {
            char* name = nullptr;
            if (XFetchName(d, W(window), &name) && name) {
                title = name;
                XFree(name);
            }
        }
    }
    return CopyOut(Utf8ToWide(title), text, size);
}

namespace {
// Whether the window sits directly below the root or is a program's window
// under a window manager's frame.
bool IsTopLevel(Display* d, Window w) REQUIRES(g_mutex) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    return parent == root || HasProperty(d, w, XInternAtom(d, "WM_STATE", False));
}

// A transient window or one whose type is dialog.
bool IsDialog(Display* d, Window w) REQUIRES(g_mutex) {
    Window owner = 0;
    bool dialog = XGetTransientForHint(d, w, &owner) && owner != 0;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success && data) {
        Atom dialogType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        // The property lists types in order of preference, so the dialog type may stand behind
        // another one; the whole list read is searched.
        for (unsigned long i = 0; i < items; ++i)
            if (reinterpret_cast<Atom*>(data)[i] == dialogType) dialog = true;
        XFree(data);
    }
    return dialog;
}

// The children of a window, topmost first.
bool ChildrenTopFirst(Display* d, Window w, std::vector<Window>* out, Window* parentOut = nullptr) REQUIRES(g_mutex) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    // XQueryTree lists the bottommost child first, so the copy runs backwards: 5, 6, 7 becomes 7,
    // 6, 5. The index is unsigned, so i counts from n down to 1 and i - 1 is used.
    for (unsigned i = n; i > 0; --i) out->push_back(children[i - 1]);
    if (children) XFree(children);
    if (parentOut) *parentOut = parent;
    return true;
}

}  // namespace

// The style is composed from the X state on each call: a visible program window gives WS_VISIBLE
// with WS_OVERLAPPEDWINDOW, a visible dialog WS_VISIBLE with WS_POPUP and WS_BORDER, an inner
// window WS_CHILD. Since one of these kinds is always set, 0 means failure.
LONG GetWindowLongW(HWND window, int index) {
    if (index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (a11y::IsControl(window)) {
        if (IsWindow(window)) return static_cast<LONG>(WS_CHILD | (IsWindowVisible(window) ? WS_VISIBLE : 0));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    PlainLock lock(g_mutex);
    Display* d = Connection();
    if (!d) return 0;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, W(window), &attrs)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    uint32_t style = attrs.map_state == IsViewable ? WS_VISIBLE : 0;
    if (!IsTopLevel(d, W(window))) return static_cast<LONG>(style | WS_CHILD);
    style |= IsDialog(d, W(window)) ? (WS_POPUP | WS_BORDER) : WS_OVERLAPPEDWINDOW;
    return static_cast<LONG>(style);
}

// IsViewable requires the ancestors to be mapped too, so a mapped window inside an unmapped frame
// counts as hidden. A control is as visible as its dialog.
BOOL IsWindowVisible(HWND window) {
    if (a11y::IsControl(window)) return a11y::Exists(window) && IsWindowVisible(H(a11y::DialogOf(window)));
    PlainLock lock(g_mutex);
    Display* d = Connection();
    XWindowAttributes attrs;
    return d && window && XGetWindowAttributes(d, W(window), &attrs) && attrs.map_state == IsViewable ? TRUE
                                                                                                      : FALSE;
}

// Measures by fetching the title into a fixed buffer, so a title of more than 4096 characters
// reports 4096.
int GetWindowTextLengthW(HWND window) {
    wchar_t text[4097];
    return GetWindowTextW(window, text, 4097);
}

int GetClassNameW(HWND window, LPWSTR name, int size) {
    if (name && size > 0) name[0] = 0;
    if (a11y::IsControl(window)) {
        std::wstring cls;
        if (!a11y::ClassName(window, &cls)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        SetLastError(0);
        return CopyOut(cls, name, size);
    }
    std::string cls;
    {
        PlainLock lock(g_mutex);
        Display* d = Connection();
        if (!d) return 0;
        XWindowAttributes attrs;
        if (!window || !XGetWindowAttributes(d, W(window), &attrs)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (IsTopLevel(d, W(window))) {
            if (IsDialog(d, W(window))) {
                cls = "#32770";
            } else {
                XClassHint hint{};
                // Xlib allocates the two strings of the hint separately, so both are freed
                // although only the class is used.
                if (XGetClassHint(d, W(window), &hint)) {
                    if (hint.res_class) cls = hint.res_class;
                    if (hint.res_name) XFree(hint.res_name);
                    if (hint.res_class) XFree(hint.res_class);
                }
            }
        }
    }
    // An empty class is a valid answer, for instance for an inner window, so clearing the last
    // error lets a caller tell a result of 0 from a failure.
    SetLastError(0);
    return CopyOut(Utf8ToWide(cls), name, size);
}

// Tries three sources: the first child of a control, the accessible controls of a top-level
// window, then the plain X children. A null window goes straight to the children of the root.
HWND GetTopWindow(HWND window) {
    if (a11y::IsControl(window)) {
        SetLastError(a11y::Exists(window) ? 0 : ERROR_INVALID_WINDOW_HANDLE);
        return a11y::FirstChild(window);
    }
    if (window) {
        // A top-level window whose program exposes its controls: those are
        // its children. Trees of windows that are gone are dropped first.
        bool topLevel = false, busNamed = false;
        DWORD pid = 0;
        {
            PlainLock lock(g_mutex);
            Display* d = Connection();
            if (!d) return nullptr;
            std::vector<Window> gone;
            for (Window dialog : a11y::Dialogs()) {
                XWindowAttributes attrs;
                if (!XGetWindowAttributes(d, dialog, &attrs)) gone.push_back(dialog);
            }
            a11y::Drop(gone);
            topLevel = IsTopLevel(d, W(window));
            if (topLevel) {
                pid = PidOfWindow(d, W(window));
                busNamed = HasProperty(d, DefaultRootWindow(d), XInternAtom(d, "AT_SPI_BUS", False));
            }
        }
        // The lock has been released by now because GetWindowTextW takes it.
        if (topLevel) {
            wchar_t title[4097];
            int length = GetWindowTextW(window, title, 4097);
            HWND first = nullptr;
            // When this succeeds, its answer is final even if first is null; when it fails, the
            // search goes on with the X children.
            if (a11y::FirstControl(W(window), pid, std::wstring(title, static_cast<size_t>(length)), busNamed,
                                   &first)) {
                SetLastError(0);
                return first;
            }
        }
    }
    PlainLock lock(g_mutex);
    Display* d = Connection();
    if (!d) return nullptr;
    std::vector<Window> children;
    if (!ChildrenTopFirst(d, window ? W(window) : DefaultRootWindow(d), &children)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    SetLastError(0);
    return children.empty() ? nullptr : H(children.front());
}

HWND GetWindow(HWND window, UINT command) {
    if (command != GW_HWNDNEXT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (a11y::IsControl(window)) {
        SetLastError(a11y::Exists(window) ? 0 : ERROR_INVALID_WINDOW_HANDLE);
        return a11y::NextSibling(window);
    }
    PlainLock lock(g_mutex);
    Display* d = Connection();
    if (!d) return nullptr;
    std::vector<Window> none, siblings;
    Window parent = 0;
    // The first call is made for the parent it reports; the children it collects in none are not
    // used. The root window has parent 0 and so fails here.
    if (!window || !ChildrenTopFirst(d, W(window), &none, &parent) || !parent ||
        !ChildrenTopFirst(d, parent, &siblings)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    SetLastError(0);
    // Siblings run topmost first, so the next one lies just below: in 7, 6, 5 the window 6 gives
    // 5. The lowest gives null with last error 0, which tells the end of the list from a failure.
    for (size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i] == W(window)) return H(siblings[i + 1]);
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    SetLastError(IsWindow(window) ? 0 : ERROR_INVALID_WINDOW_HANDLE);
    return a11y::IsControl(window) ? a11y::ControlId(window) : 0;
}

namespace {
// Asks the program to close the window if it accepts WM_DELETE_WINDOW, which leaves it free to
// save or prompt; otherwise the window is destroyed outright. TRUE means the request went out, not
// that the window has closed.
BOOL SendClose(HWND window) {
    PlainLock lock(g_mutex);
    Display* d = Connection();
    if (!d) return FALSE;
    XWindowAttributes attrs;
    if (!window || !XGetWindowAttributes(d, W(window), &attrs)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom* list = nullptr;
    int count = 0;
    bool takesDelete = false;
    if (XGetWMProtocols(d, W(window), &list, &count)) {
        for (int i = 0; i < count; ++i) takesDelete = takesDelete || list[i] == del;
        XFree(list);
    }
    if (takesDelete) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = W(window);
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(del);
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask and no propagation, the server delivers the event to the client
        // that created the window.
        XSendEvent(d, W(window), False, NoEventMask, &e);
    } else {
        XDestroyWindow(d, W(window));
    }
    XSync(d, False);
    return TRUE;
}
}  // namespace

namespace {
// The default button of a dialog is pressed by the Return key, typed through
// XTest into the window after it gets the input focus.
BOOL PressDefault(HWND window) {
    PlainLock lock(g_mutex);
    Display* d = Connection();
    if (!d) return FALSE;
    XWindowAttributes attrs;
    if (!window || !XGetWindowAttributes(d, W(window), &attrs)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    int event, error, major, minor;
    KeyCode key = XKeysymToKeycode(d, XK_Return);
    // The window must be viewable because X refuses the focus to others, and the key would then go
    // to whichever window has it. A key code of 0 means the keyboard has no Return key.
    if (!XTestQueryExtension(d, &event, &error, &major, &minor) || !key || attrs.map_state != IsViewable) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    XRaiseWindow(d, W(window));
    XSetInputFocus(d, W(window), RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    // The press needs its release, or the server would regard Return as held down.
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XSync(d, False);
    return TRUE;
}
}  // namespace

// Messages are translated into X or accessibility actions. The low word of wParam is the control
// id: 0x00030065 gives 0x65, or 101. IDOK and IDCANCEL are tested first, so Press gets only other
// ids. The flags and the timeout have no effect.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM, UINT, UINT, ULONG_PTR* result) {
    if (result) *result = 0;
    if (message == WM_CLOSE) return SendClose(window);
    if (message == WM_COMMAND && (wParam & 0xFFFF) == IDOK) return PressDefault(window);
    if (message == WM_COMMAND && (wParam & 0xFFFF) == IDCANCEL) return SendClose(window);
    if (message == WM_COMMAND && !a11y::IsControl(window) && window)
        return a11y::Press(W(window), static_cast<int>(wParam & 0xFFFF));
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

// Nothing is queued: the close request is sent before this returns, just as in
// SendMessageTimeoutW.
BOOL PostMessageW(HWND window, UINT message, WPARAM, LPARAM) {
    if (message != WM_CLOSE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return SendClose(window);
}
