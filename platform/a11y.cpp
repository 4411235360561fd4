// Controls of dialogs read from the accessibility bus with libatspi.
#include "platform/a11y_internal.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/process_internal.h"
#include "platform/threadsafety.h"

#include <atspi/atspi.h>

namespace platform {
namespace a11y {
namespace {

// A control handle: marker bit, dialog window (X ids use 29 bits), index.
constexpr uintptr_t kMarker = uintptr_t(1) << 62;
// The low bits hold index + 1, at most kMaxNodes (4096), so 16 bits are enough; a node limit past
// 65535 would spill into the window's bits.
constexpr int kIndexBits = 16;
// Limits on what one dialog's tree may hold, and on one bus call.
constexpr size_t kMaxNodes = 4096;
// The window's own children are depth 0, so 65 levels are read before the recursion in AddChildren
// stops.
constexpr int kMaxDepth = 64;
constexpr int kCallTimeoutMs = 1000;
// Command ids of buttons start here, above the standard command ids.
constexpr int kFirstButtonId = 100;

enum Kind { kOther, kButton, kStatic };

// Links are indices, not pointers, because the nodes move when the vector grows. Copying a Node
// takes no further reference and there is no destructor, so Release has to give the reference
// back.
struct Node {
    AtspiAccessible* accessible = nullptr;  // one reference held
    int firstChild = -1;
    int next = -1;
    Kind kind = kOther;
    std::wstring text;
};

struct Tree {
    std::vector<Node> nodes;
    int first = -1;
};

// Held across bus calls, so reading the tree of a slow program makes the other callers wait.
// IsControl and DialogOf take no lock, as Find and FirstChild call them while it is held.
PlainMutex g_lock;  // guards the bus and the trees
bool g_ready GUARDED_BY(g_lock) = false;
std::map<Window, Tree> g_trees GUARDED_BY(g_lock);

// Stores index + 1, so low bits of zero name no node. Window 0x400003 with index 4 gives the
// marker bit plus 0x4000030005.
HWND Handle(Window dialog, int index) {
    return reinterpret_cast<HWND>(kMarker | (static_cast<uintptr_t>(dialog) << kIndexBits) |
                                  static_cast<uintptr_t>(index + 1));
}

// Leaves an empty tree that can be filled again; the entry in g_trees stays.
void Release(Tree& tree) {
    for (Node& node : tree.nodes)
        if (node.accessible) g_object_unref(node.accessible);
    tree.nodes.clear();
    tree.first = -1;
}

// The node of a control handle, or null.
Node* Find(HWND control) REQUIRES(g_lock) {
    if (!IsControl(control)) return nullptr;
    uintptr_t raw = reinterpret_cast<uintptr_t>(control) & ~kMarker;
    auto it = g_trees.find(static_cast<Window>(raw >> kIndexBits));
    if (it == g_trees.end()) return nullptr;
    size_t index = (raw & ((uintptr_t(1) << kIndexBits) - 1));
    if (index == 0 || index > it->second.nodes.size()) return nullptr;
    // The handle names a place, not an object: once the dialog is read again, the same handle
    // gives whatever node now has that index. The pointer holds good until the tree is refilled or
    // dropped, so use it under the lock.
    return &it->second.nodes[index - 1];
}

std::wstring NameOf(AtspiAccessible* accessible) {
    // No error is collected: a failed call gives null, which reads as an empty name, and g_free
    // accepts null.
    gchar* name = atspi_accessible_get_name(accessible, nullptr);
    std::wstring text = name ? Utf8ToWide(std::string(name)) : std::wstring();
    g_free(name);
    return text;
}

// Connects to the bus once.
bool Ready(bool displayNamesBus) REQUIRES(g_lock) {
    // Success alone is remembered, so a call that found no bus is tried afresh next time.
    if (g_ready) return true;
    const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!displayNamesBus && !(session && *session)) return false;
    if (atspi_init() < 0) return false;
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    g_ready = true;
    return true;
}

// The accessible of the program's window with that title (a new
// reference), or null.
AtspiAccessible* FindWindow(DWORD pid, const std::wstring& title) REQUIRES(g_lock) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint a = 0; a < apps && !found; ++a) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
        if (!app) continue;
        if (static_cast<DWORD>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            gint windows = atspi_accessible_get_child_count(app, nullptr);
            AtspiAccessible* only = nullptr;
            for (gint w = 0; w < windows && !found; ++w) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                if (!window) continue;
                if (NameOf(window) == title) {
                    // The reference passes to the caller, so this path skips the unref below;
                    // setting found also ends both loops.
                    found = window;
                    continue;
                }
                // The single window of a program is kept as a fallback when its accessible name
                // differs from the X title. With several windows the title has to match, since a
                // guess could pick the wrong dialog.
                if (windows == 1) only = window;
                else g_object_unref(window);
            }
            if (!found) found = only;
            else if (only) g_object_unref(only);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// Appends the children of parent (an accessible whose node, when it has
// one, is parentIndex) to the tree; returns the index of the first, -1 when
// none.
int AddChildren(Tree& tree, AtspiAccessible* parent, int depth) REQUIRES(g_lock) {
    if (depth > kMaxDepth) return -1;
    gint count = atspi_accessible_get_child_count(parent, nullptr);
    int first = -1, previous = -1;
    // The node limit counts the whole tree, not one parent's children. A failed count is -1, which
    // runs no pass.
    for (gint i = 0; i < count && tree.nodes.size() < kMaxNodes; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, i, nullptr);
        // A child that cannot be fetched takes no index; its neighbours are linked to each other
        // across the gap.
        if (!child) continue;
        int index = static_cast<int>(tree.nodes.size());
        Node node;
        node.accessible = child;
        AtspiRole role = atspi_accessible_get_role(child, nullptr);
        if (role == ATSPI_ROLE_PUSH_BUTTON) node.kind = kButton;
        if (role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC) node.kind = kStatic;
        node.text = NameOf(child);
        // The node goes in before its descendants, so the tree is in document order and the index
        // taken above is the right one.
        tree.nodes.push_back(node);
        if (previous >= 0) tree.nodes[static_cast<size_t>(previous)].next = index;
        else first = index;
        previous = index;
        // Kept in a local first: the recursion appends nodes and may move the vector, so a
        // reference to this node taken before the call would dangle.
        int grandChild = AddChildren(tree, child, depth + 1);
        tree.nodes[static_cast<size_t>(index)].firstChild = grandChild;
    }
    return first;
}

}  // namespace

// X ids end far below bit 62, so a real window or a null handle does not test as a control.
bool IsControl(HWND window) { return (reinterpret_cast<uintptr_t>(window) & kMarker) != 0; }

Window DialogOf(HWND control) {
    return static_cast<Window>((reinterpret_cast<uintptr_t>(control) & ~kMarker) >> kIndexBits);
}

bool FirstControl(Window dialog, DWORD pid, const std::wstring& title, bool displayNamesBus, HWND* first) {
    PlainLock lock(g_lock);
    if (!pid || !Ready(displayNamesBus)) return false;
    AtspiAccessible* window = FindWindow(pid, title);
    if (!window) return false;
    auto it = g_trees.find(dialog);
    // The old tree is given up after the window was found, so a failed lookup leaves earlier
    // handles working.
    if (it != g_trees.end()) Release(it->second);
    Tree& tree = g_trees[dialog];
    // The window itself gets no node; its children form the top level.
    tree.first = AddChildren(tree, window, 0);
    // The nodes hold references of their own, so the window's is no longer needed.
    g_object_unref(window);
    *first = tree.first >= 0 ? Handle(dialog, tree.first) : nullptr;
    return true;
}

HWND FirstChild(HWND control) {
    PlainLock lock(g_lock);
    Node* node = Find(control);
    return node && node->firstChild >= 0 ? Handle(DialogOf(control), node->firstChild) : nullptr;
}

HWND NextSibling(HWND control) {
    PlainLock lock(g_lock);
    Node* node = Find(control);
    return node && node->next >= 0 ? Handle(DialogOf(control), node->next) : nullptr;
}

bool Exists(HWND control) {
    PlainLock lock(g_lock);
    return Find(control) != nullptr;
}

bool ClassName(HWND control, std::wstring* name) {
    PlainLock lock(g_lock);
    Node* node = Find(control);
    if (!node) return false;
    *name = node->kind == kButton ? L"Button" : node->kind == kStatic ? L"Static" : L"";
    return true;
}

bool Text(HWND control, std::wstring* text) {
    PlainLock lock(g_lock);
    Node* node = Find(control);
    if (!node) return false;
    *text = node->text;
    return true;
}

// The id follows from the place in the tree: a button at index 4 has low bits 5 and gets id 104.
// It may therefore change when the dialog is read again.
int ControlId(HWND control) {
    PlainLock lock(g_lock);
    Node* node = Find(control);
    if (!node || node->kind != kButton) return 0;
    uintptr_t raw = reinterpret_cast<uintptr_t>(control) & ((uintptr_t(1) << kIndexBits) - 1);
    return kFirstButtonId + static_cast<int>(raw) - 1;
}

bool Press(Window dialog, int id) {
    PlainLock lock(g_lock);
    // Undoes ControlId: id 104 is index 4. Ids below 100 are the standard commands and match no
    // button.
    Node* node = id >= kFirstButtonId ? Find(Handle(dialog, id - kFirstButtonId)) : nullptr;
    if (!node || node->kind != kButton) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    AtspiAction* action = atspi_accessible_get_action_iface(node->accessible);
    // Action 0 is the first one the control offers. Having no action interface and a refused
    // action both end as ERROR_NOT_SUPPORTED.
    bool done = action && atspi_action_do_action(action, 0, nullptr);
    if (action) g_object_unref(action);
    if (!done) SetLastError(ERROR_NOT_SUPPORTED);
    return done;
}

std::vector<Window> Dialogs() {
    PlainLock lock(g_lock);
    std::vector<Window> dialogs;
    for (auto& entry : g_trees) dialogs.push_back(entry.first);
    return dialogs;
}

void Drop(const std::vector<Window>& dialogs) {
    PlainLock lock(g_lock);
    for (Window dialog : dialogs) {
        auto it = g_trees.find(dialog);
        // A dialog may have been dropped since the caller took its list from Dialogs, so an
        // unknown window is skipped.
        if (it == g_trees.end()) continue;
        // Must come before the erase, which would lose the pointers without giving back their
        // references.
        Release(it->second);
        g_trees.erase(it);
    }
}

}  // namespace a11y
}  // namespace platform
