// The interactive desktop: windows of the configured X display (DISPLAY)
// through Xlib. A window handle is the X window id. The owning process of a
// window comes from the X-Resource extension (its client's pid), else from
// _NET_WM_PID; its title from _NET_WM_NAME, else WM_NAME. WM_CLOSE is the
// window manager's delete request (WM_DELETE_WINDOW). Access grants for a
// user are entries "SI:localuser:<name>" of the display's access list.
//
// Thread safety: every function may be called from any thread; the one
// display connection of the process is used under a lock. Enumeration
// callbacks run without that lock held, so they may call these functions.
#pragma once

#include "platform/types.h"

struct HWND__;
using HWND = HWND__*;
struct HDESK__;
using HDESK = HDESK__*;
using LPARAM = intptr_t;
using WPARAM = uintptr_t;
using LRESULT = intptr_t;
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

#define WM_CLOSE 0x0010
#define WM_COMMAND 0x0111
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define GWL_STYLE (-16)
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_THICKFRAME 0x00040000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L

// Top-level windows of the display, in stacking order (bottom first). FALSE
// from the callback ends the walk. FALSE (last error 1400... or 5 when the
// display cannot be opened) without calling it.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
// The same for a desktop handle (there is one desktop: the display).
BOOL EnumDesktopWindows(HDESK desktop, WNDENUMPROC proc, LPARAM param);
// The top-level windows of the process whose main thread has this id.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM param);
// The descendants of a window.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);
// The desktop of a thread: the display's, or null when it cannot be opened.
HDESK GetThreadDesktop(DWORD threadId);
// The process id of the window's client (also given as the thread id), or 0.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
BOOL IsWindow(HWND window);
// The title, cut to size - 1 characters; its length, 0 when it has none.
int GetWindowTextW(HWND window, LPWSTR text, int size);
// GWL_STYLE only: WS_POPUP | WS_BORDER for a transient or dialog window,
// WS_OVERLAPPEDWINDOW for another top-level window, WS_CHILD below them;
// WS_VISIBLE when mapped.
LONG GetWindowLongW(HWND window, int index);
// WM_CLOSE: the delete request, or the window is destroyed when its program
// does not take delete requests. Other messages are not delivered (last
// error 50). The result is TRUE once sent; *result gets 0.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            ULONG_PTR* result);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace platform {
// Lets a local user onto the display. Grants are counted per user within
// this process: the entry is added by the first grant and withdrawn only by
// the matching last revoke. False (last error set) when the display or the
// user is not there.
bool GrantDesktopAccess(const char* userName);
bool RevokeDesktopAccess(const char* userName);
// Drops the display connection (tests switch displays).
void CloseDesktopConnection();
}  // namespace platform
