// The interactive desktop: windows of the configured X display
// (KESTREVANE_DISPLAY, else DISPLAY) through Xlib. A window handle is the X window id. The owning process of a
// window comes from the X-Resource extension (its client's pid), else from
// _NET_WM_PID; its title from _NET_WM_NAME, else WM_NAME. WM_CLOSE is the
// window manager's delete request (WM_DELETE_WINDOW). Access grants for a
// user are entries "SI:localuser:<name>" of the display's access list.
//
// Thread safety: every function may be called from any thread; the one
// display connection of the process is used under a lock. Enumeration
// callbacks run without that lock held, so they may call these functions.
#pragma once

#include <string>
#include <vector>

#include "platform/security.h"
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
#define GW_HWNDNEXT 2
#define IDOK 1
#define IDCANCEL 2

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
// The handle is not to be closed.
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
// does not take delete requests. WM_COMMAND with IDOK in the low word of
// wParam: the window gets the input focus and an XTest Return key (which
// presses the default button of a dialog that has one); with IDCANCEL: the
// delete request, as WM_CLOSE; with the id of one of its buttons (see
// GetDlgCtrlID): that button's action on the accessibility bus. Other
// messages and command ids are not delivered (last error 50; 1400 for a
// window or button that is gone). The result is TRUE once sent; *result
// gets 0.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            ULONG_PTR* result);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Whether the window is mapped and all its ancestors are (X viewable).
BOOL IsWindowVisible(HWND window);
// The length of the title GetWindowTextW gives; 0 when it has none.
int GetWindowTextLengthW(HWND window);
//
// Controls: a program that exposes its windows on the accessibility bus
// (AT-SPI2, reached through the display's AT_SPI_BUS or the session bus)
// shows the controls of a top-level window as its children: push buttons
// of class "Button" with their captions, labels of class "Static" with their
// texts, other controls with no class. Their handles are not X windows. The
// controls are read again whenever the first child of the top-level window
// is asked for. Programs that expose nothing (such as Athena programs)
// show their X subwindows instead, with no class and no text.
//
// The class of a window, cut to size - 1 characters; its length. A transient
// or dialog-type top-level window is of the dialog class "#32770"; another
// top-level window gives the class of its WM_CLASS hint; a control its class
// above; an X subwindow none (0 with an empty text). 0 and last error 1400
// for a window that is gone.
int GetClassNameW(HWND window, LPWSTR name, int size);
// The first child of a window (its first control, else its topmost X
// subwindow); null when it has none (last error 0) or is gone (1400).
HWND GetTopWindow(HWND window);
// GW_HWNDNEXT: the next sibling (the next control, or the X sibling below
// in stacking order), null after the last one. Other commands: null, last
// error 87.
HWND GetWindow(HWND window, UINT command);
// A button control's command id (100 and up, unique in its dialog); 0 for
// other windows (last error 1400 for a window that is gone, else 0).
int GetDlgCtrlID(HWND window);

// Window stations and desktops. There is one window station, "WinSta0": the
// configured display, and on it one desktop, "Default". Names compare without
// regard to case; another name gives 2, an unreachable display 5. Handles are
// layer objects closed with CloseWindowStation/CloseDesktop.
//
// Their DACLs model the display's access list, per handle: a handle shows
// the users that others let onto the display (each as its logon SID,
// S-1-5-5-0-<uid>, with the entries GENERIC_ACCESS and WINSTA_ALL on the
// station and DESKTOP_ALL on the desktop) and the entries set through this
// handle. An ACCESS_ALLOWED entry set through a handle lets its user onto
// the display through the counted grants below; taking it away, or closing
// the handle, gives that grant back. So two programs of one user each hold
// a grant, and the last of them to end withdraws the user's entry. Entries
// that others added are not withdrawn through a handle.
struct HWINSTA__;
using HWINSTA = HWINSTA__*;
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000L
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000L
#endif
#define WINSTA_ENUMDESKTOPS 0x0001L
#define WINSTA_READATTRIBUTES 0x0002L
#define WINSTA_ENUMERATE 0x0100L
#define WINSTA_ALL_ACCESS 0x037FL
#define DESKTOP_READOBJECTS 0x0001L
#define DESKTOP_WRITEOBJECTS 0x0080L
#define UOI_FLAGS 1
#define UOI_NAME 2
#define WSF_VISIBLE 0x0001L
struct USEROBJECTFLAGS {
    BOOL fInherit;
    BOOL fReserved;
    DWORD dwFlags;
};
using WINSTAENUMPROCW = BOOL (*)(LPWSTR, LPARAM);
using DESKTOPENUMPROCW = BOOL (*)(LPWSTR, LPARAM);

HWINSTA OpenWindowStationW(LPCWSTR name, BOOL inherit, ACCESS_MASK access);
// Gives back the grants set through the handle.
BOOL CloseWindowStation(HWINSTA station);
// The station this process works with: "WinSta0" until another handle is set.
HWINSTA GetProcessWindowStation();
BOOL SetProcessWindowStation(HWINSTA station);
HDESK OpenDesktopW(LPCWSTR name, DWORD flags, BOOL inherit, ACCESS_MASK access);
BOOL CloseDesktop(HDESK desktop);
// "WinSta0" when the display answers. The callback's FALSE ends the walk and
// is the result.
BOOL EnumWindowStationsW(WINSTAENUMPROCW proc, LPARAM param);
// "Default" for the station (null: the process's station).
BOOL EnumDesktopsW(HWINSTA station, DESKTOPENUMPROCW proc, LPARAM param);
// UOI_FLAGS: a USEROBJECTFLAGS, WSF_VISIBLE on a station whose display
// answers. UOI_NAME: the name. Size-then-fill (122) in bytes.
BOOL GetUserObjectInformationW(HANDLE object, int index, PVOID info, DWORD length, LPDWORD lengthNeeded);
// DACL_SECURITY_INFORMATION: a self-relative descriptor holding the DACL the
// handle shows. Size-then-fill (122).
BOOL GetUserObjectSecurity(HANDLE object, PSECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor,
                           DWORD length, LPDWORD lengthNeeded);
// DACL_SECURITY_INFORMATION with a DACL present: the grants follow the
// handle's new entries (see above). A missing DACL (everyone) is refused (50):
// it would open the display to every user.
BOOL SetUserObjectSecurity(HANDLE object, PSECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);

namespace platform {
// The configured display: KESTREVANE_DISPLAY, else DISPLAY; empty when none.
std::string InteractiveDisplayName();
// Whether the display answers (last error 5 when not).
bool DesktopReachable();
// The local users the display's access list names (SI:localuser entries).
bool DesktopAccessList(std::vector<std::string>* users);
// Whether this process put the user's entry on the display's list (a grant
// it holds, for an entry that was not there before its first grant).
bool DesktopAccessGrantedHere(const char* userName);
// Lets a local user onto the display. Grants are counted per user within
// this process: the entry is added by the first grant and withdrawn only by
// the matching last revoke; an entry that was already on the list before the
// first grant stays. False (last error set) when the display or the
// user is not there.
bool GrantDesktopAccess(const char* userName);
bool RevokeDesktopAccess(const char* userName);
// Drops the display connection (tests switch displays).
void CloseDesktopConnection();
}  // namespace platform
